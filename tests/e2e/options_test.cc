// The options as a person gives them: a movie's name never supplies one,
// and -o replaces only what it may. The built program with a real FFmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host.h"
#include "platform/command_line.h"
#include "platform/env.h"
#include "platform/platform_parts.h"
#include "platform/process_api.h"
#include "run/long_options.h"
#include "state/run_state.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

namespace quelmo {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kSmall = {"-c", "2", "-r", "1",
                                         "-B", "0", "-w", "160"};

std::vector<std::string> Joined(std::vector<std::string> first,
                                const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Runs the program with these arguments, the movie last, as a person gives
// them: on Linux as a shell hands them over, on Windows as a host writes
// them (the movie between double quotes, and any other name with a blank,
// which holds no double quote).
std::string ArgumentText(const std::vector<std::string>& arguments) {
  std::string text;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const bool plain = !argument.empty() &&
                       argument.find_first_of(" \t\"\\") == std::string::npos;
    if (!text.empty()) text += ' ';
    if (kWindows)
      text +=
          plain && i + 1 < arguments.size() ? argument : '"' + argument + '"';
    else
      text += plain ? argument : QuoteArgument(argument);
  }
  return text;
}

int RunArguments(const Host& host, const std::vector<std::string>& arguments) {
  return host.Run(ArgumentText(arguments));
}

// The same, with what the program writes (standard output and standard
// error together) into *written.
int RunWritten(const Host& host, const std::vector<std::string>& arguments,
               std::string* written) {
  ProcessApi& processes = *PlatformProcessApi();
  PlatformHandle read_end = kNoHandle, write_end = kNoHandle;
  uint32_t error = 0;
  if (!processes.MakePipe(&read_end, &write_end, &error)) {
    ADD_FAILURE() << "no pipe: " << error;
    return -1;
  }
  // A refused run writes two lines, far less than a pipe holds.
  const int status = host.RunWithOutput(ArgumentText(arguments), write_end);
  processes.Close(write_end);
  written->clear();
  char buffer[4096];
  uint32_t count = 0;
  while (processes.ReadPipe(read_end, buffer, sizeof buffer, &count) &&
         count > 0)
    written->append(buffer, count);
  processes.Close(read_end);
  return status;
}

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

// A long option's value outside its range, or of another kind, ends the run
// as any refused command line does, before anything runs: status 2, the
// range on standard error (the Windows program writes nothing), the same
// log as an unknown option's, no encoder started and nothing written.
TEST(Options, ABadValueIsRefusedBeforeAnythingRuns) {
  const std::string usage =
      "usage: quelmo -c COLUMNS -r ROWS [-B SECONDS] [-w WIDTH] PATH "
      "(more: quelmo --help)\n";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--format", "gif"},
       "--format takes jpg, jpeg, png or webp, and gif is not one of "
       "them"},
      {{"--background", "pinkish"},
       "--background takes a colour: a name of ffmpeg -colors (any "
       "letter case), grey, darkgrey, #RRGGBB or 0xRRGGBB, and pinkish "
       "is not one of them"},
      {{"--gap", "1025"},
       "--gap takes 0 to 1024 pixels, and 1025 is out of that range"},
      {{"--every", "0"},
       "--every takes 1 to 86400 seconds, and 0 is out of that range"},
      {{"--quality", "500"},
       "--quality takes 1 to 100, and 500 is out of that range"},
      {{"--jobs", "0"},
       "--jobs takes 1 to 64 sheets at once, and 0 is out of that range"},
      {{"--decoders", "0"},
       "--decoders takes 1 to 8 decoders, and 0 is out of that range"},
      {{"--decoders", "two"},
       "--decoders takes 1 to 8 decoders, and two is not a number"},
      {{"--also", "webm"},
       "--also takes endings, each a dot and 1 to 15 ASCII letters or "
       "digits, with commas between (.webm,.m4v), and webm is not such a "
       "list"},
  };
  Host host(Host::kFakeEncoder);
  host.DebugOn();
  const std::string movie = host.Movie("a.mkv");
  Touch(movie);
  std::string written;
  ASSERT_EQ(
      RunWritten(host, Joined({"--bogus"}, Joined(kSmall, {movie})), &written),
      kExitInvalidCommandLine);
  const std::vector<std::string> refused_log = host.Log();
  ASSERT_FALSE(refused_log.empty());
  for (const auto& [bad, reason] : cases) {
    SCOPED_TRACE(bad[0] + " " + bad[1]);
    fs::remove(PathOf(host.app() + kPathSeparator + "quelmo_replacement.log"));
    EXPECT_EQ(RunWritten(host, Joined(bad, Joined(kSmall, {movie})), &written),
              kExitInvalidCommandLine);
    EXPECT_EQ(written, kWindows ? std::string()
                                : "quelmo: invalid command line: " + reason +
                                      "\n" + usage);
    EXPECT_EQ(host.Log(), refused_log);
    EXPECT_TRUE(host.FakeCalls().empty());
    EXPECT_EQ(host.MovieFolderFiles(), (std::vector<std::string>{"a.mkv"}));
  }
}

// The edges of the ranges are FFmpeg's own: its tile filter takes a margin
// of 1024 pixels, and a colour of its list that this program never knew
// before reaches the sheet.
TEST(Options, TheWidestGapAndAnyColourOfFFmpegMakeTheSheet) {
  Host host(Host::kRealEncoder);
  MakeMovie(host.Movie("a.mkv"), 60);
  ASSERT_EQ(RunArguments(host, Joined({"--gap", "1024", "--background", "Pink"},
                                      Joined(kSmall, {host.Movie("a.mkv")}))),
            kExitDone);
  const Picture sheet = ReadPicture(host.Movie("a_s.jpg"));
  EXPECT_EQ(sheet.width, 2 * 80 + 3 * 1024);
  ASSERT_GT(sheet.height, 2 * 1024);
  // Pink, 0xFFC0CB, as gray: about 212.
  EXPECT_NEAR(sheet.At(512, 512), 212, 8);
}

// What a program writes to standard output and standard error, read as it
// runs; empty when it cannot start.
std::string OutputOf(const std::string& program,
                     const std::vector<std::string>& arguments) {
  ProcessApi& processes = *PlatformProcessApi();
  PlatformHandle read_end = kNoHandle, write_end = kNoHandle;
  uint32_t error = 0;
  if (!processes.MakePipe(&read_end, &write_end, &error)) return std::string();
  StartRequest request;
  request.program = program;
  request.command_line = QuoteArgument(program);
  for (const std::string& argument : arguments)
    request.command_line += " " + QuoteArgument(argument);
  request.output = write_end;
  StartedProcess started;
  const bool running = processes.StartProcess(request, &started, &error);
  processes.Close(write_end);
  std::string output;
  char buffer[4096];
  uint32_t count = 0;
  while (running &&
         processes.ReadPipe(read_end, buffer, sizeof buffer, &count) &&
         count > 0)
    output.append(buffer, count);
  processes.Close(read_end);
  if (running) {
    processes.WaitForProcess(started.process, -1);
    processes.Close(started.process);
    if (started.thread != kNoHandle) processes.Close(started.thread);
  }
  return output;
}

// The colour names --background takes are FFmpeg's, each with its value as
// the FFmpeg beside the program lists it (ffmpeg -colors), but darkgray, the
// darker gray this program has always drawn for it.
TEST(Options, TheBackgroundNamesAreThoseOfFFmpeg) {
  std::istringstream lines(
      OutputOf(RealEncoder(), {"-hide_banner", "-colors"}));
  std::string line;
  int names = 0;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string name, value;
    if (!(words >> name >> value) || name == "name") continue;
    ++names;
    std::string expected = "0x";
    for (char c : value.substr(1))
      expected +=
          static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name == "DarkGray") expected = "0x404040";
    EXPECT_EQ(BackgroundColour(name), expected) << line;
  }
  EXPECT_EQ(names, 140);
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
