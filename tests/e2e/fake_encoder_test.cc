// The built program with the stand-in encoder beside it: the ends a real
// FFmpeg cannot be made to cause, and exactly what the encoder is given.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "child_support.h"
#include "host.h"
#include "platform/env.h"
#include "state/run_state.h"

namespace quelmo {
namespace {

namespace fs = std::filesystem;

std::string Q(const std::string& text) { return "\"" + text + "\""; }

void Touch(const std::string& path) {
  fs::create_directories(PathOf(path).parent_path());
  std::ofstream(PathOf(path)) << "x";
}

// The last two lines of a run that ended: its error line and the banner.
void ExpectEnd(const Host& host, const std::string& error_line) {
  std::vector<std::string> log = host.Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], error_line);
  EXPECT_EQ(log.back(), kFinishBanner);
}

TEST(FakeEncoder, EveryFatalEndHasItsLinesAndItsStatus) {
  struct Case {
    const char* what;
    std::string report;  // empty: the stand-in's own report
    std::string sheet;
    std::string options;
    bool movie_there;
    int status;
    std::string error_line;  // "%s" stands for the sheet's path
  } cases[] = {
      {"movie missing", "", "write", "-c 4 -r 3", false, kExitMovieMissing,
       "...ERROR - Movie not found!!"},
      {"no rows", "", "write", "-c 4", true, kExitInvalidCommandLine,
       "...ERROR - Invalid commandline!!"},
      {"no marker", "Input #0, avi, from 'x':\n  Stream #0:0: Video\n", "write",
       "-c 4 -r 3", true, kExitMovieTooShort,
       "...ERROR - Movie length is too short: 0"},
      {"no duration", "  Duration: N/A, start: 0.000000, bitrate: N/A\n",
       "write", "-c 4 -r 3", true, kExitMovieTooShort,
       "...ERROR - Movie length is too short: 0"},
      {"59 seconds", "  Duration: 00:00:59.99, start: 0.000000\n", "write",
       "-c 4 -r 3", true, kExitMovieTooShort,
       "...ERROR - Movie length is too short: 59"},
      {"sheet not written", "", "none", "-c 4 -r 3", true, kExitSheetNotMade,
       "......ERROR - Failed to generate the thumbnail: %s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Host host(Host::kFakeEncoder);
    host.DebugOn();
    if (!c.report.empty()) host.SetFakeReport(c.report);
    host.SetFakeSheet(c.sheet);
    std::string movie = host.Movie("film.avi");
    if (c.movie_there) Touch(movie);
    EXPECT_EQ(host.Run(c.options + " " + Q(movie)), c.status);
    std::string line = c.error_line;
    size_t mark = line.find("%s");
    if (mark != std::string::npos)
      line.replace(mark, 2, host.Movie("film_s.jpg"));
    ExpectEnd(host, line);
  }
}

TEST(FakeEncoder, MissingEncoderEndsTheRunBeforeAnythingElse) {
  Host host(Host::kFakeEncoder);
  host.DebugOn();
  fs::remove(PathOf(host.app() + kPathSeparator + kEncoderName));
  Touch(host.Movie("film.avi"));
  EXPECT_EQ(host.Run("-c 4 -r 3 " + Q(host.Movie("film.avi"))),
            kExitEncoderMissing);
  ExpectEnd(host,
            "...ERROR - Failed to find ffmpeg.exe in the current directory!!");
}

TEST(FakeEncoder, ASheetLeftFromAnEarlierRunCountsAsMade) {
  Host host(Host::kFakeEncoder);
  host.DebugOn();
  host.SetFakeSheet("none");
  Touch(host.Movie("film.avi"));
  Touch(host.Movie("film_s.jpg"));
  EXPECT_EQ(host.Run("-c 4 -r 3 " + Q(host.Movie("film.avi"))), kExitDone);
  std::vector<std::string> log = host.Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "......Successfully generated thumbnail: " +
                                     host.Movie("film_s.jpg"));
  // The encoder was asked for the sheet all the same.
  EXPECT_EQ(host.FakeCalls().size(), 2u);
}

TEST(FakeEncoder, TheEncoderIsGivenExactlyItsArguments) {
  Host host(Host::kFakeEncoder);
  std::string movie = host.Movie("My Film.mkv");
  Touch(movie);
  ASSERT_EQ(host.Run("-c 4 -r 3 -B 120 -w 1270 " + Q(movie)), kExitDone);
  std::vector<std::vector<std::string>> calls = host.FakeCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"-i", movie}));
  EXPECT_EQ(
      calls[1],
      (std::vector<std::string>{
          "-ss", "120", "-i", movie, "-vf",
          "select=isnan(prev_selected_t)+gte(t-prev_selected_t\\,20),"
          "yadif=0:-1:0,scale=318:240,setsar=1:1,tile=4x3",
          "-vframes", "1", "-vsync", "0", "-an", host.Movie("My Film_s.jpg")}));
}

// Fifty seconds of waiting: the sheet run that never ends is killed at the
// limit with what it started, and the run ends without a sheet.
TEST(FakeEncoderSlow, ASheetRunThatNeverEndsIsKilledAtTheLimit) {
  Host host(Host::kFakeEncoder);
  host.DebugOn();
  host.SetFakeSheet("hang-with-child");
  Touch(host.Movie("film.avi"));
  EXPECT_EQ(host.Run("-c 4 -r 3 " + Q(host.Movie("film.avi"))),
            kExitSheetNotMade);
  ExpectEnd(host, "......ERROR - Failed to generate the thumbnail: " +
                      host.Movie("film_s.jpg"));
  uint32_t pid = FakeEncoderPid(host);
  ASSERT_NE(pid, 0u);
  EXPECT_FALSE(ProcessRuns(pid));
  uint32_t grandchild = FakeGrandchildPid(host);
  ASSERT_NE(grandchild, 0u);
  EXPECT_TRUE(WaitUntil([&] { return !ProcessRuns(grandchild); }, 5000));
  if (ProcessRuns(grandchild)) EndProcess(grandchild);
}

}  // namespace
}  // namespace quelmo
