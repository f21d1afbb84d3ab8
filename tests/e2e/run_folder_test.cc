// The run's own folder beside the movie, under a user who may write the
// movie's folder and swaps the run's folder for a link while the run works.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <system_error>
#include <thread>

#include "host.h"
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif
#include "state/run_state.h"

namespace quelmo {
namespace {

namespace fs = std::filesystem;

// The files of a folder and their contents, one level deep.
std::map<std::string, std::string> Contents(const fs::path& folder) {
  std::map<std::string, std::string> contents;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    contents[Utf8(entry.path().filename())] = ReadFileBytes(Utf8(entry.path()));
  return contents;
}

// Another user's folder holding files named like the run's own, and a swap
// of the run's folder for a link to it, a while after the folder appears
// (from at once to after the encoder is done). However the swap lands,
// nothing of that folder is removed, and the folder moved aside goes at the
// run's end (it holds nothing of anyone else's).
TEST(RunFolder, ASwapForALinkNeverReachesWhatTheLinkLeadsTo) {
  if constexpr (kWindows)
    GTEST_SKIP() << "the Windows tests cannot make a link";
  Host host(Host::kFakeEncoder);
  constexpr int kEncoderMs = 30;
  host.SetFakeSheet("slow " + std::to_string(kEncoderMs));
  Touch(host.Movie("film.avi"));
  const fs::path movies = PathOf(host.movies());
  const fs::path victim = PathOf(host.app()).parent_path() / "victim";
  fs::create_directory(victim);
  const std::map<std::string, std::string> held = {
      {"keep.txt", "private"}, {"s.ffconcat", "list"}, {"s.picks", "picks"}};
  for (const auto& [name, content] : held)
    std::ofstream(victim / name, std::ios::binary) << content;
  std::mt19937 random(7);
  int swapped = 0;
  for (int run = 0; run < 60; ++run) {
    SCOPED_TRACE(run);
    const int delay_ms = static_cast<int>(random() % (kEncoderMs + 20));
    std::atomic<bool> done = false;
    std::atomic<bool> swapped_this_run = false;
    std::thread swapper([&] {
      while (!done) {
        std::error_code error;
        for (const fs::directory_entry& entry :
             fs::directory_iterator(movies, error)) {
          const std::string name = Utf8(entry.path().filename());
          if (!name.starts_with(".quelmo-") || entry.is_symlink(error))
            continue;
          std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
          fs::rename(entry.path(), movies / (".aside-" + std::to_string(run)),
                     error);
          if (error) continue;
          fs::create_directory_symlink(victim, entry.path(), error);
          swapped_this_run = true;
          return;
        }
      }
    });
    const int status = host.Run("-c 2 -r 2 " + Q(host.Movie("film.avi")));
    done = true;
    swapper.join();
    EXPECT_TRUE(status == kExitDone || status == kExitSheetNotMade) << status;
    // Whatever the encoder wrote through the link may stay; nothing of the
    // other user's went.
    std::map<std::string, std::string> now = Contents(victim);
    now.erase("s.jpg");
    ASSERT_EQ(now, held);
    std::error_code error;
    fs::remove(victim / "s.jpg", error);
    for (const fs::directory_entry& entry : fs::directory_iterator(movies)) {
      const std::string name = Utf8(entry.path().filename());
      if (name.starts_with(".aside-")) {
        ADD_FAILURE() << name << " stays, holding "
                      << std::distance(fs::directory_iterator(entry.path()),
                                       fs::directory_iterator());
        fs::remove_all(entry.path());
      } else if (name.starts_with(".quelmo-")) {
        EXPECT_TRUE(entry.is_symlink()) << name;
        fs::remove(entry.path());
      }
    }
    fs::remove(movies / "film_s.jpg", error);
    if (swapped_this_run) ++swapped;
  }
  // The swaps did land (the encoder is slow enough for that).
  EXPECT_GT(swapped, 0);
}

// Folders a run left behind (killed where no signal could be caught): a
// walk clears one that no live run holds, of the run's own files only, and
// leaves one a live run holds (its lock taken), a link of that name and
// every file of another name.
TEST(RunFolder, AWalkClearsWhatADeadRunLeftAndNothingElse) {
#ifdef _WIN32
  GTEST_SKIP() << "the lock is POSIX's; Windows: see file_system_test.cc";
#else
  Host host(Host::kFakeEncoder);
  Touch(host.Movie("film.avi"));
  const fs::path movies = PathOf(host.movies());
  // The fast sheet's own, and those of its several decoders.
  const std::vector<std::string> own = {"s.jpg",    "s.ffconcat",
                                        "s.picks",  "s0.ffconcat",
                                        "s1.picks", "s.tiles.ffconcat"};
  for (const char* folder :
       {".quelmo-dead01", ".quelmo-live01", ".quelmo-more01", "victim"}) {
    fs::create_directory(movies / folder);
    for (const std::string& name : own)
      std::ofstream(movies / folder / name) << name;
  }
  // Frames of a decoder (".nut" is a movie's ending: not in the walk's way).
  std::ofstream(movies / ".quelmo-dead01" / "s7.nut") << "frames";
  std::ofstream(movies / ".quelmo-more01" / "other.txt") << "other";
  fs::create_directory_symlink(movies / "victim", movies / ".quelmo-link01");
  const int live = open((movies / ".quelmo-live01").c_str(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  ASSERT_EQ(flock(live, LOCK_EX | LOCK_NB), 0);

  EXPECT_EQ(host.Run("-c 2 -r 2 " + Q(host.movies() + kPathSeparator)),
            kExitDone);
  close(live);
  EXPECT_FALSE(fs::exists(movies / ".quelmo-dead01"));
  EXPECT_EQ(Contents(movies / ".quelmo-more01"),
            (std::map<std::string, std::string>{{"other.txt", "other"}}));
  for (const char* kept : {".quelmo-live01", "victim"})
    EXPECT_EQ(Contents(movies / kept).size(), own.size()) << kept;
  EXPECT_TRUE(fs::is_symlink(movies / ".quelmo-link01"));
  EXPECT_TRUE(fs::exists(movies / "film_s.jpg"));
#endif
}

}  // namespace
}  // namespace quelmo
