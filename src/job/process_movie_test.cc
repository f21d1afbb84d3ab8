// The movie job over fakes of the platform and a scripted encoder.
#include "job/process_movie.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "diag/write_log.h"
#include "fake_run.h"
#include "job/fast_sheet.h"
#include "job/ffmpeg_commands.h"
#include "job/movie_rules.h"
#include "locked_doubles.h"
#include "platform/command_line.h"
#include "state/fatal_end.h"

namespace quelmo {
namespace {

const std::string kRule(83, '-');

// Runs the job; the exit status of a fatal end, or kExitDone on return.
ExitStatus RunJob(FakeRun& fake, const std::string& path, RunSettings& settings,
                  const std::string& prefix = "") {
  return EndStatus([&] { ProcessMovie(fake.run, path, settings, prefix); });
}

RunSettings FourByThree(int32_t begin = 120) { return SettingsOf(4, 3, begin); }

// The log lines of a job from its start to its names, as the job writes
// them for a movie that exists.
std::vector<std::string> Opening(const std::string& prefix,
                                 const std::string& path) {
  MovieNames names = MovieNamesOf(path);
  return {prefix + kRule,
          prefix + "Movie file (with path): " + path,
          prefix + "...Found movie",
          prefix + "...Movie filename: " + names.file_name,
          prefix + "...Movie path (without filename): " + names.folder,
          prefix + "...Movie filename without extension: " +
              names.name_without_extension};
}

std::vector<std::string> Join(std::vector<std::string> head,
                              const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TEST(ProcessMovie, MakesTheSheetOfTheFourByThreeExample) {
  FakeRun fake(kWindows ? "C:\\Program Files\\quelmo" : "/opt/quel mo");
  const std::string movie = kWindows ? std::string("D:\\Films\\My Film.mkv")
                                     : std::string("/films/My Film.mkv");
  const std::string probe =
      kWindows
          ? std::string(
                "\"C:\\Program Files\\quelmo\\ffmpeg.exe\" -i \"D:\\Films\\My "
                "Film.mkv\"")
          : std::string("\"/opt/quel mo/ffmpeg\" -i \"/films/My Film.mkv\"");
  const std::string sheet_run =
      kWindows
          ? std::string(
                "\"C:\\Program Files\\quelmo\\ffmpeg.exe\" -ss 120 -i "
                "\"D:\\Films\\My Film.mkv\" -vf "
                "\"select=isnan(prev_selected_t)+gte(t-prev_selected_t\\,20),"
                "yadif=0:-1:0,scale=318:240,setsar=1:1,tile=4x3\" -vframes 1 "
                "-vsync 0 "
                "-an \"s.jpg\"")
          : std::string(
                "\"/opt/quel mo/ffmpeg\" -ss 120 -i \"/films/My Film.mkv\" -vf "
                "\"select=isnan(prev_selected_t)+gte(t-prev_selected_t\\,20),"
                "yadif=0:-1:0,scale=318:240,setsar=1:1,tile=4x3\" -vframes 1 "
                "-vsync 0 "
                "-an \"s.jpg\"");
  const std::string sheet = kWindows ? std::string("D:\\Films\\My Film_s.jpg")
                                     : std::string("/films/My Film_s.jpg");
  const std::string folder =
      kWindows ? std::string("D:\\Films") : std::string("/films");
  fake.AddMovie(movie, "00:12:30.04");
  RunSettings settings = FourByThree();

  EXPECT_EQ(RunJob(fake, movie, settings), kExitDone);

  const std::string t = kLogStamp;
  EXPECT_EQ(fake.LogLines(),
            (std::vector<std::string>{
                t + kRule,
                t + "Movie file (with path): " + movie,
                t + "...Found movie",
                t + "...Movie filename: My Film.mkv",
                t + "...Movie path (without filename): " + folder,
                t + "...Movie filename without extension: My Film",
                t + "...Calculating length of movie (seconds)",
                t + "......Length is: 750",
                t + "...Generating thumbnail",
                t + "......Successfully generated thumbnail: " + sheet,
            }));
  EXPECT_EQ(fake.processes.CommandLines(),
            (std::vector<std::string>{probe, sheet_run}));
  ASSERT_EQ(fake.processes.starts.size(), 2u);
  // The probe is captured; the sheet run is started hidden, not captured.
  EXPECT_NE(fake.processes.starts[0].output, kNoHandle);
  EXPECT_EQ(fake.processes.starts[1].output, kNoHandle);
  EXPECT_EQ(fake.processes.starts[1].show_window, 0);
  EXPECT_EQ(fake.processes.starts[1].program, fake.encoder);
  // The probe starts in this program's working folder, the sheet run in
  // the picture's own folder beside the movie, which it writes into.
  EXPECT_FALSE(fake.processes.starts[0].folder.set());
  EXPECT_EQ(fake.processes.starts[1].folder.path,
            folder + kPathSeparator + ".quelmo-000001");
  // The picture took the sheet's name; its folder is gone.
  EXPECT_EQ(fake.files.Content(sheet), fake.picture);
  EXPECT_EQ(fake.files.Below(folder), (std::vector<std::string>{movie, sheet}));
  EXPECT_EQ(settings.begin, 120);
  EXPECT_TRUE(fake.processes.kills.empty());
  EXPECT_TRUE(fake.processes.open_handles().empty());
  EXPECT_TRUE(fake.system.messages.empty());
}

struct FatalCase {
  const char* name;
  std::function<void(FakeRun&, RunSettings&)> setup;
  std::vector<std::string> last_lines;  // before the finish banner
  ExitStatus status;
  size_t starts;  // programs the job started
  // What standard error is told: its first line, exactly.
  std::string reason;
};

TEST(ProcessMovie, EveryFatalEndLogsItsLineAndTheBannerAndStops) {
  const std::string movie = TestPath("v/Holiday.2009.avi");
  const std::string sheet = TestPath("v/Holiday.2009_s.jpg");
  const std::string picture = TestPath("v/.quelmo-000001/s.jpg");
  const std::vector<FatalCase> cases = {
      {"movie missing",
       [&](FakeRun& f, RunSettings&) { f.files.Remove(movie); },
       {"Movie file (with path): " + movie, "...ERROR - Movie not found!!"},
       kExitMovieMissing,
       0,
       "quelmo: movie not found: " + movie},
      {"movie test unanswered",
       [&](FakeRun& f, RunSettings&) { f.files.failing_tests.insert(movie); },
       {"Movie file (with path): " + movie, "...ERROR - Movie not found!!"},
       kExitMovieMissing,
       0,
       "quelmo: movie not found: " + movie},
      {"rows 0",
       [](FakeRun&, RunSettings& s) { s.rows = 0; },
       {"...Movie filename without extension: Holiday.2009",
        "...ERROR - Invalid commandline!!"},
       kExitInvalidCommandLine,
       0,
       "quelmo: invalid command line: the columns (-c) and the rows (-r) must "
       "both be given, and not 0"},
      {"columns 0",
       [](FakeRun&, RunSettings& s) { s.columns = 0; },
       {"...Movie filename without extension: Holiday.2009",
        "...ERROR - Invalid commandline!!"},
       kExitInvalidCommandLine,
       0,
       "quelmo: invalid command line: the columns (-c) and the rows (-r) must "
       "both be given, and not 0"},
      // A tile below one pixel: FFmpeg would read 0 as the movie's own size.
      {"width 1",
       [](FakeRun&, RunSettings& s) { s.width = 1; },
       {"...Movie filename without extension: Holiday.2009",
        "...ERROR - Invalid commandline!!"},
       kExitInvalidCommandLine,
       0,
       "quelmo: invalid command line: a frame of the sheet would be 0x0 "
       "pixels; give a larger width (-w) or fewer columns (-c) or rows (-r)"},
      {"width 2",
       [](FakeRun&, RunSettings& s) { s.width = 2; },
       {"...ERROR - Invalid commandline!!"},
       kExitInvalidCommandLine,
       0,
       "quelmo: invalid command line: a frame of the sheet would be 0x0 "
       "pixels; give a larger width (-w) or fewer columns (-c) or rows (-r)"},
      {"width below the columns",
       [](FakeRun&, RunSettings& s) {
         s.width = 100;
         s.columns = 201;
       },
       {"...ERROR - Invalid commandline!!"},
       kExitInvalidCommandLine,
       0,
       "quelmo: invalid command line: a frame of the sheet would be 0x19 "
       "pixels; give a larger width (-w) or fewer columns (-c) or rows (-r)"},
      {"height rounding to 0",
       [](FakeRun&, RunSettings& s) {
         s.width = 100;
         s.columns = 1;
         s.rows = 200;
       },
       {"...ERROR - Invalid commandline!!"},
       kExitInvalidCommandLine,
       0,
       "quelmo: invalid command line: a frame of the sheet would be 100x0 "
       "pixels; give a larger width (-w) or fewer columns (-c) or rows (-r)"},
      {"negative width",
       [](FakeRun&, RunSettings& s) { s.width = -1270; },
       {"...ERROR - Invalid commandline!!"},
       kExitInvalidCommandLine,
       0,
       "quelmo: invalid command line: a frame of the sheet would be -318x-240 "
       "pixels; give a larger width (-w) or fewer columns (-c) or rows (-r)"},
      // FFmpeg writes no JPEG of (width + 128) x (height + 128) pixels from
      // 2^31 / 8 on: a width inside -w's range is refused before the probe.
      {"sheet wider than FFmpeg writes",
       [](FakeRun&, RunSettings& s) { s.width = 32767; },
       {"...Movie filename without extension: Holiday.2009",
        "...ERROR - Invalid commandline!!"},
       kExitInvalidCommandLine,
       0,
       "quelmo: invalid command line: the sheet would be 32768x18576 pixels, "
       "more than FFmpeg writes as JPEG (65500 pixels a side, and (width + "
       "128) x (height + 128) below 268435455, the width rounded up to 64); "
       "give a width (-w) of 21570 or less"},
      // Under --keep-aspect the movie's shape is known after the probe: a
      // tall movie makes a sheet too tall.
      {"sheet taller than FFmpeg writes",
       [&](FakeRun& f, RunSettings& s) {
         f.run.look.keep_aspect = true;
         f.reports[movie] = EncoderReport(movie, "00:12:30.04", "900x1600");
         s.width = 16000;
       },
       {"......Length is: 750", "...ERROR - Invalid commandline!!"},
       kExitInvalidCommandLine,
       1,
       "quelmo: invalid command line: the sheet would be 16000x21333 pixels, "
       "more than FFmpeg writes as JPEG (65500 pixels a side, and (width + "
       "128) x (height + 128) below 268435455, the width rounded up to 64); "
       "give a width (-w) of 14074 or less"},
      {"59 seconds",
       [&](FakeRun& f, RunSettings&) {
         f.reports[movie] = EncoderReport(movie, "00:00:59.99");
       },
       {"...Calculating length of movie (seconds)",
        "...ERROR - Movie length is too short: 59"},
       kExitMovieTooShort,
       1,
       "quelmo: " + movie + " is 59 s long; the shortest movie is 60 s"},
      {"shorter than a second",
       [&](FakeRun& f, RunSettings&) {
         f.reports[movie] = EncoderReport(movie, "00:00:00.31");
       },
       {"...ERROR - Movie length is too short: 0"},
       kExitMovieTooShort,
       1,
       "quelmo: " + movie + " is 0 s long; the shortest movie is 60 s"},
      {"duration N/A",
       [&](FakeRun& f, RunSettings&) {
         f.reports[movie] = EncoderReport(movie, "N/A");
       },
       {"...ERROR - Movie length is too short: 0"},
       kExitMovieTooShort,
       1,
       "quelmo: the length of " + movie +
           " cannot be read: FFmpeg's report holds no duration"},
      {"report without the marker",
       [&](FakeRun& f, RunSettings&) {
         f.reports[movie] =
             "ffmpeg version 5.1.6\n" + movie + ": Invalid data\n";
       },
       {"...ERROR - Movie length is too short: 0"},
       kExitMovieTooShort,
       1,
       "quelmo: the length of " + movie +
           " cannot be read: FFmpeg's report holds no duration"},
      {"sheet not written",
       [&](FakeRun& f, RunSettings&) { f.no_sheet.insert(movie); },
       {"...Generating thumbnail",
        "......ERROR - Failed to generate the thumbnail: " + sheet},
       kExitSheetNotMade,
       2,
       "quelmo: the sheet " + sheet +
           " was not written; to see FFmpeg's own reason, run by hand:"},
      {"picture's size unanswered",
       [&](FakeRun& f, RunSettings&) { f.files.failing_tests.insert(picture); },
       {"...Generating thumbnail",
        "......ERROR - Failed to generate the thumbnail: " + sheet},
       kExitSheetNotMade,
       2,
       "quelmo: the sheet " + sheet +
           " was not written; to see FFmpeg's own reason, run by hand:"},
      {"empty picture",
       [&](FakeRun& f, RunSettings&) { f.picture.clear(); },
       {"......ERROR - Failed to generate the thumbnail: " + sheet},
       kExitSheetNotMade,
       2,
       "quelmo: the sheet " + sheet +
           " was not written; to see FFmpeg's own reason, run by hand:"},
      {"sheet run ends with status 1",
       [&](FakeRun& f, RunSettings&) {
         f.sheet_status = 1;
         f.ScriptEncoder();
       },
       {"......ERROR - Failed to generate the thumbnail: " + sheet},
       kExitSheetNotMade,
       2,
       "quelmo: the sheet " + sheet +
           " was not written (FFmpeg ended with status 1); to see FFmpeg's own "
           "reason, run by hand:"},
      {"picture cannot take the sheet's name",
       [&](FakeRun& f, RunSettings&) { f.files.failing_renames.insert(sheet); },
       {"......ERROR - Failed to generate the thumbnail: " + sheet},
       kExitSheetNotMade,
       2,
       "quelmo: the sheet " + sheet +
           " was not written; to see FFmpeg's own reason, run by hand:"},
      {"no folder for the picture",
       [&](FakeRun& f, RunSettings&) { f.files.temp_folders_fail = true; },
       {"...Generating thumbnail",
        "......ERROR - Failed to generate the thumbnail: " + sheet},
       kExitSheetNotMade,
       1,
       "quelmo: the sheet " + sheet +
           " was not written (no folder for FFmpeg's picture could be made "
           "beside the movie); to see FFmpeg's own reason, run by hand:"},
  };
  for (const FatalCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRun fake;
    fake.AddMovie(movie, "00:12:30.04");
    RunSettings settings = FourByThree();
    c.setup(fake, settings);

    EXPECT_EQ(RunJob(fake, movie, settings), c.status);

    std::vector<std::string> messages = fake.Messages();
    std::vector<std::string> expected_tail =
        Join(c.last_lines, {kFinishBanner});
    ASSERT_GE(messages.size(), expected_tail.size());
    EXPECT_EQ(std::vector<std::string>(messages.end() - expected_tail.size(),
                                       messages.end()),
              expected_tail);
    EXPECT_EQ(fake.processes.starts.size(), c.starts);
    EXPECT_TRUE(fake.processes.open_handles().empty());
    // Nothing is left beside the movie: no sheet, no picture, no folder.
    for (const std::string& left : fake.files.Below(TestPath("v")))
      EXPECT_EQ(left, movie);
    const std::string& error = fake.system.error;
    EXPECT_EQ(error.substr(0, error.find('\n')), c.reason);
  }
}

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

TEST(ProcessMovie, InAWalkEveryLineButTheBannerCarriesThePrefix) {
  FakeRun fake;
  const std::string movie = TestPath("v/short.mkv");
  fake.AddMovie(movie, "00:00:42.00");
  RunSettings settings = FourByThree();

  EXPECT_EQ(RunJob(fake, movie, settings, "..."), kExitMovieTooShort);

  EXPECT_EQ(
      fake.Messages(),
      Join(Opening("...", movie),
           {"......Calculating length of movie (seconds)",
            "......ERROR - Movie length is too short: 42", kFinishBanner}));
}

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

TEST(ProcessMovie, WithDebugModeOffWritesNoLogButStillEnds) {
  FakeRun fake;
  fake.run.debug_mode = false;
  const std::string movie = TestPath("v/a.avi");
  RunSettings settings = FourByThree();

  EXPECT_EQ(RunJob(fake, movie, settings), kExitMovieMissing);

  fake.AddMovie(movie, "00:12:30.04");
  EXPECT_EQ(RunJob(fake, movie, settings), kExitDone);
  EXPECT_FALSE(fake.files.HasFile(LogFilePath(fake.run.base_path)));
  EXPECT_EQ(fake.processes.starts.size(), 2u);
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

// The sheet is made only when the sheet run ended by itself with status 0
// and left a picture that is not empty; then the picture replaces an
// earlier sheet whole. Otherwise an earlier sheet stays as it was.
TEST(ProcessMovie, OnlyACleanEndWithAPictureMakesTheSheet) {
  const std::string movie = TestPath("v/a.avi");
  const std::string sheet = TestPath("v/a_s.jpg");
  struct Case {
    const char* name;
    bool hangs;
    bool writes;
    uint32_t status;
    bool earlier_sheet;
    ExitStatus end;
  };
  const Case cases[] = {
      {"killed at the limit, nothing written", true, false, 0, false,
       kExitSheetNotMade},
      {"killed at the limit after writing", true, true, 0, false,
       kExitSheetNotMade},
      {"nothing written, an earlier sheet there", false, false, 0, true,
       kExitSheetNotMade},
      {"a picture and status 1, an earlier sheet there", false, true, 1, true,
       kExitSheetNotMade},
      {"a picture and status 0 replace an earlier sheet", false, true, 0, true,
       kExitDone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRun fake;
    fake.AddMovie(movie, "00:12:30.04");
    if (!c.writes) fake.no_sheet.insert(movie);
    if (c.earlier_sheet) fake.files.AddFile(sheet, "earlier");
    fake.sheet_run_hangs = c.hangs;
    fake.sheet_status = c.status;
    fake.ScriptEncoder();
    const double start = fake.processes.clock.Seconds();
    RunSettings settings = FourByThree();

    EXPECT_EQ(RunJob(fake, movie, settings), c.end);

    EXPECT_EQ(fake.processes.starts.size(), 2u);
    if (c.hangs) {
      EXPECT_EQ(fake.processes.kills.size(), 1u);
      EXPECT_DOUBLE_EQ(fake.processes.clock.Seconds() - start, 50.0);
    } else {
      EXPECT_TRUE(fake.processes.kills.empty());
    }
    EXPECT_TRUE(fake.processes.open_handles().empty());
    if (c.end == kExitDone) {
      EXPECT_EQ(fake.files.Content(sheet), fake.picture);
    } else if (c.earlier_sheet) {
      EXPECT_EQ(fake.files.Content(sheet), "earlier");
    }
    std::vector<std::string> left = {movie};
    if (c.earlier_sheet || c.end == kExitDone) left.push_back(sheet);
    EXPECT_EQ(fake.files.Below(TestPath("v")), left);
  }
}

// ------------------------------------------------------------ fast sheet

// The listing of a 1-fps movie after "-ss 120": a key frame every 10 s,
// frames up to 70 s after the seek.
std::string OneFrameASecondListing() {
  std::string text = "#tb 0: 1/1000\n";
  for (int s = 0; s <= 70; ++s)
    text += "0, " + std::to_string(s * 1000) + ", " + std::to_string(s * 1000) +
            ", 1000, 99, 0x0" + (s % 10 == 0 ? "" : ", F=0x0") + "\n";
  return text;
}

// What the fast run's print shows for the frames 120, 140, 160 (and 180,
// which yadif needs) of that listing: the first at 0, then one in the
// middle of each 1000-s slot.
const char kRightPicks[] =
    "frame:0    pts:0       pts_time:0\nquelmo=1\n"
    "frame:1    pts:1500000 pts_time:1500\nquelmo=1\n"
    "frame:2    pts:2500000 pts_time:2500\nquelmo=1\n"
    "frame:3    pts:3500000 pts_time:3500\nquelmo=1\n";

// A path as the run's own files and the fast commands give it, in the
// platform's own form.
std::string NativePath(std::string path) {
  if constexpr (kWindows) std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// A run asking for the fast sheet, whose encoder lists packets, and whose
// fast run writes the sheet and the print it is given (picks); lists holds
// each frame list as the fast run found it. Where the run has two cores
// or more, the batches of several decoders write their prints and frames
// (batch_picks, and batch_lists holds their lists) and the tiling run the
// sheet (tiles_lists holds its list). The doubles are reached through
// locks: the batches start from threads of their own.
struct FastRun {
  FakeRun fake;
  LockedFiles locked_files{&fake.files};
  LockedProcesses locked_processes{&fake.processes};
  LockedClock locked_clock{&fake.processes.clock};
  std::string listing = OneFrameASecondListing();
  std::string picks = kRightPicks;
  bool fast_writes_sheet = true;
  // The signal that comes while the fast run goes on (0: none).
  int interrupt_fast_run = 0;
  std::vector<std::string> lists;
  std::map<int, std::string> batch_picks = {
      {0,
       "frame:0 pts:0 pts_time:0\nframe:1 pts:1500000 pts_time:1500\n"
       "frame:2 pts:2500000 pts_time:2500\n"},
      {1,
       "frame:0 pts:0 pts_time:0\nframe:1 pts:1500000 pts_time:1500\n"
       "frame:2 pts:2500000 pts_time:2500\n"}};
  std::map<int, uint32_t> batch_status;
  std::set<int> batches_hanging;
  bool tiling_hangs = false;
  bool single_hangs = false;  // the single fast run, not the sheet command
  int64_t batch_seconds = 0;  // the clock moves on so far in each batch
  std::map<int, std::string> batch_lists;
  std::vector<std::string> tiles_lists;
  std::string movie = TestPath("v/a b.mkv");
  std::string sheet = TestPath("v/a b_s.jpg");
  // The first run's own folder and files (a fallback gets a second folder).
  std::string folder = TestPath("v/.quelmo-000001");
  std::string list = folder + kPathSeparator + "s.ffconcat";
  std::string picture = folder + kPathSeparator + "s.jpg";
  const std::string fast_picture = "\xFF\xD8 fast \xFF\xD9";

  // The batch a command line runs, or -1.
  static int BatchOf(const std::string& command_line) {
    if (command_line.find(" -f nut ") == std::string::npos) return -1;
    const std::string out = SplitCommandLine(command_line).back();
    const size_t at = out.rfind("/s");
    return std::atoi(out.c_str() + at + 2);
  }
  static bool IsTiling(const std::string& command_line) {
    return command_line.find("s.tiles.ffconcat") != std::string::npos;
  }

  explicit FastRun(bool hangs = false) {
    fake.run.fast_sheet = true;
    fake.run.env.files = &locked_files;
    fake.run.env.processes = &locked_processes;
    fake.run.env.clock = &locked_clock;
    fake.AddMovie(movie, "00:12:30.04");
    FakeProcessApi::Program program;
    program.report = [this](const StartRequest& request) {
      if (request.command_line.find("framecrc") != std::string::npos)
        return listing;
      return fake.reports[movie];
    };
    program.action = [this](const StartRequest& request) {
      if (request.output != kNoHandle) return;
      std::vector<std::string> arguments =
          SplitCommandLine(request.command_line);
      const std::string written =
          InStartFolder(request, NativePath(arguments.back()), kPathSeparator);
      const std::string own =
          written.substr(0, written.rfind(kPathSeparator) + 1);
      const int batch = BatchOf(request.command_line);
      if (batch >= 0) {
        fake.processes.interruption = interrupt_fast_run;
        fake.processes.clock.now_micros += batch_seconds * 1000000;
        const std::string name = "s" + std::to_string(batch);
        batch_lists[batch] = fake.files.Content(own + name + ".ffconcat");
        if (!batch_picks[batch].empty())
          fake.files.AddFile(own + name + ".picks", batch_picks[batch]);
        fake.files.AddFile(written, "frames");
      } else if (IsTiling(request.command_line)) {
        tiles_lists.push_back(fake.files.Content(own + "s.tiles.ffconcat"));
        if (fast_writes_sheet) fake.files.AddFile(written, fast_picture);
      } else if (request.command_line.find(" -f concat ") !=
                 std::string::npos) {
        fake.processes.interruption = interrupt_fast_run;
        lists.push_back(fake.files.Content(own + "s.ffconcat"));
        if (!picks.empty()) fake.files.AddFile(own + "s.picks", picks);
        if (fast_writes_sheet) fake.files.AddFile(written, fast_picture);
      } else {
        fake.files.AddFile(written, fake.picture);
      }
    };
    program.hangs_of = [this, hangs](const StartRequest& request) {
      const int batch = BatchOf(request.command_line);
      if (batch >= 0) return hangs || batches_hanging.count(batch) > 0;
      if (IsTiling(request.command_line)) return hangs || tiling_hangs;
      if (request.command_line.find(" -f concat ") != std::string::npos)
        return hangs || single_hangs;
      return hangs;
    };
    program.exit_code_of = [this](const StartRequest& request) {
      const int batch = BatchOf(request.command_line);
      return batch >= 0 ? batch_status[batch] : 0u;
    };
    fake.processes.AddProgram(fake.encoder, program);
  }

  // Frames of 1920x1080: work enough for several decoders.
  void LargeFrames() {
    fake.reports[movie] = EncoderReport(movie, "00:12:30.04", "1920x1080");
  }

  std::vector<std::string> Tail() const {
    std::vector<std::string> messages = fake.Messages();
    return std::vector<std::string>(messages.end() - 3, messages.end());
  }
  // Nothing but the movie and its sheet is left in its folder.
  void ExpectOnlyTheSheetLeft() const {
    std::vector<std::string> left = fake.files.Below(TestPath("v"));
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{movie, sheet}));
  }
};

// A signal while the fast run goes on: nothing more is started, the run's
// folder goes with its own files, and the run ends as interrupted.
TEST(ProcessMovie, AnInterruptionEndsTheJobAndLeavesNothingOfIt) {
  FastRun fast;
  fast.interrupt_fast_run = 15;
  fast.fast_writes_sheet = false;
  RunSettings settings = SettingsOf(3, 1, 120, 960);
  EXPECT_EQ(RunJob(fast.fake, fast.movie, settings), 128 + 15);
  EXPECT_EQ(fast.fake.processes.CommandLines().size(), 3u);
  std::vector<std::string> messages = fast.fake.Messages();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[messages.size() - 2],
            "......ERROR - Interrupted by signal 15");
  EXPECT_EQ(fast.fake.system.error, "quelmo: interrupted\n");
  EXPECT_TRUE(fast.fake.files.held_folders.empty());
  EXPECT_EQ(fast.fake.files.Below(TestPath("v")),
            (std::vector<std::string>{fast.movie}));
}

TEST(ProcessMovie, FastSheetReachesEachFrameByASeekOfItsOwn) {
  FastRun fast;
  RunSettings settings = SettingsOf(3, 1, 120, 960);
  ASSERT_EQ(RunJob(fast.fake, fast.movie, settings), kExitDone);

  const std::string ff = QuoteArgument(fast.fake.encoder);
  // The run's own files by their names in its folder, where it starts.
  const std::string list = "s.ffconcat";
  const std::string picks = "s.picks";
  EXPECT_EQ(fast.fake.processes.CommandLines(),
            (std::vector<std::string>{
                ff + " -i " + QuoteArgument(fast.movie),
                ff + " -v error -ss 120 -i " + QuoteArgument(fast.movie) +
                    " -map 0:v:0 -map 0:v:0 -c copy -bsf:v:1 "
                    "filter_units=pass_types=5 -t 110 -f framecrc -",
                ff + " -copyts -f concat -safe 0 -i " + QuoteArgument(list) +
                    " -vf \"select=if(gte(pts\\,ld(0))\\,st(0\\,(floor(pts/"
                    "1000000)+1)*1000000+500000)),metadata=mode=add:key=quelmo:"
                    "value=1,metadata=mode=print:file=" +
                    picks +
                    ",yadif=0:-1:0,scale=320:544,setsar=1:1,tile=3x1\" "
                    "-vframes 1 -vsync 0 -an " +
                    QuoteArgument("s.jpg")}));
  EXPECT_EQ(fast.fake.processes.starts[2].folder.path, fast.folder);
  // The list names the movie by its whole path, as a file: URL.
  const std::string entry = "file 'file:" + EncoderPathForm(fast.movie) + "'\n";
  EXPECT_EQ(fast.lists,
            (std::vector<std::string>{"ffconcat version 1.0\n" + entry +
                                      "file_packet_metadata quelmo=1\n"
                                      "inpoint 120.000000\n"
                                      "outpoint 120.000001\n"
                                      "duration 1499.999999\n" +
                                      entry +
                                      "file_packet_metadata quelmo=1\n"
                                      "inpoint 140.000000\n"
                                      "outpoint 140.000001\n"
                                      "duration 1000.000000\n" +
                                      entry +
                                      "file_packet_metadata quelmo=1\n"
                                      "inpoint 160.000000\n"
                                      "outpoint 160.000001\n"
                                      "duration 1000.000000\n" +
                                      entry +
                                      "file_packet_metadata quelmo=1\n"
                                      "inpoint 180.000000\n"
                                      "outpoint 180.000001\n"}));
  EXPECT_EQ(fast.Tail(),
            (std::vector<std::string>{
                "...Generating thumbnail", "......Method: fast (seek per tile)",
                "......Successfully generated thumbnail: " + fast.sheet}));
  EXPECT_EQ(fast.fake.files.Content(fast.sheet), fast.fast_picture);
  fast.ExpectOnlyTheSheetLeft();
}

// The fast picture, too, replaces an earlier sheet only once it passed.
TEST(ProcessMovie, FastSheetReplacesAnEarlierSheet) {
  FastRun fast;
  fast.fake.files.AddFile(fast.sheet, "old");
  RunSettings settings = SettingsOf(3, 1, 120, 960);
  ASSERT_EQ(RunJob(fast.fake, fast.movie, settings), kExitDone);
  EXPECT_EQ(fast.fake.processes.CommandLines().size(), 3u);
  EXPECT_EQ(fast.Tail()[1], "......Method: fast (seek per tile)");
  EXPECT_EQ(fast.fake.files.Content(fast.sheet), fast.fast_picture);
  fast.ExpectOnlyTheSheetLeft();
}

// Wherever the fast way is not possible or its check fails, the sheet
// command runs exactly as without it, and the log names the reason.
TEST(ProcessMovie, FastSheetFallsBackToTheSheetCommand) {
  struct Case {
    const char* name;
    std::function<void(FastRun&)> arrange;
    std::string reason;
    size_t runs;  // encoder starts in all
    int folder;   // the number of the sheet command's picture folder
  };
  const std::vector<Case> cases = {
      {"raw stream",
       [](FastRun& f) {
         f.fake.reports[f.movie] =
             "Input #0, h264, from 'x':\n  Duration: 00:12:30.04, bitrate: "
             "N/A\n"
             "  Stream #0:0: Video: h264\n";
       },
       "container 'h264' is not sought by an index", 2, 1},
      {"no packets listed", [](FastRun& f) { f.listing = ""; },
       "no packet listing", 3, 1},
      // The fast attempt's folder is made before its list is written.
      {"a frame list that cannot be written",
       [](FastRun& f) { f.fake.files.failing_writes.insert(f.list); },
       "the frame list cannot be written", 3, 2},

      {"other frames taken",
       [](FastRun& f) {
         f.picks =
             "frame:0 pts:0 pts_time:0\nframe:1 pts:1500001 pts_time:1\n"
             "frame:2 pts:2500000 pts_time:2\n";
       },
       "the fast run did not take the planned frames", 4, 2},
      {"no print", [](FastRun& f) { f.picks = ""; },
       "the fast run did not take the planned frames", 4, 2},
      {"no sheet", [](FastRun& f) { f.fast_writes_sheet = false; },
       "the fast run made no sheet", 4, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FastRun fast;
    c.arrange(fast);
    RunSettings settings = SettingsOf(3, 1, 120, 960);
    ASSERT_EQ(RunJob(fast.fake, fast.movie, settings), kExitDone);
    std::vector<std::string> commands = fast.fake.processes.CommandLines();
    ASSERT_EQ(commands.size(), c.runs);
    EXPECT_EQ(commands.back(),
              SheetCommand(fast.fake.encoder, 120, fast.movie,
                           TileSizeOf(960, 1, 3), 3, 1, "s.jpg"));
    EXPECT_EQ(fast.fake.processes.starts.back().folder.path,
              TestPath("v/.quelmo-00000" + std::to_string(c.folder)));
    EXPECT_EQ(
        fast.Tail(),
        (std::vector<std::string>{
            "...Generating thumbnail",
            "......Method: standard (fast not possible: " + c.reason + ")",
            "......Successfully generated thumbnail: " + fast.sheet}));
    // The sheet is the sheet command's; the fast run left nothing.
    EXPECT_EQ(fast.fake.files.Content(fast.sheet), fast.fake.picture);
    fast.ExpectOnlyTheSheetLeft();
  }
}

// A fast run that gets no folder for its picture says so in the log line
// (the sheet command after it then names the same want for a person).
TEST(ProcessMovie, FastSheetWithoutAFolderNamesTheReason) {
  FastRun fast;
  fast.fake.files.temp_folders_fail = true;
  RunSettings settings = SettingsOf(3, 1, 120, 960);
  EXPECT_EQ(RunJob(fast.fake, fast.movie, settings), kExitSheetNotMade);
  const std::vector<std::string> messages = fast.fake.Messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "......Method: standard (fast not possible: no folder "
                      "for its picture could be made)"),
            messages.end());
}

// A fast run stopped at the limit decoded only each tile's own group; the
// sheet command, decoding every frame from the begin, cannot do better: it
// is not started, and the sheet ends with what would make it fit. That
// holds for the single run, the decoders' batches and the tiling run
// after them, which share the one limit.
TEST(ProcessMovie, AFastRunStoppedAtTheLimitEndsTheSheet) {
  struct Case {
    const char* name;
    std::function<void(FastRun&)> arrange;
    std::string method;
    size_t runs;  // encoder starts in all
    std::string fit;
  };
  const std::vector<Case> cases = {
      {"the single run", [](FastRun& f) { f.single_hangs = true; },
       "fast (seek per tile)", 3, "fewer tiles (-c, -r) or --keyframes"},
      {"a batch of several decoders",
       [](FastRun& f) {
         f.fake.system.cores = 2;
         f.LargeFrames();
         f.batches_hanging.insert(0);
       },
       "fast (seek per tile, 2 decoders)", 4,
       "fewer tiles (-c, -r) or --keyframes"},
      {"the tiling run after the batches",
       [](FastRun& f) {
         f.fake.system.cores = 2;
         f.LargeFrames();
         f.batch_seconds = 20;
         f.tiling_hangs = true;
       },
       "fast (seek per tile, 2 decoders)", 5,
       "fewer tiles (-c, -r) or --keyframes"},
      {"the key-frame sheet",
       [](FastRun& f) {
         f.fake.run.fast_sheet = false;
         f.fake.run.key_frames = true;
         f.single_hangs = true;
       },
       "key frames (0 of 3 tiles exact)", 3, "fewer tiles (-c, -r)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FastRun fast;
    c.arrange(fast);
    const double start = fast.fake.processes.clock.Seconds();
    RunSettings settings = SettingsOf(3, 1, 120, 960);
    EXPECT_EQ(RunJob(fast.fake, fast.movie, settings), kExitSheetNotMade);
    // No sheet command after it: one limit in all.
    EXPECT_EQ(fast.fake.processes.CommandLines().size(), c.runs);
    for (const std::string& command : fast.fake.processes.CommandLines())
      EXPECT_EQ(command.find("select=isnan(prev_selected_t)"),
                std::string::npos);
    EXPECT_DOUBLE_EQ(fast.fake.processes.clock.Seconds() - start,
                     double{kSheetTimeLimit});
    const std::vector<std::string> messages = fast.fake.Messages();
    ASSERT_GE(messages.size(), 4u);
    EXPECT_EQ(
        std::vector<std::string>(messages.end() - 4, messages.end()),
        (std::vector<std::string>{
            "...Generating thumbnail",
            "......Method: " + c.method +
                ", stopped at the limit of 50 s: the standard sheet "
                "cannot do better and is not tried",
            "......ERROR - Failed to generate the thumbnail: " + fast.sheet,
            kFinishBanner}));
    EXPECT_EQ(fast.fake.system.error,
              "quelmo: the sheet " + fast.sheet +
                  " was not written: the sheet run was stopped at the limit "
                  "of 50 s; " +
                  c.fit + " would make it fit\n");
    EXPECT_TRUE(fast.fake.processes.open_handles().empty());
    EXPECT_TRUE(fast.fake.files.held_folders.empty());
    EXPECT_EQ(fast.fake.files.Below(TestPath("v")),
              (std::vector<std::string>{fast.movie}));
  }
}

// ------------------------------------------- fast sheet, several decoders

// With two cores the four frames go through two batches, each decoding its
// own and its neighbour's, then one tiling run over their frames.
TEST(ProcessMovie, FastSheetGoesThroughSeveralDecodersWhereTheCoresAllow) {
  FastRun fast;
  fast.fake.system.cores = 2;
  fast.LargeFrames();
  RunSettings settings = SettingsOf(3, 1, 120, 960);
  ASSERT_EQ(RunJob(fast.fake, fast.movie, settings), kExitDone);

  std::vector<std::string> commands = fast.fake.processes.CommandLines();
  ASSERT_EQ(commands.size(), 5u);
  // The batches start at once, in either order.
  std::sort(commands.begin() + 2, commands.begin() + 4);
  for (int j = 0; j < 2; ++j) {
    SCOPED_TRACE(j);
    const std::string& batch = commands[2 + j];
    EXPECT_EQ(FastRun::BatchOf(batch), j);
    const std::vector<std::string> arguments = SplitCommandLine(batch);
    ASSERT_GE(arguments.size(), 10u);
    EXPECT_EQ(arguments[1], "-threads");
    EXPECT_EQ(arguments[2], "1");
    EXPECT_EQ(arguments[9], "s" + std::to_string(j) + ".ffconcat");
    EXPECT_NE(batch.find(j == 0 ? ",trim=start_frame=0:end_frame=2,"
                                : ",trim=start_frame=1:end_frame=3,"),
              std::string::npos);
  }
  EXPECT_EQ(commands[4],
            QuoteArgument(fast.fake.encoder) + " -f concat -safe 0 -i " +
                QuoteArgument("s.tiles.ffconcat") +
                " -vf \"setparams=range=pc,format=yuvj420p,tile=3x1,"
                "settb=1/1000,setpts=0\" -vframes 1 -vsync 0 -an " +
                QuoteArgument("s.jpg"));
  for (size_t i = 2; i < 5; ++i)
    EXPECT_EQ(fast.fake.processes.starts[i].folder.path, fast.folder) << i;
  const std::string entry = "file 'file:" + EncoderPathForm(fast.movie) +
                            "'\nfile_packet_metadata quelmo=1\n";
  EXPECT_EQ(fast.batch_lists,
            (std::map<int, std::string>{
                {0, "ffconcat version 1.0\n" + entry +
                        "inpoint 120.000000\noutpoint 120.000001\n"
                        "duration 1499.999999\n" +
                        entry +
                        "inpoint 140.000000\noutpoint 140.000001\n"
                        "duration 1000.000000\n" +
                        entry + "inpoint 160.000000\noutpoint 160.000001\n"},
                {1, "ffconcat version 1.0\n" + entry +
                        "inpoint 140.000000\noutpoint 140.000001\n"
                        "duration 1499.999999\n" +
                        entry +
                        "inpoint 160.000000\noutpoint 160.000001\n"
                        "duration 1000.000000\n" +
                        entry + "inpoint 180.000000\noutpoint 180.000001\n"}}));
  EXPECT_EQ(fast.tiles_lists,
            (std::vector<std::string>{
                "ffconcat version 1.0\nfile 'file:s0.nut'\nfile "
                "'file:s1.nut'\n"}));
  EXPECT_EQ(fast.Tail(),
            (std::vector<std::string>{
                "...Generating thumbnail",
                "......Method: fast (seek per tile, 2 decoders)",
                "......Successfully generated thumbnail: " + fast.sheet}));
  EXPECT_EQ(fast.fake.files.Content(fast.sheet), fast.fast_picture);
  fast.ExpectOnlyTheSheetLeft();
}

// Whatever one batch does wrong, no tiling run starts (or its picture is
// not taken) and the sheet command runs as without the fast sheet; the log
// names the reason. The last batch may lack the frame after the last tile,
// as the single run may.
TEST(ProcessMovie, SeveralDecodersFallBackToTheSheetCommand) {
  struct Case {
    const char* name;
    std::function<void(FastRun&)> arrange;
    std::string reason;  // empty: the fast sheet is made
    bool tiled;          // the tiling run started
  };
  const std::vector<Case> cases = {
      {"the last batch without the frame after the last tile",
       [](FastRun& f) {
         f.batch_picks[1] = "frame:0 pts:0\nframe:1 pts:1500000\n";
       },
       "", true},
      {"a batch that ends with a status",
       [](FastRun& f) { f.batch_status[1] = 1; },
       "a decoder ended with status 1", false},
      {"a batch that takes other frames",
       [](FastRun& f) {
         f.batch_picks[0] =
             "frame:0 pts:0\nframe:1 pts:1500001\n"
             "frame:2 pts:2500000\n";
       },
       "a decoder did not take the planned frames", false},
      {"a batch without the neighbour its last tile needs",
       [](FastRun& f) {
         f.batch_picks[0] = "frame:0 pts:0\nframe:1 pts:1500000\n";
       },
       "a decoder did not take the planned frames", false},
      {"a batch without a print", [](FastRun& f) { f.batch_picks[1] = ""; },
       "a decoder did not take the planned frames", false},
      {"a tiling run without a sheet",
       [](FastRun& f) { f.fast_writes_sheet = false; },
       "the fast run made no sheet", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FastRun fast;
    fast.fake.system.cores = 2;
    fast.LargeFrames();
    c.arrange(fast);
    RunSettings settings = SettingsOf(3, 1, 120, 960);
    ASSERT_EQ(RunJob(fast.fake, fast.movie, settings), kExitDone);
    const std::vector<std::string> commands =
        fast.fake.processes.CommandLines();
    EXPECT_EQ(fast.tiles_lists.size(), c.tiled ? 1u : 0u);
    if (c.reason.empty()) {
      EXPECT_EQ(commands.size(), 5u);
      EXPECT_EQ(fast.Tail()[1],
                "......Method: fast (seek per tile, 2 decoders)");
      EXPECT_EQ(fast.fake.files.Content(fast.sheet), fast.fast_picture);
    } else {
      ASSERT_EQ(commands.size(), c.tiled ? 6u : 5u);
      EXPECT_EQ(commands.back(),
                SheetCommand(fast.fake.encoder, 120, fast.movie,
                             TileSizeOf(960, 1, 3), 3, 1, "s.jpg"));
      EXPECT_EQ(fast.fake.processes.starts.back().folder.path,
                TestPath("v/.quelmo-000002"));
      EXPECT_EQ(fast.Tail()[1],
                "......Method: standard (fast not possible: " + c.reason + ")");
      EXPECT_EQ(fast.fake.files.Content(fast.sheet), fast.fake.picture);
    }
    fast.ExpectOnlyTheSheetLeft();
    EXPECT_TRUE(fast.fake.processes.open_handles().empty());
  }
}

// The batches and the tiling run share the one limit of a sheet run: what
// the batches took is not given to the tiling run again.
TEST(ProcessMovie, SeveralDecodersKeepTheTimeLimitOfOneRun) {
  FastRun fast;
  fast.fake.system.cores = 2;
  fast.LargeFrames();
  fast.batch_seconds = 20;
  fast.tiling_hangs = true;
  const double start = fast.fake.processes.clock.Seconds();
  RunSettings settings = SettingsOf(3, 1, 120, 960);
  EXPECT_EQ(RunJob(fast.fake, fast.movie, settings), kExitSheetNotMade);
  // Twice 20 s in the batches, the 10 s left in the tiling run, which is
  // then stopped: no sheet command after it.
  EXPECT_DOUBLE_EQ(fast.fake.processes.clock.Seconds() - start,
                   double{kSheetTimeLimit});
  EXPECT_EQ(fast.fake.processes.kills.size(), 1u);
  EXPECT_EQ(fast.fake.processes.CommandLines().size(), 5u);
}

// A signal while the batches go on: no tiling run, no sheet command, and
// nothing of the run left behind.
TEST(ProcessMovie, AnInterruptionOfTheDecodersLeavesNothing) {
  FastRun fast;
  fast.fake.system.cores = 2;
  fast.LargeFrames();
  fast.interrupt_fast_run = 15;
  fast.batch_status = {{0, 137}, {1, 137}};
  RunSettings settings = SettingsOf(3, 1, 120, 960);
  EXPECT_EQ(RunJob(fast.fake, fast.movie, settings), 128 + 15);
  EXPECT_EQ(fast.fake.processes.CommandLines().size(), 4u);
  EXPECT_TRUE(fast.tiles_lists.empty());
  EXPECT_EQ(fast.fake.Messages()[fast.fake.Messages().size() - 2],
            "......ERROR - Interrupted by signal 15");
  EXPECT_TRUE(fast.fake.files.held_folders.empty());
  EXPECT_EQ(fast.fake.files.Below(TestPath("v")),
            (std::vector<std::string>{fast.movie}));
}

// One decoder where the batches would not give the single run's bytes or
// the cores do not allow more: a look asked for, frames of other than 8-bit
// 4:2:0, a sheet of another format, one core.
TEST(ProcessMovie, FastSheetKeepsOneDecoderWhereBatchesDoNotApply) {
  // Frames large enough for several decoders, of another pixel format.
  auto large = [](const char* codec, const char* format) {
    return std::string(
               "Input #0, matroska,webm, from 'x':\n  Duration: "
               "00:12:30.04, start: 0.000000, bitrate: 58 kb/s\n  "
               "Stream #0:0: Video: ") +
           codec + ", " + format + "(tv), 1920x1080, 5 fps\n";
  };
  struct Case {
    const char* name;
    std::function<void(FastRun&)> arrange;
    std::string method;
  };
  const std::vector<Case> cases = {
      {"a look", [](FastRun& f) { f.fake.run.look.keep_aspect = true; },
       "fast (seek per tile)"},
      {"10 bits",
       [&](FastRun& f) {
         f.fake.reports[f.movie] = large("hevc (Main 10)", "yuv420p10le");
       },
       "fast (seek per tile)"},
      {"4:2:2",
       [&](FastRun& f) {
         f.fake.reports[f.movie] = large("h264 (High 4:2:2)", "yuv422p");
       },
       "fast (seek per tile)"},
      {"PNG", [](FastRun& f) { f.fake.run.output.format = SheetFormat::kPng; },
       "fast (seek per tile)"},
      {"one core", [](FastRun& f) { f.fake.system.cores = 1; },
       "fast (seek per tile)"},
      {"small frames",
       [](FastRun& f) {
         f.fake.reports[f.movie] = EncoderReport(f.movie, "00:12:30.04");
       },
       "fast (seek per tile)"},
      {"one decoder asked for", [](FastRun& f) { f.fake.run.decoders = 1; },
       "fast (seek per tile)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FastRun fast;
    fast.fake.system.cores = 4;
    fast.LargeFrames();
    c.arrange(fast);
    RunSettings settings = SettingsOf(3, 1, 120, 960);
    ASSERT_EQ(RunJob(fast.fake, fast.movie, settings), kExitDone);
    EXPECT_EQ(fast.fake.processes.CommandLines().size(), 3u);
    EXPECT_TRUE(fast.batch_lists.empty());
    EXPECT_EQ(fast.lists.size(), 1u);
    EXPECT_EQ(fast.Tail()[1], "......Method: " + c.method);
  }
}

// --decoders: as many decoders as asked, however small the work, the cores
// shared out between them; never more than the entries or the cores.
TEST(ProcessMovie, FastSheetTakesTheDecodersAskedFor) {
  struct Case {
    int cores, asked, decoders;
    const char* threads;
  };
  for (const Case& c : std::vector<Case>{{4, 2, 2, "2"}, {2, 3, 2, "1"}}) {
    SCOPED_TRACE(c.asked);
    FastRun fast;
    fast.fake.system.cores = c.cores;
    fast.fake.run.decoders = c.asked;
    RunSettings settings = SettingsOf(3, 1, 120, 960);
    ASSERT_EQ(RunJob(fast.fake, fast.movie, settings), kExitDone);
    const std::vector<std::string> commands =
        fast.fake.processes.CommandLines();
    ASSERT_EQ(commands.size(), 3u + c.decoders);
    EXPECT_EQ(SplitCommandLine(commands[2])[2], c.threads);
    EXPECT_EQ(fast.Tail()[1], "......Method: fast (seek per tile, " +
                                  std::to_string(c.decoders) + " decoders)");
    EXPECT_EQ(fast.fake.files.Content(fast.sheet), fast.fast_picture);
  }
}

// The key-frame sheet is its own plan run through the same fast run: it
// reaches several decoders as well.
TEST(ProcessMovie, KeyFrameSheetGoesThroughSeveralDecodersToo) {
  FastRun fast;
  fast.fake.run.fast_sheet = false;
  fast.fake.run.key_frames = true;
  fast.fake.system.cores = 2;
  fast.LargeFrames();
  // Every frame of the plan is a key frame, reached by a seek to its time.
  fast.batch_picks[1] =
      "frame:0 pts:0\nframe:1 pts:1500000\nframe:2 pts:2500000\n";
  RunSettings settings = SettingsOf(3, 1, 120, 960);
  ASSERT_EQ(RunJob(fast.fake, fast.movie, settings), kExitDone);
  EXPECT_EQ(fast.fake.processes.CommandLines().size(), 5u);
  EXPECT_EQ(fast.Tail()[1],
            "......Method: key frames (0 of 3 tiles exact, 2 decoders)");
  EXPECT_EQ(fast.fake.files.Content(fast.sheet), fast.fast_picture);
  fast.ExpectOnlyTheSheetLeft();
}

// ------------------------------------------- FFmpeg inside the run's folder

// Every sheet run starts inside the run's own folder and is given the names
// of the files there as they stand, relative, in its arguments and in its
// lists: none through the folder's path, which a folder swapped for a link
// would lead elsewhere. The movie goes by its full path; the probe and the
// packet listing start in this program's own working folder.
TEST(ProcessMovie, EverySheetRunStartsInTheRunsFolderGivenOnlyNamesInIt) {
  struct Case {
    const char* name;
    std::function<void(FastRun&)> arrange;
    size_t in_folder;  // the runs started in the run's folder
  };
  const std::vector<Case> cases = {
      {"the sheet command with its print",
       [](FastRun& f) {
         f.fake.run.fast_sheet = false;
         f.fake.run.count_frames = true;
       },
       1},
      {"the fast sheet", [](FastRun&) {}, 1},
      {"the fast sheet through two decoders",
       [](FastRun& f) {
         f.fake.system.cores = 2;
         f.LargeFrames();
       },
       3},
      {"the key-frame sheet through two decoders",
       [](FastRun& f) {
         f.fake.run.fast_sheet = false;
         f.fake.run.key_frames = true;
         f.fake.system.cores = 2;
         f.LargeFrames();
         f.batch_picks[1] =
             "frame:0 pts:0\nframe:1 pts:1500000\nframe:2 pts:2500000\n";
       },
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FastRun fast;
    c.arrange(fast);
    RunSettings settings = SettingsOf(3, 1, 120, 960);
    ASSERT_EQ(RunJob(fast.fake, fast.movie, settings), kExitDone);
    size_t in_folder = 0;
    for (const StartRequest& start : fast.fake.processes.starts) {
      SCOPED_TRACE(start.command_line);
      if (start.output != kNoHandle) {
        EXPECT_FALSE(start.folder.set());
        continue;
      }
      ++in_folder;
      EXPECT_EQ(start.folder.path, fast.folder);
      const std::vector<std::string> arguments =
          SplitCommandLine(start.command_line);
      for (size_t i = 1; i < arguments.size(); ++i) {
        EXPECT_EQ(arguments[i].find(kPictureFolderPrefix), std::string::npos)
            << arguments[i];
        const bool movie =
            arguments[i - 1] == "-i" && arguments[i] == fast.movie;
        if (!movie && arguments[i - 1] != "-vf") {
          EXPECT_EQ(arguments[i].find(kPathSeparator), std::string::npos)
              << arguments[i];
        }
      }
    }
    EXPECT_EQ(in_folder, c.in_folder);
    std::vector<std::string> lists = fast.lists;
    lists.insert(lists.end(), fast.tiles_lists.begin(), fast.tiles_lists.end());
    for (const auto& [batch, list] : fast.batch_lists) lists.push_back(list);
    for (const std::string& list : lists)
      EXPECT_EQ(list.find(kPictureFolderPrefix), std::string::npos) << list;
    EXPECT_EQ(fast.fake.files.Content(fast.sheet),
              c.in_folder == 1 && !fast.fake.run.fast_sheet
                  ? fast.fake.picture
                  : fast.fast_picture);
    fast.ExpectOnlyTheSheetLeft();
  }
}

// A movie named relative to this program's working folder: the probe gets
// its path as it stands, the runs inside the run's folder the path joined
// to that working folder (from the run's folder it would lead elsewhere),
// in the command and in the fast sheet's list alike. A sheet that was not
// made is told as a command to run by hand from the same working folder:
// the movie's path as given, the sheet's own path, nothing of the run's
// folder, which is gone by then.
TEST(ProcessMovie,
     ARelativeMovieReachesTheRunsInsideTheRunsFolderByItsFullPath) {
  const std::string relative = std::string("v") + kPathSeparator + "a b.mkv";
  const std::string work = TestPath("work");
  const std::string full = work + kPathSeparator + relative;
  const std::string sheet = std::string("v") + kPathSeparator + "a b_s.jpg";
  for (const bool fast_asked : {false, true}) {
    SCOPED_TRACE(fast_asked);
    FastRun fast;
    fast.fake.run.fast_sheet = fast_asked;
    fast.fake.files.working_folder = work;
    fast.movie = relative;
    fast.sheet = sheet;
    fast.folder = std::string("v") + kPathSeparator + ".quelmo-000001";
    fast.list = fast.folder + kPathSeparator + "s.ffconcat";
    fast.fake.AddMovie(relative, "00:12:30.04");
    fast.fake.reports[relative] = fast.fake.reports[TestPath("v/a b.mkv")];
    RunSettings settings = SettingsOf(3, 1, 120, 960);
    ASSERT_EQ(RunJob(fast.fake, relative, settings), kExitDone);
    const std::vector<StartRequest>& starts = fast.fake.processes.starts;
    ASSERT_EQ(starts.size(), fast_asked ? 3u : 2u);
    EXPECT_EQ(SplitCommandLine(starts[0].command_line).back(), relative);
    if (fast_asked) {
      ASSERT_EQ(fast.lists.size(), 1u);
      EXPECT_NE(
          fast.lists[0].find("file 'file:" + EncoderPathForm(full) + "'\n"),
          std::string::npos)
          << fast.lists[0];
    } else {
      EXPECT_EQ(starts[1].command_line,
                SheetCommand(fast.fake.encoder, 120, full,
                             TileSizeOf(960, 1, 3), 3, 1, "s.jpg"));
    }
    EXPECT_EQ(fast.fake.files.Content(sheet),
              fast_asked ? fast.fast_picture : fast.fake.picture);
  }

  FakeRun fake;
  fake.files.working_folder = work;
  fake.AddMovie(relative, "00:12:30.04");
  fake.no_sheet.insert(full);
  RunSettings settings = FourByThree();
  ASSERT_EQ(RunJob(fake, relative, settings), kExitSheetNotMade);
  const std::string by_hand = CommandToRunByHand(SheetCommand(
      fake.encoder, 120, relative, TileSizeOf(1270, 3, 4), 4, 3, sheet));
  EXPECT_NE(fake.system.error.find("run by hand:\n  " + by_hand + "\n"),
            std::string::npos)
      << fake.system.error;
  EXPECT_EQ(fake.system.error.find(kPictureFolderPrefix), std::string::npos);
}

// FFmpeg's picture writer takes 1,023 bytes of a name: a picture whose
// path would be longer than that is not asked for, and the run ends without
// a sheet (the picture is given by its name, in the folder the run starts
// in).

// FFmpeg's picture writer takes 1,023 bytes of a name: a picture path
// longer than that is not asked for, and the run ends without a sheet.
// A picture whose read rights cannot be narrowed to the movie's does not
// become the sheet: an earlier one stays, and the run ends as for a sheet
// not written.
TEST(ProcessMovie, APictureThatCannotBeNarrowedIsNoSheet) {
  const std::string movie = TestPath("v/a.avi");
  const std::string sheet = TestPath("v/a_s.jpg");
  FakeRun fake;
  fake.AddMovie(movie, "00:12:30.04");
  fake.files.AddFile(sheet, "earlier");
  fake.files.failing_narrowings.insert(movie);
  RunSettings settings = FourByThree();

  EXPECT_EQ(RunJob(fake, movie, settings), kExitSheetNotMade);

  EXPECT_EQ(fake.files.Content(sheet), "earlier");
  EXPECT_EQ(fake.files.Below(TestPath("v")),
            (std::vector<std::string>{movie, sheet}));
  const std::vector<std::string> messages = fake.Messages();
  EXPECT_NE(
      std::find(messages.begin(), messages.end(),
                "......ERROR - Failed to generate the thumbnail: " + sheet),
      messages.end());
}

// A report of FFmpeg 5.1 with libzimg, its video stream as given.
std::string ReportWithVideo(const std::string& movie,
                            const std::string& video) {
  return "ffmpeg version 5.1.9-0+deb12u1\n"
         "  configuration: --prefix=/usr --enable-libzimg\n"
         "Input #0, matroska,webm, from '" +
         movie +
         "':\n"
         "  Duration: 00:12:30.04, start: 0.000000, bitrate: 58 kb/s\n"
         "  Stream #0:0: Video: " +
         video + "\nAt least one output file must be specified\n";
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

TEST(ProcessMovie, APicturePathLongerThanFFmpegTakesIsNotAskedFor) {
  // The picture is <folder><separator>.quelmo-XXXXXX<separator>s.jpg.
  for (size_t folder_size : {size_t{1002}, size_t{1003}}) {
    SCOPED_TRACE(folder_size);
    FakeRun fake;
    std::string folder = TestPath("v");
    folder +=
        kPathSeparator + std::string(folder_size - folder.size() - 1, 'd');
    ASSERT_EQ(folder.size(), folder_size);
    const std::string movie = folder + kPathSeparator + "a.avi";
    fake.AddMovie(movie, "00:12:30.04");
    RunSettings settings = FourByThree();
    const bool fits = folder_size + 21 <= 1023;

    EXPECT_EQ(RunJob(fake, movie, settings),
              fits ? kExitDone : kExitSheetNotMade);
    ASSERT_EQ(fake.processes.starts.size(), fits ? 2u : 1u);
    if (fits) {
      std::vector<std::string> arguments =
          SplitCommandLine(fake.SheetCommands()[0]);
      EXPECT_EQ(arguments.back(), "s.jpg");
      EXPECT_EQ(
          (fake.processes.starts[1].folder.path + kPathSeparator + "s.jpg")
              .size(),
          1023u);
    } else {
      EXPECT_EQ(fake.Messages().end()[-2],
                "......ERROR - Failed to generate the thumbnail: " + folder +
                    kPathSeparator + "a_s.jpg");
    }
  }
}

// A "%" in the movie's folder never reaches the picture's name, which is
// given inside the folder the run starts in: FFmpeg reads no frame-number
// pattern into it and writes the one picture under that name.
TEST(ProcessMovie, APercentSignInTheFolderKeepsThePictureItsName) {
  FakeRun fake;
  const std::string movie = TestPath("v/100%d/a.avi");
  fake.AddMovie(movie, "00:12:30.04");
  RunSettings settings = FourByThree();

  EXPECT_EQ(RunJob(fake, movie, settings), kExitDone);
  ASSERT_EQ(fake.SheetCommands().size(), 1u);
  std::vector<std::string> arguments =
      SplitCommandLine(fake.SheetCommands()[0]);
  EXPECT_EQ(std::vector<std::string>(arguments.end() - 3, arguments.end()),
            (std::vector<std::string>{"0", "-an", "s.jpg"}));
  EXPECT_EQ(fake.processes.starts[1].folder.path,
            TestPath("v/100%d/.quelmo-000001"));
  EXPECT_TRUE(fake.files.HasFile(TestPath("v/100%d/a_s.jpg")));
}

}  // namespace
}  // namespace quelmo
