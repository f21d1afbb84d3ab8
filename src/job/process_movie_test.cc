// The movie job from its start to its end, over fakes of the platform and a
// scripted encoder: the example run, every fatal end, the prefix of a walk.
#include "job/process_movie.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "diag/write_log.h"
#include "fake_run.h"
#include "movie_job_support.h"

namespace quelmo {
namespace {

// Runs the job on the path where nothing fails and compares whole results: each log line with its
// stamp, both command lines, how each program was started, and what is left on the disk. A change
// to the wording of the log or to an encoder option has to be repeated here.
TEST(ProcessMovie, MakesTheSheetOfTheFourByThreeExample) {
  // Both the program's folder and the movie's name hold a space, so the expected command lines
  // hold only if each path is quoted. kWindows picks the form of the paths, and the Windows form
  // has .exe on the encoder.
  FakeRun fake(kWindows ? "C:\\Program Files\\quelmo" : "/opt/quel mo");
  const std::string movie = kWindows ? std::string("D:\\Films\\My Film.mkv")
                                     : std::string("/films/My Film.mkv");
  const std::string probe =
      kWindows
          ? std::string(
                "\"C:\\Program Files\\quelmo\\ffmpeg.exe\" -i \"D:\\Films\\My "
                "Film.mkv\"")
          : std::string("\"/opt/quel mo/ffmpeg\" -i \"/films/My Film.mkv\"");
  // The select filter takes the first frame, where prev_selected_t is still NaN, and then the next
  // frame at least 20 s after the last one taken. Twelve frames of 318x240 fill the 4x3 tile, and
  // -vframes 1 ends the run after that one picture. The C++ "\\," is a single backslash and comma
  // in the argument, which keeps the comma from ending the filter. The output "s.jpg" is a
  // relative name, so the folder the run starts in decides where the picture lands.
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
  // 12 minutes 30 seconds are 12 * 60 + 30 = 750 s, the length the log must give; the .04 is
  // dropped.
  fake.AddMovie(movie, "00:12:30.04");
  // A named variable is needed, because the job takes the settings by reference and may change
  // begin; the value is checked again after the run.
  RunSettings settings = FourByThree();

  EXPECT_EQ(RunJob(fake, movie, settings), kExitDone);

  const std::string t = kLogStamp;
  // The lists are compared whole, so an extra line fails the test as well as a missing one. The
  // finish banner is not among the lines: a sheet that was made does not end the run.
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
  // The order counts too: the probe comes first, because the length it reports is tested before a
  // sheet is made.
  EXPECT_EQ(fake.processes.CommandLines(),
            (std::vector<std::string>{probe, sheet_run}));
  // ASSERT rather than EXPECT, since the lines below index starts[0] and starts[1], which must not
  // be read when fewer programs were started.
  ASSERT_EQ(fake.processes.starts.size(), 2u);
  // The probe is captured; the sheet run is started hidden, not captured.
  EXPECT_NE(fake.processes.starts[0].output, kNoHandle);
  EXPECT_EQ(fake.processes.starts[1].output, kNoHandle);
  // On Windows a show value of 0 is SW_HIDE, so no console window appears while the sheet is made.
  EXPECT_EQ(fake.processes.starts[1].show_window, 0);
  EXPECT_EQ(fake.processes.starts[1].program, fake.encoder);
  // The probe starts in this program's working folder, the sheet run in
  // the picture's own folder beside the movie, which it writes into.
  EXPECT_FALSE(fake.processes.starts[0].folder.set());
  // The number in the folder's name is the one the fake file system gives to the first folder made
  // in a run; the table of fatal ends relies on the same name.
  EXPECT_EQ(fake.processes.starts[1].folder.path,
            folder + kPathSeparator + ".quelmo-000001");
  // The picture took the sheet's name; its folder is gone.
  EXPECT_EQ(fake.files.Content(sheet), fake.picture);
  // Listing everything below the folder shows that the temporary folder went as well as the
  // picture in it: exactly the movie and its sheet remain.
  EXPECT_EQ(fake.files.Below(folder), (std::vector<std::string>{movie, sheet}));
  // At 750 s the movie is long enough for the begin of 120 s to stand, which agrees with the -ss
  // 120 of the sheet run.
  EXPECT_EQ(settings.begin, 120);
  EXPECT_TRUE(fake.processes.kills.empty());
  EXPECT_TRUE(fake.processes.open_handles().empty());
  EXPECT_TRUE(fake.system.messages.empty());
}

// One row of the table of fatal ends. The rows are written as brace lists without field names, so
// the order of the fields here must match the order of the values in every row.
struct FatalCase {
  const char* name;
  // Changes a run that would otherwise succeed, so that a row needs to state only what differs. It
  // gets the fake and the settings by reference, just before the job starts.
  std::function<void(FakeRun&, RunSettings&)> setup;
  // Compared with the end of the log only, so a row may give one line or several.
  std::vector<std::string> last_lines;  // before the finish banner
  ExitStatus status;
  // Shows how far the job came: 0 when it ended before the probe, 1 when it ended between the
  // probe and the sheet run, 2 when the sheet run was started and its result was refused.
  size_t starts;  // programs the job started
  // What standard error is told: its first line, exactly.
  std::string reason;
};

// Runs every row through the same checks: exit status, end of the log, number of programs started,
// closed handles, no leftovers beside the movie, and the first line on standard error.
TEST(ProcessMovie, EveryFatalEndLogsItsLineAndTheBannerAndStops) {
  // The stem has a dot of its own, so cutting at the first dot would fail: only .avi goes, and the
  // sheet is Holiday.2009_s.jpg.
  const std::string movie = TestPath("v/Holiday.2009.avi");
  const std::string sheet = TestPath("v/Holiday.2009_s.jpg");
  // Where the encoder's picture lies before it takes the sheet's name. One row makes the size test
  // of exactly this path fail, so it must match the name the fake gives to its first folder.
  const std::string picture = TestPath("v/.quelmo-000001/s.jpg");
  // The lambdas capture the paths above by reference, so those must be declared before the table
  // and outlive it. The expected sizes also pin the rounding of halves to the even number: width 2
  // over 4 columns is 0.5 and gives 0, while -1270 over 4 is -317.5 and gives -318.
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
         // 100 / 201 is just under 0.5 and rounds to 0. The height of 19 is usable, so this row
         // shows that one side of 0 is enough to refuse the sheet.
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
         // The reverse of the row above: a single column keeps the full width of 100, but 200 rows
         // leave each frame less than half a pixel of height.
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
         // Four columns give tiles 4000 wide, and 900x1600 makes them 4000 * 1600 / 900 = 7111
         // high, so three rows are 21333. Both sides are below 65500; it is the product 16128 *
         // 21461, about 346 million, that passes the limit.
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
         // One hundredth short of a minute: the fraction is cut, not rounded, or the length would
         // be 60 and the movie accepted.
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
         // The log line and the exit status are the same as for a movie shorter than a second;
         // only the reason on standard error tells an unreadable length from a real 0.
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
         // A status other than 0 is named in brackets in the reason, which the rows without such a
         // status do not have.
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
  // Each row gets its own fake and settings, so nothing a setup changes reaches the next row.
  for (const FatalCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRun fake;
    fake.AddMovie(movie, "00:12:30.04");
    RunSettings settings = FourByThree();
    // Must come after AddMovie and FourByThree: the setups remove the movie, replace its report or
    // overwrite single settings, and would be undone or have nothing to act on if run earlier.
    c.setup(fake, settings);

    EXPECT_EQ(RunJob(fake, movie, settings), c.status);

    std::vector<std::string> messages = fake.Messages();
    std::vector<std::string> expected_tail =
        Join(c.last_lines, {kFinishBanner});
    // Guards the subtraction below: with fewer messages than expected lines, messages.end() - size
    // would point before the start of the vector.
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
    // Only the first line is compared, because for a sheet that was not written more text follows
    // the reason. Without a line break, find gives npos and substr returns the whole text.
    EXPECT_EQ(error.substr(0, error.find('\n')), c.reason);
  }
}

// The prefix is put before the dots a line already has, so "...Calculating" becomes
// "......Calculating". The whole log is compared, which also shows that the banner stays bare.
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

// One fake serves two runs, a fatal one and a successful one, so the checks at the end cover both.
TEST(ProcessMovie, WithDebugModeOffWritesNoLogButStillEnds) {
  FakeRun fake;
  fake.run.debug_mode = false;
  const std::string movie = TestPath("v/a.avi");
  RunSettings settings = FourByThree();

  // The movie has not been added yet, so the job ends at the movie test and starts no program.
  EXPECT_EQ(RunJob(fake, movie, settings), kExitMovieMissing);

  fake.AddMovie(movie, "00:12:30.04");
  EXPECT_EQ(RunJob(fake, movie, settings), kExitDone);
  EXPECT_FALSE(fake.files.HasFile(LogFilePath(fake.run.base_path)));
  // Both starts, the probe and the sheet run, belong to the second run; the job does its full work
  // without a log.
  EXPECT_EQ(fake.processes.starts.size(), 2u);
}

}  // namespace
}  // namespace quelmo
