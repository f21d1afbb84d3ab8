// The movie job up to its sheet run: the movie test, the skips, the
// settings test, the length probe, the begin correction and the tile.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_run.h"
#include "job/process_movie.h"
#include "movie_job_support.h"

namespace quelmo {
namespace {

TEST(ProcessMovie, AnEncoderThatCannotStartGivesLengthZero) {
  FakeRun fake;
  const std::string movie = TestPath("v/a.avi");
  fake.AddMovie(movie, "00:12:30.04");
  fake.processes = FakeProcessApi();  // no program can be started
  RunSettings settings = FourByThree();

  EXPECT_EQ(RunJob(fake, movie, settings), kExitMovieTooShort);

  EXPECT_EQ(fake.Messages().end()[-2],
            "...ERROR - Movie length is too short: 0");
  ASSERT_EQ(fake.system.messages.size(), 1u);
  EXPECT_EQ(fake.system.messages[0].text, "File or command not found");
  EXPECT_EQ(fake.processes.starts.size(), 1u);  // no sheet run after it
  // A person is told the cause, in the system's words for its error.
  EXPECT_EQ(fake.system.error, "quelmo: cannot start the encoder " +
                                   fake.encoder +
                                   ": system error 2 (it must be a program "
                                   "you may run)\n");
}

TEST(ProcessMovie, SkipsOnlyWhenBothPicturesAreThere) {
  const std::string movie = TestPath("v/a.b.avi");
  const std::string small = TestPath("v/a.b.jpg");
  const std::string large = TestPath("v/a.bL.jpg");
  const std::string sheet = TestPath("v/a.b_s.jpg");
  struct Case {
    const char* name;
    std::vector<std::string> present;
    std::vector<std::string> unanswered;
    bool skipped;
  };
  const std::vector<Case> cases = {
      {"both pictures", {small, large}, {}, true},
      {"only .jpg", {small}, {}, false},
      {"only L.jpg", {large}, {}, false},
      {"an earlier sheet", {sheet}, {}, false},
      {"unanswered tests count as present", {large}, {small}, true},
      {"one unanswered test alone", {}, {small}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRun fake;
    fake.AddMovie(movie, "00:12:30.04");
    for (const std::string& path : c.present) fake.files.AddFile(path);
    for (const std::string& path : c.unanswered)
      fake.files.failing_tests.insert(path);
    RunSettings settings = FourByThree();

    EXPECT_EQ(RunJob(fake, movie, settings), kExitDone);

    std::vector<std::string> messages = fake.Messages();
    if (c.skipped) {
      EXPECT_EQ(messages,
                Join(Opening("", movie),
                     {"......Thumbnails already exist - Aborting process"}));
      EXPECT_TRUE(fake.processes.starts.empty());
    } else {
      EXPECT_EQ(messages.back(),
                "......Successfully generated thumbnail: " + sheet);
      EXPECT_EQ(fake.processes.starts.size(), 2u);
    }
  }
}

// --skip-existing: a sheet newer than the movie is kept, before the probe;
// without the option the times are not even asked for.
TEST(ProcessMovie, SkipsAMovieWhoseSheetIsNewerOnlyWhenAskedTo) {
  const std::string movie = TestPath("v/a.b.avi");
  const std::string sheet = TestPath("v/a.b_s.jpg");
  enum Sheet { kNone, kOlder, kNewer, kUnanswered };
  struct Case {
    const char* name;
    bool asked;
    Sheet sheet;
    bool skipped;
  } cases[] = {
      {"newer sheet", true, kNewer, true},
      {"older sheet", true, kOlder, false},
      {"no sheet", true, kNone, false},
      {"a sheet whose time cannot be had", true, kUnanswered, false},
      {"newer sheet, not asked", false, kNewer, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRun fake;
    fake.run.library.skip_existing = c.asked;
    if (c.sheet == kOlder) fake.files.AddFile(sheet, "older sheet");
    fake.AddMovie(movie, "00:12:30.04");
    if (c.sheet == kNewer || c.sheet == kUnanswered)
      fake.files.AddFile(sheet, "newer sheet");
    if (c.sheet == kUnanswered) fake.files.failing_tests.insert(sheet);
    RunSettings settings = FourByThree();

    EXPECT_EQ(RunJob(fake, movie, settings), kExitDone);

    if (c.skipped) {
      EXPECT_EQ(fake.Messages(),
                Join(Opening("", movie),
                     {"......Sheet is newer than the movie - Skipping"}));
      EXPECT_TRUE(fake.processes.starts.empty());
      EXPECT_EQ(fake.files.Content(sheet), "newer sheet");
    } else {
      EXPECT_EQ(fake.Messages().back(),
                "......Successfully generated thumbnail: " + sheet);
      EXPECT_EQ(fake.processes.starts.size(), 2u);
    }
    const bool times_asked =
        std::find(fake.files.calls.begin(), fake.files.calls.end(),
                  "modifiedtime " + sheet) != fake.files.calls.end();
    EXPECT_EQ(times_asked, c.asked);
  }
}

// A name Windows keeps for a device (CON.mp4) opens the device, not a file:
// on Windows such a movie is not found; elsewhere it is a movie like any.
TEST(ProcessMovie, ADeviceNameIsNoMovieOnWindows) {
  for (const char* name :
       {"CON.mp4", "com1.avi", "Nul .mkv", "CONIN$.mp4", "conout$.avi"}) {
    SCOPED_TRACE(name);
    FakeRun fake;
    const std::string movie = TestPath("v/") + name;
    fake.AddMovie(movie, "00:12:30.04");
    RunSettings settings = FourByThree();
    if constexpr (kWindows) {
      EXPECT_EQ(RunJob(fake, movie, settings), kExitMovieMissing);
      EXPECT_EQ(fake.Messages(),
                (std::vector<std::string>{
                    kRule, "Movie file (with path): " + movie,
                    "...ERROR - Movie not found!!", kFinishBanner}));
      EXPECT_TRUE(fake.processes.starts.empty());
      EXPECT_EQ(fake.system.error,
                "quelmo: movie not found: " + movie +
                    " (a name Windows keeps for a device)\n");
    } else {
      EXPECT_EQ(RunJob(fake, movie, settings), kExitDone);
      EXPECT_EQ(fake.processes.starts.size(), 2u);
    }
  }
}

// --skip-existing and a movie dated ahead of the present: its date says
// nothing of a change, so the sheet made on the first walk is kept on the
// next; a movie changed since (dated now) is done again.
TEST(ProcessMovie, SkipsAMovieDatedAheadOnceItsSheetIsThere) {
  FakeRun fake;
  fake.run.library.skip_existing = true;
  const std::string movie = TestPath("v/ahead.avi");
  const std::string sheet = TestPath("v/ahead_s.jpg");
  fake.AddMovie(movie, "00:12:30.04");
  fake.files.DateAhead(movie);
  RunSettings settings = FourByThree();

  EXPECT_EQ(RunJob(fake, movie, settings), kExitDone);
  EXPECT_TRUE(fake.files.HasFile(sheet));
  EXPECT_EQ(fake.processes.starts.size(), 2u);

  EXPECT_EQ(RunJob(fake, movie, settings), kExitDone);
  EXPECT_EQ(fake.Messages().back(),
            "......Sheet is there and the movie is dated ahead - Skipping");
  EXPECT_EQ(fake.processes.starts.size(), 2u);

  fake.files.Touch(movie);
  EXPECT_EQ(RunJob(fake, movie, settings), kExitDone);
  EXPECT_EQ(fake.Messages().back(),
            "......Successfully generated thumbnail: " + sheet);
}

// The skip by the two pictures and the settings test come first; the
// sheet's time only decides for a movie that would otherwise be probed.
TEST(ProcessMovie, SkippingANewerSheetComesAfterTheSettingsTest) {
  FakeRun fake;
  fake.run.library.skip_existing = true;
  const std::string movie = TestPath("v/a.avi");
  fake.AddMovie(movie, "00:12:30.04");
  fake.files.AddFile(TestPath("v/a_s.jpg"));
  RunSettings settings = FourByThree();
  settings.rows = 0;
  EXPECT_EQ(RunJob(fake, movie, settings), kExitInvalidCommandLine);

  fake.files.AddFile(TestPath("v/a.jpg"));
  fake.files.AddFile(TestPath("v/aL.jpg"));
  EXPECT_EQ(RunJob(fake, movie, settings), kExitDone);
  EXPECT_EQ(fake.Messages().back(),
            "......Thumbnails already exist - Aborting process");
}

TEST(ProcessMovie, TheSkipTestComesBeforeTheSettingsTest) {
  FakeRun fake;
  const std::string movie = TestPath("v/done.avi");
  fake.AddMovie(movie, "00:12:30.04");
  fake.files.AddFile(TestPath("v/done.jpg"));
  fake.files.AddFile(TestPath("v/doneL.jpg"));
  RunSettings settings = FourByThree();
  settings.rows = 0;

  EXPECT_EQ(RunJob(fake, movie, settings), kExitDone);
  EXPECT_EQ(fake.Messages().back(),
            "......Thumbnails already exist - Aborting process");
}

TEST(ProcessMovie, SixtySecondsIsLongEnough) {
  FakeRun fake;
  const std::string movie = TestPath("v/a.avi");
  fake.AddMovie(movie, "00:01:00.00");
  RunSettings settings = FourByThree(0);
  settings.rows = settings.columns = 1;

  EXPECT_EQ(RunJob(fake, movie, settings), kExitDone);
  EXPECT_EQ(fake.Messages().end()[-3], "......Length is: 60");
}

TEST(ProcessMovie, MovesALateBeginAndKeepsItInTheSettings) {
  const std::string movie = TestPath("v/a.avi");
  struct Case {
    int32_t begin;
    int32_t begin_after;
    bool warned;
  };
  // 400 seconds with 4 x 4 frames: a begin after 80 runs past the end.
  for (const Case& c : {Case{80, 80, false}, Case{81, 200, true}}) {
    SCOPED_TRACE(c.begin);
    FakeRun fake;
    fake.AddMovie(movie, "00:06:40.00");
    RunSettings settings = FourByThree(c.begin);
    settings.rows = 4;

    EXPECT_EQ(RunJob(fake, movie, settings), kExitDone);

    EXPECT_EQ(settings.begin, c.begin_after);
    std::vector<std::string> messages = fake.Messages();
    std::vector<std::string> after_length(messages.begin() + 8,
                                          messages.end() - 2);
    if (c.warned)
      EXPECT_EQ(after_length,
                (std::vector<std::string>{
                    "......Warning - Start position (plus any extra grabs) is "
                    "past the end of the file",
                    ".........Setting the begin value to: 200"}));
    else
      EXPECT_TRUE(after_length.empty());
    ASSERT_EQ(fake.SheetCommands().size(), 1u);
    EXPECT_NE(fake.SheetCommands()[0].find(
                  " -ss " + std::to_string(c.begin_after) + " -i "),
              std::string::npos);
  }
}

// Negative counts give negative tiles, which FFmpeg reads as the movie's own
// size as well: below one pixel, so an invalid command line.
TEST(ProcessMovie, NegativeCountsAreAnInvalidCommandLine) {
  for (auto [rows, columns] : {std::pair{-3, -4}, {-3, 4}, {3, -4}}) {
    SCOPED_TRACE(std::to_string(rows) + " x " + std::to_string(columns));
    FakeRun fake;
    const std::string movie = TestPath("v/a.avi");
    fake.AddMovie(movie, "00:12:30.04");
    RunSettings settings = FourByThree();
    settings.rows = static_cast<int16_t>(rows);
    settings.columns = static_cast<int16_t>(columns);

    EXPECT_EQ(RunJob(fake, movie, settings), kExitInvalidCommandLine);
    EXPECT_EQ(fake.Messages().end()[-2], "...ERROR - Invalid commandline!!");
    EXPECT_TRUE(fake.processes.starts.empty());
  }
}

// The smallest tiles that still make a sheet: one pixel each way.
TEST(ProcessMovie, ATileOfOnePixelIsMade) {
  FakeRun fake;
  const std::string movie = TestPath("v/a.avi");
  fake.AddMovie(movie, "00:12:30.04");
  RunSettings settings = SettingsOf(2, 1, 0, 3);  // 1.5 x 1.7: 2 x 2

  EXPECT_EQ(RunJob(fake, movie, settings), kExitDone);
  settings = SettingsOf(1, 1, 0, 1);  // 1 x 0.57: 1 x 1
  EXPECT_EQ(RunJob(fake, movie, settings), kExitDone);
  ASSERT_EQ(fake.SheetCommands().size(), 2u);
  EXPECT_NE(fake.SheetCommands()[0].find("scale=2:2,"), std::string::npos);
  EXPECT_NE(fake.SheetCommands()[1].find("scale=1:1,"), std::string::npos);
}

// --keep-aspect with an aspect no movie has keeps the standard tile, and
// says so.
TEST(ProcessMovie, AnAspectBeyondAMoviesKeepsTheStandardTile) {
  const std::string movie = TestPath("v/odd.mkv");
  FakeRun fake;
  fake.AddMovie(movie, "00:12:30.04");
  fake.reports[movie] = ReportWithVideo(
      movie, "h264, yuv420p, 12345x67 [SAR 1:1 DAR 1:20], 25 fps");
  fake.run.look.keep_aspect = true;
  RunSettings settings = FourByThree();

  EXPECT_EQ(RunJob(fake, movie, settings), kExitDone);

  const std::vector<std::string> commands = fake.SheetCommands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_NE(commands[0].find("scale=318:240,"), std::string::npos)
      << commands[0];
  const std::vector<std::string> messages = fake.Messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "......Warning - Display aspect 1:20 is beyond a "
                      "movie's: the tiles keep the standard shape"),
            messages.end());
}

}  // namespace
}  // namespace quelmo
