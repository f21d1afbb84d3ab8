// The options as a person gives them: a movie's name never supplies one,
// and -o replaces only what it may. The built program with a real FFmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "host.h"
#include "person_arguments.h"
#include "platform/env.h"
#include "platform/platform_parts.h"
#include "state/run_state.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

namespace quelmo {
namespace {

namespace fs = std::filesystem;

// The files below a folder, relative, with "/" between pieces, sorted; a
// folder shows as its name and "/".
std::vector<std::string> Below(const std::string& folder) {
  std::vector<std::string> found;
  for (const fs::directory_entry& entry :
       fs::recursive_directory_iterator(PathOf(folder))) {
    std::string relative =
        Utf8(fs::relative(entry.path(), PathOf(folder)).generic_u8string());
    if (fs::is_directory(entry.symlink_status())) relative += "/";
    found.push_back(relative);
  }
  std::sort(found.begin(), found.end());
  return found;
}

bool IsJpeg(const std::string& path) {
  std::ifstream file(PathOf(path), std::ios::binary);
  char bytes[3] = {};
  file.read(bytes, 3);
  return file.gcount() == 3 && std::string(bytes, 3) == "\xFF\xD8\xFF";
}

// The working folder of the test, for a run given names relative to it.
class InFolder {
 public:
  explicit InFolder(const std::string& folder) : before_(fs::current_path()) {
    fs::current_path(PathOf(folder));
  }
  ~InFolder() { fs::current_path(before_); }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  fs::path before_;
};

#ifndef _WIN32
// The run log with one text put in the place of another, for comparing the
// logs of one movie under two names.
std::vector<std::string> LogWith(const Host& host, const std::string& from,
                                 const std::string& to) {
  std::vector<std::string> log = host.Log();
  for (std::string& line : log)
    for (size_t at = line.find(from); at != std::string::npos;
         at = line.find(from, at + to.size()))
      line.replace(at, from.size(), to);
  return log;
}

// A double quote in a name is an ordinary character: the name reaches the
// run as the movie's name only, alone and as the first of several paths,
// with the same run log as under a plain name, and nothing else is
// written (the file the name seems to name with -o least of all).
TEST(Options, ANameNeverSuppliesOptions) {
  const std::vector<std::string> folders = {
      "Holiday\" -o .bashrc \"2024",
      "Holiday\" --format png \"2024",
      "Holiday\"--jobs 9\"2024",
      "Holiday\" --fast \"2024",
  };
  for (const std::string& folder : folders) {
    for (bool several : {false, true}) {
      SCOPED_TRACE(folder + (several ? " (first of two)" : ""));
      Host host(Host::kRealEncoder);
      host.DebugOn();
      InFolder here(host.movies());
      const std::string bashrc = host.Movie(".bashrc");
      { std::ofstream(PathOf(bashrc)) << "the user's own\n"; }
      MakeMovie(host.Movie("plain/2024.mkv"), 60);
      fs::create_directories(PathOf(host.Movie(folder)));
      fs::copy_file(PathOf(host.Movie("plain/2024.mkv")),
                    PathOf(host.Movie(folder + "/2024.mkv")));
      MakeMovie(host.Movie("other.mkv"), 60);
      const std::vector<std::string> more =
          several ? std::vector<std::string>{"other.mkv"}
                  : std::vector<std::string>{};

      ASSERT_EQ(
          RunArguments(host, Joined(kSmall, Joined({"plain/2024.mkv"}, more))),
          kExitDone);
      const std::vector<std::string> plain_log = host.Log();
      fs::remove(PathOf(host.app() + "/quelmo_replacement.log"));
      fs::remove(PathOf(host.Movie("plain/2024_s.jpg")));
      fs::remove(PathOf(host.Movie("other_s.jpg")));

      EXPECT_EQ(RunArguments(
                    host, Joined(kSmall, Joined({folder + "/2024.mkv"}, more))),
                kExitDone);
      EXPECT_EQ(LogWith(host, folder, "plain"), plain_log);
      EXPECT_TRUE(IsJpeg(host.Movie(folder + "/2024_s.jpg")));
      EXPECT_EQ(ReadFileBytes(bashrc), "the user's own\n");
      std::vector<std::string> expected = {
          ".bashrc",
          folder + "/",
          folder + "/2024.mkv",
          folder + "/2024_s.jpg",
          "other.mkv",
          "plain/",
          "plain/2024.mkv",
      };
      if (several) expected.push_back("other_s.jpg");
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(Below(host.movies()), expected);
    }
  }
}
#endif

// What -o names: the value whole (blanks included), never the movie (by
// its name, a link or a hard link), never anything but a regular file, a
// folder to write into or a new name; an option is no value. Each case
// from a fresh host: the status, and what is below the host's folder.
TEST(Options, OutputReplacesOnlyWhatItMay) {
  struct Case {
    std::string name;
    // Makes what the case needs in folder (the movie a.mkv is there) and
    // returns -o's value.
    std::string (*prepare)(const std::string& folder);
    int status;
    // Below the folder afterwards (a.mkv and whatever prepare made,
    // unchanged, always).
    std::vector<std::string> sheets;
  };
  const std::string sep(1, kPathSeparator);
  const std::vector<Case> cases = {
      {"the movie itself",
       [](const std::string& f) { return f + kPathSeparator + "a.mkv"; },
       kExitInvalidCommandLine,
       {}},
      {"a hard link of the movie",
       [](const std::string& f) {
         const std::string link = f + kPathSeparator + "same.mkv";
         fs::create_hard_link(PathOf(f + kPathSeparator + "a.mkv"),
                              PathOf(link));
         return link;
       },
       kExitInvalidCommandLine,
       {}},
      {"a blank in the name beside a file of its first word",
       [](const std::string& f) {
         std::ofstream(PathOf(f + kPathSeparator + "notes")) << "mine\n";
         return f + kPathSeparator + "notes for me.jpg";
       },
       kExitDone,
       {"notes for me.jpg"}},
      {"a new folder with a blank in its name",
       [](const std::string& f) {
         std::ofstream(PathOf(f + kPathSeparator + "out")) << "mine\n";
         return f + kPathSeparator + "out dir" + kPathSeparator;
       },
       kExitDone,
       {"out dir/", "out dir/a_s.jpg"}},
      {"new folders below new folders",
       [](const std::string& f) {
         return f + kPathSeparator + "newdir" + kPathSeparator + "sub" +
                kPathSeparator;
       },
       kExitDone,
       {"newdir/", "newdir/sub/", "newdir/sub/a_s.jpg"}},
      {"a folder where the sheet would go",
       [](const std::string& f) {
         fs::create_directories(
             PathOf(f + kPathSeparator + "out" + kPathSeparator + "a_s.jpg"));
         return f + kPathSeparator + "out" + kPathSeparator;
       },
       kExitInvalidCommandLine,
       {}},
      {"an earlier sheet of its own",
       [](const std::string& f) {
         std::ofstream(PathOf(f + kPathSeparator + "old.jpg")) << "old\n";
         return f + kPathSeparator + "old.jpg";
       },
       kExitDone,
       {"old.jpg"}},
      {"an option's name",
       [](const std::string&) { return std::string("--fast"); },
       kExitInvalidCommandLine,
       {}},
#ifndef _WIN32
      {"a link to the movie",
       [](const std::string& f) {
         fs::create_symlink("a.mkv", PathOf(f + "/link.mkv"));
         return f + "/link.mkv";
       },
       kExitInvalidCommandLine,
       {}},
      {"a named pipe",
       [](const std::string& f) {
         EXPECT_EQ(mkfifo((f + "/pipe.jpg").c_str(), 0600), 0);
         return f + "/pipe.jpg";
       },
       kExitInvalidCommandLine,
       {}},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host host(Host::kRealEncoder);
    host.DebugOn();
    const std::string folder = host.movies();
    MakeMovie(folder + sep + "a.mkv", 60);
    const std::string movie = ReadFileBytes(folder + sep + "a.mkv");
    const std::string value = c.prepare(folder);
    const std::vector<std::string> before = Below(folder);
    std::map<std::string, std::string> files_before;
    for (const std::string& file : before)
      if (fs::is_regular_file(fs::symlink_status(PathOf(folder + sep + file))))
        files_before[file] = ReadFileBytes(folder + sep + file);

    {
      InFolder here(folder);
      EXPECT_EQ(
          RunArguments(host, Joined({"-o", value}, Joined(kSmall, {"a.mkv"}))),
          c.status);
    }

    std::vector<std::string> expected = before;
    for (const std::string& sheet : c.sheets)
      if (std::find(expected.begin(), expected.end(), sheet) == expected.end())
        expected.push_back(sheet);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Below(folder), expected);
    for (const std::string& sheet : c.sheets) {
      if (!sheet.ends_with("/")) {
        EXPECT_TRUE(IsJpeg(folder + sep + sheet)) << sheet;
      }
    }
    // What was there and is no sheet is as it was, the movie first.
    for (const auto& [file, bytes] : files_before) {
      if (std::find(c.sheets.begin(), c.sheets.end(), file) == c.sheets.end()) {
        EXPECT_EQ(ReadFileBytes(folder + sep + file) == bytes, true) << file;
      }
    }
#ifndef _WIN32
    if (c.name == "a named pipe") {
      struct stat st;
      EXPECT_EQ(lstat((folder + "/pipe.jpg").c_str(), &st), 0);
      EXPECT_TRUE(S_ISFIFO(st.st_mode));
    }
#endif
  }
}

#ifndef _WIN32
// A character device named by -o (root can make one) stays the device.
TEST(Options, OutputNeverReplacesADevice) {
  Host host(Host::kRealEncoder);
  host.DebugOn();
  const std::string device = host.movies() + "/null.jpg";
  if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    GTEST_SKIP() << "cannot make a device here (not root)";
  MakeMovie(host.Movie("a.mkv"), 60);
  EXPECT_EQ(RunArguments(host, Joined({"-o", device},
                                      Joined(kSmall, {host.Movie("a.mkv")}))),
            kExitInvalidCommandLine);
  struct stat st;
  ASSERT_EQ(lstat(device.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(Below(host.movies()),
            (std::vector<std::string>{"a.mkv", "null.jpg"}));
}

// The folders -o makes are as the user's other folders are: the umask
// decides, as for mkdir.
TEST(Options, TheFoldersOutputMakesFollowTheUmask) {
  for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}}) {
    SCOPED_TRACE(mask);
    Host host(Host::kRealEncoder);
    MakeMovie(host.Movie("a.mkv"), 60);
    const mode_t before = umask(mask);
    const int status =
        RunArguments(host, Joined({"-o", host.movies() + "/new/sub/"},
                                  Joined(kSmall, {host.Movie("a.mkv")})));
    umask(before);
    EXPECT_EQ(status, kExitDone);
    for (const char* made : {"/new", "/new/sub"}) {
      struct stat st;
      ASSERT_EQ(stat((host.movies() + made).c_str(), &st), 0) << made;
      EXPECT_EQ(st.st_mode & 0777, 0777 & ~mask) << made;
    }
    EXPECT_TRUE(IsJpeg(host.movies() + "/new/sub/a_s.jpg"));
  }
}
#endif

}  // namespace
}  // namespace quelmo
