// The standard sheet command: a sheet not written and what a person is told,
// and the sheet made again without a tone mapping that failed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_run.h"
#include "job/process_movie.h"
#include "movie_job_support.h"
#include "platform/command_line.h"

namespace quelmo {
namespace {

TEST(ProcessMovie, ASheetNotWrittenComesWithTheCommandToRunByHand) {
  FakeRun fake;
  const std::string movie = TestPath("v/it's.avi");
  fake.AddMovie(movie, "00:12:30.04");
  fake.no_sheet.insert(movie);
  RunSettings settings = FourByThree();
  EXPECT_EQ(RunJob(fake, movie, settings), kExitSheetNotMade);
  const std::vector<std::string> commands = fake.SheetCommands();
  ASSERT_EQ(commands.size(), 1u);
  const std::string& error = fake.system.error;
  ASSERT_NE(error.find("\n  "), std::string::npos) << error;
  const std::string by_hand = error.substr(error.find("\n  ") + 3);
  // The command that was run, writing the sheet itself: the folder of the
  // run's own picture is gone by then.
  std::vector<std::string> arguments = SplitCommandLine(commands[0]);
  const std::string sheet = TestPath("v/it's_s.jpg");
  arguments.back() = sheet;
  if constexpr (kWindows) {
    const std::string run = commands[0];
    EXPECT_EQ(by_hand, run.substr(0, run.rfind(" \"")) + " " +
                           QuoteArgument(sheet) + "\n");
  } else {
    // Each argument between single quotes, as a shell gives it back.
    std::string expected;
    for (const std::string& argument : arguments) {
      std::string quoted;
      for (char c : argument) quoted += c == '\'' ? "'\\''" : std::string(1, c);
      expected += (expected.empty() ? "'" : " '") + quoted + "'";
    }
    EXPECT_EQ(by_hand, expected + "\n");
    EXPECT_NE(by_hand.find("'-vf' 'select=isnan(prev_selected_t)+gte("
                           "t-prev_selected_t\\,20),yadif"),
              std::string::npos)
        << by_hand;
    EXPECT_NE(by_hand.find("/v/it'\\''s.avi'"), std::string::npos) << by_hand;
  }
}

TEST(ProcessMovie, ASheetRunStoppedAtTheLimitIsSaidSo) {
  FakeRun fake;
  const std::string movie = TestPath("v/a.avi");
  fake.AddMovie(movie, "00:12:30.04");
  fake.no_sheet.insert(movie);
  fake.sheet_run_hangs = true;
  fake.ScriptEncoder();
  RunSettings settings = FourByThree();
  EXPECT_EQ(RunJob(fake, movie, settings), kExitSheetNotMade);
  // What would make it fit, and no command to run by hand: FFmpeg was
  // given no time to say a reason of its own.
  EXPECT_EQ(fake.system.error,
            "quelmo: the sheet " + TestPath("v/a_s.jpg") +
                " was not written (FFmpeg was stopped at the limit of 50 s): "
                "--fast or fewer tiles (-c, -r) would make it fit\n");
  // The log says it as before.
  EXPECT_EQ(fake.Messages()[fake.Messages().size() - 2],
            "......ERROR - Failed to generate the thumbnail: " +
                TestPath("v/a_s.jpg"));
}

// A tone-mapping sheet run that fails is made again without tone mapping:
// the sheet is there, and the log says so.
TEST(ProcessMovie, ATonemapRunThatFailsMakesTheSheetWithoutIt) {
  const std::string movie = TestPath("v/hdr.mkv");
  const std::string sheet = TestPath("v/hdr_s.jpg");
  FakeRun fake;
  fake.AddMovie(movie, "00:12:30.04");
  fake.reports[movie] = ReportWithVideo(
      movie,
      "hevc (Main 10), yuv420p10le(tv, bt2020nc/bt2020/smpte2084), "
      "1920x1080 [SAR 1:1 DAR 16:9], 24 fps, 24 tbr, 1k tbn");
  fake.run.look.tonemap = true;
  fake.status_of = [](const StartRequest& request) {
    return request.command_line.find("tonemap=") == std::string::npos ? 0u : 1u;
  };
  fake.ScriptEncoder();
  RunSettings settings = FourByThree();

  EXPECT_EQ(RunJob(fake, movie, settings), kExitDone);

  const std::vector<std::string> commands = fake.SheetCommands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_NE(commands[0].find("tonemap="), std::string::npos);
  EXPECT_EQ(commands[1].find("tonemap="), std::string::npos);
  EXPECT_EQ(fake.files.Content(sheet), fake.picture);
  const std::vector<std::string> messages = fake.Messages();
  const std::vector<std::string> tail(messages.end() - 3, messages.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "......HDR movie: tone-mapped",
                      "......Warning - Tone mapping failed: the sheet is "
                      "made without it",
                      "......Successfully generated thumbnail: " + sheet}));
}

}  // namespace
}  // namespace quelmo
