// A walk over a tree of hostile names, links among them, judged by a
// snapshot of the whole tree before and after: the only changes are the new
// sheets (and the run log in the program's folder).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "host.h"
#include "platform/env.h"
#include "state/run_state.h"

namespace quelmo {
namespace {

namespace fs = std::filesystem;

// What one entry is: "folder", "link -> <target>", or "file <size> <hash>".
using Snapshot = std::map<std::string, std::string>;

uint64_t Fnv1a(const std::string& bytes) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

// Every entry below root, links not followed, by its path relative to root.
Snapshot Take(const fs::path& root) {
  Snapshot snapshot;
  for (const fs::directory_entry& entry :
       fs::recursive_directory_iterator(root, fs::directory_options::none)) {
    std::u8string name = entry.path().lexically_relative(root).u8string();
    std::string key(name.begin(), name.end());
    if (entry.is_symlink()) {
      std::u8string target = fs::read_symlink(entry.path()).u8string();
      snapshot[key] = "link -> " + std::string(target.begin(), target.end());
    } else if (entry.is_directory()) {
      snapshot[key] = "folder";
    } else {
      std::string bytes = ReadFileBytes(Utf8(entry.path()));
      snapshot[key] = "file " + std::to_string(bytes.size()) + " " +
                      std::to_string(Fnv1a(bytes));
    }
  }
  return snapshot;
}

// The movies of the tree, relative to the movie folder, "/" between pieces.
std::vector<std::string> MovieNames() {
  std::vector<std::string> names = {"plain.mkv",
                                    "-y.mkv",
                                    "-i.mkv",
                                    "100%d.mkv",
                                    "caf\xC3\xA9 \xE7\x94\xB5\xE5\xBD\xB1.mkv",
                                    "it's.mkv",
                                    "sub dir/deep.mkv",
                                    "50%x/pct.mkv",
                                    "-dir/-c 2.mkv"};
  if constexpr (!kWindows) {
    names.push_back("new\nline.mkv");
    names.push_back("say \"hi\".mkv");
    names.push_back("esc\x1b[0m.mkv");
  }
  return names;
}

std::string SheetOf(const std::string& movie) {
  return movie.substr(0, movie.rfind('.')) + "_s.jpg";
}

fs::path Under(const Host& host, const std::string& relative) {
  return PathOf(host.Movie(relative));
}

void Check(Host::Encoder encoder) {
  Host host(encoder);
  host.DebugOn();
  fs::path outside = PathOf(host.app()) / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "target.jpg", std::ios::binary) << "not a sheet";

  std::string model;
  if (encoder == Host::kRealEncoder) {
    model = host.app() + kPathSeparator + "model.mkv";
    MakeMovie(model, 60);
  }
  for (const std::string& movie : MovieNames()) {
    fs::path path = Under(host, movie);
    fs::create_directories(path.parent_path());
    if (model.empty())
      std::ofstream(path, std::ios::binary) << "movie";
    else
      fs::copy_file(PathOf(model), path);
  }
  if (!model.empty()) fs::remove(PathOf(model));
  std::ofstream(Under(host, "notes.txt"), std::ios::binary) << "no movie";
  std::ofstream(Under(host, "-dir/-w 9.txt"), std::ios::binary) << "-w 9";
  if constexpr (!kWindows) {
    // A dangling link with a movie's name, a link named like a sheet that
    // leads out of the tree, a dangling one named like a sheet, a link back
    // up and one across to a folder the walk reaches by its own name too.
    fs::create_symlink("nowhere.mkv", Under(host, "gone.mkv"));
    fs::create_symlink(outside / "target.jpg", Under(host, "plain_s.jpg"));
    fs::create_symlink(outside / "never.jpg", Under(host, "-y_s.jpg"));
    fs::create_directory_symlink("..", Under(host, "sub dir/up"));
    fs::create_directory_symlink("sub dir", Under(host, "side"));
  }

  const Snapshot tree_before = Take(PathOf(host.movies()));
  const Snapshot outside_before = Take(outside);
  const Snapshot app_before = Take(PathOf(host.app()));

  ASSERT_EQ(host.Run("-c 1 -r 1 -B 0 -w 160 " + Q(host.movies())), kExitDone);

  const Snapshot tree_after = Take(PathOf(host.movies()));
  std::set<std::string> sheets;
  for (const std::string& movie : MovieNames())
    sheets.insert(Utf8(PathOf(SheetOf(movie)).make_preferred()));
  for (const std::string& sheet : sheets) {
    SCOPED_TRACE(sheet);
    auto it = tree_after.find(sheet);
    ASSERT_NE(it, tree_after.end());
    EXPECT_EQ(it->second.substr(0, 5), "file ");
    EXPECT_NE(it->second.substr(0, 7), "file 0 ");
  }
  for (const auto& [name, what] : tree_before)
    if (!sheets.count(name)) {
      auto it = tree_after.find(name);
      ASSERT_NE(it, tree_after.end()) << "gone: " << name;
      EXPECT_EQ(it->second, what) << "changed: " << name;
    }
  for (const auto& [name, what] : tree_after)
    EXPECT_TRUE(tree_before.count(name) || sheets.count(name))
        << "new: " << name << " (" << what << ")";
  EXPECT_EQ(Take(outside), outside_before);

  // The program's folder gains its log and nothing else (the stand-in's
  // own notes aside).
  Snapshot app_after = Take(PathOf(host.app()));
  for (const auto& [name, what] : app_after) {
    if (!app_before.count(name)) {
      EXPECT_TRUE(name == "quelmo_replacement.log" || name.starts_with("fake_"))
          << "new: " << name;
    }
  }
  // Every line stamped, every movie done once.
  std::vector<std::string> log = host.Log();
  EXPECT_EQ(std::count(log.begin(), log.end(), "..." + std::string(83, '-')),
            static_cast<long>(MovieNames().size()));
}

TEST(Snapshot, AWalkWithTheRealEncoderAddsOnlyItsSheets) {
  Check(Host::kRealEncoder);
}

TEST(Snapshot, AWalkWithTheStandInAddsOnlyItsSheets) {
  Check(Host::kFakeEncoder);
}

}  // namespace
}  // namespace quelmo
