// Movies whose names hold what users' names really hold: each gets its
// sheet, and nothing else is run or written.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "host.h"
#include "platform/env.h"
#include "state/run_state.h"

namespace quelmo {
namespace {

namespace fs = std::filesystem;

// Names a host can hand over between double quotes.
std::vector<std::string> QuotableNames() {
  std::vector<std::string> names = {
      "two  blanks.mkv",
      "it's.mkv",
      "$HOME.mkv",
      "`id`.mkv",
      "a;b.mkv",
      "a&b.mkv",
      "100%.mkv",
      "%PATH%.mkv",
      "wow!.mkv",
      "a^b.mkv",
      "(x).mkv",
      "[x] {y}.mkv",
      "-dash.mkv",
      "café crème.mkv",
      "Фильм.mkv",
      "电影.mkv",
      "$(touch pwned).mkv",
      "a -r 9.mkv",
      "x%d.mkv",
  };
#ifndef _WIN32
  // Legal in a POSIX name, not in a Windows one.
  names.push_back("a|b.mkv");
  names.push_back("back\\slash.mkv");
  names.push_back("tab\there.mkv");
#endif
  return names;
}

// Names only a folder walk can meet: the argument text cannot hold them.
std::vector<std::string> WalkOnlyNames() {
#ifdef _WIN32
  return {};
#else
  return {"say \"hi\".mkv", "end\\\".mkv", "\" -y -f null \".mkv"};
#endif
}

std::string StemOf(const std::string& name) {
  return name.substr(0, name.rfind('.'));
}

std::vector<std::string> AppFolderFiles(const Host& host) {
  std::vector<std::string> files;
  for (const fs::directory_entry& entry :
       fs::directory_iterator(PathOf(host.app())))
    files.push_back(Utf8(entry.path().filename()));
  std::sort(files.begin(), files.end());
  return files;
}

TEST(Names, EveryMovieOfAWalkGetsItsSheetWithARealEncoder) {
  Host host(Host::kRealEncoder);
  std::string model = host.app() + kPathSeparator + "model.mkv";
  MakeMovie(model, 60);
  std::vector<std::string> names = QuotableNames();
  for (const std::string& name : WalkOnlyNames()) names.push_back(name);
  std::vector<std::string> expected;
  for (const std::string& name : names) {
    fs::copy_file(PathOf(model), PathOf(host.Movie(name)));
    expected.push_back(name);
    expected.push_back(StemOf(name) + "_s.jpg");
  }
  fs::remove(PathOf(model));
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> app_before = AppFolderFiles(host);

  ASSERT_EQ(host.Run("-c 1 -r 1 -B 0 -w 160 " + Q(host.movies())), kExitDone);
  EXPECT_EQ(host.MovieFolderFiles(), expected);
  EXPECT_EQ(AppFolderFiles(host), app_before);
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST(Names, EachNameReachesTheEncoderAsOneArgument) {
  Host host(Host::kFakeEncoder);
  // The Windows program says nothing on standard error: a failure shows the
  // run log and the stand-in's calls instead.
  host.DebugOn();
  for (const std::string& name : QuotableNames()) {
    SCOPED_TRACE(name);
    std::string movie = host.Movie(name);
    std::ofstream(PathOf(movie)) << "x";
    fs::remove(PathOf(host.app() + kPathSeparator + "fake_calls.txt"));
    const int status = host.Run("-c 1 -r 1 -B 0 -w 160 " + Q(movie));
    std::vector<std::vector<std::string>> calls = host.FakeCalls();
    if (status != kExitDone) {
      std::string log;
      for (const std::string& line : host.Log()) log += line + "\n";
      FAIL() << "status " << status << ", " << calls.size()
             << " encoder calls; the log:\n"
             << log;
    }
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"-i", movie}));
    ASSERT_GE(calls[1].size(), 12u);
    EXPECT_EQ(calls[1][3], movie);
    // The picture is written beside the movie, in the folder the encoder
    // starts in, then takes the sheet's name.
    std::string sheet = host.Movie(StemOf(name) + "_s.jpg");
    EXPECT_EQ(calls[1].back(), "s.jpg");
    EXPECT_EQ(
        Utf8(PathOf(ReadFileBytes(host.app() + kPathSeparator + "fake_cwd.txt"))
                 .parent_path()),
        host.movies());
    EXPECT_TRUE(fs::exists(PathOf(sheet)));
  }
  EXPECT_FALSE(fs::exists("pwned"));
}

// A name that holds a control character cannot forge a log line: each
// event is one line with its timestamp, the character shown escaped.
TEST(Names, AControlCharacterInANameStartsNoLogLine) {
  if constexpr (kWindows) GTEST_SKIP() << "no control characters in a name";
  Host host(Host::kFakeEncoder);
  host.DebugOn();
  std::string movie = host.Movie("new\nline\x1b[0m.mkv");
  std::ofstream(PathOf(movie)) << "x";
  ASSERT_EQ(host.Run("-c 1 -r 1 " + Q(host.movies())), kExitDone);
  EXPECT_TRUE(fs::exists(PathOf(host.Movie("new\nline\x1b[0m_s.jpg"))));
  // Host::Log fails the test on a line without its timestamp.
  std::vector<std::string> log = host.Log();
  const std::string shown = host.Movie("new\\nline\\x1b[0m");
  for (const std::string& line :
       {"...Movie file (with path): " + shown + ".mkv",
        std::string("......Movie filename: new\\nline\\x1b[0m.mkv"),
        ".........Successfully generated thumbnail: " + shown + "_s.jpg"})
    EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line;
  EXPECT_EQ(log.back(), kFinishBanner);
}

}  // namespace
}  // namespace quelmo
