// The movie job over fakes of the platform and a scripted encoder.
#include "job/process_movie.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "diag/write_log.h"
#include "fake_run.h"
#include "job/fast_sheet.h"
#include "job/movie_rules.h"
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
                "-an \"D:\\Films\\My Film_s.jpg\"")
          : std::string(
                "\"/opt/quel mo/ffmpeg\" -ss 120 -i \"/films/My Film.mkv\" -vf "
                "\"select=isnan(prev_selected_t)+gte(t-prev_selected_t\\,20),"
                "yadif=0:-1:0,scale=318:240,setsar=1:1,tile=4x3\" -vframes 1 "
                "-vsync 0 "
                "-an \"/films/My Film_s.jpg\"");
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
  EXPECT_TRUE(fake.files.HasFile(sheet));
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
};

TEST(ProcessMovie, EveryFatalEndLogsItsLineAndTheBannerAndStops) {
  const std::string movie = TestPath("v/Holiday.2009.avi");
  const std::string sheet = TestPath("v/Holiday.2009_s.jpg");
  const std::vector<FatalCase> cases = {
      {"movie missing",
       [&](FakeRun& f, RunSettings&) { f.files.Remove(movie); },
       {"Movie file (with path): " + movie, "...ERROR - Movie not found!!"},
       kExitMovieMissing,
       0},
      {"movie test unanswered",
       [&](FakeRun& f, RunSettings&) { f.files.failing_tests.insert(movie); },
       {"Movie file (with path): " + movie, "...ERROR - Movie not found!!"},
       kExitMovieMissing,
       0},
      {"rows 0",
       [](FakeRun&, RunSettings& s) { s.rows = 0; },
       {"...Movie filename without extension: Holiday.2009",
        "...ERROR - Invalid commandline!!"},
       kExitInvalidCommandLine,
       0},
      {"columns 0",
       [](FakeRun&, RunSettings& s) { s.columns = 0; },
       {"...Movie filename without extension: Holiday.2009",
        "...ERROR - Invalid commandline!!"},
       kExitInvalidCommandLine,
       0},
      {"59 seconds",
       [&](FakeRun& f, RunSettings&) {
         f.reports[movie] = EncoderReport(movie, "00:00:59.99");
       },
       {"...Calculating length of movie (seconds)",
        "...ERROR - Movie length is too short: 59"},
       kExitMovieTooShort,
       1},
      {"duration N/A",
       [&](FakeRun& f, RunSettings&) {
         f.reports[movie] = EncoderReport(movie, "N/A");
       },
       {"...ERROR - Movie length is too short: 0"},
       kExitMovieTooShort,
       1},
      {"report without the marker",
       [&](FakeRun& f, RunSettings&) {
         f.reports[movie] =
             "ffmpeg version 5.1.6\n" + movie + ": Invalid data\n";
       },
       {"...ERROR - Movie length is too short: 0"},
       kExitMovieTooShort,
       1},
      {"sheet not written",
       [&](FakeRun& f, RunSettings&) { f.no_sheet.insert(movie); },
       {"...Generating thumbnail",
        "......ERROR - Failed to generate the thumbnail: " + sheet},
       kExitSheetNotMade,
       2},
      {"result test unanswered",
       [&](FakeRun& f, RunSettings&) { f.files.failing_tests.insert(sheet); },
       {"...Generating thumbnail",
        "......ERROR - Failed to generate the thumbnail: " + sheet},
       kExitSheetNotMade,
       2},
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
  }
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

TEST(ProcessMovie, NegativeCountsReachTheCommandUnchanged) {
  FakeRun fake;
  const std::string movie = TestPath("v/a.avi");
  fake.AddMovie(movie, "00:12:30.04");
  RunSettings settings = FourByThree();
  settings.rows = -3;
  settings.columns = -4;

  EXPECT_EQ(RunJob(fake, movie, settings), kExitDone);
  ASSERT_EQ(fake.SheetCommands().size(), 1u);
  EXPECT_NE(fake.SheetCommands()[0].find(
                " -ss 120 -i " + QuoteArgument(movie) +
                " -vf \"select=isnan("
                "prev_selected_t)+gte(t-prev_selected_t\\,20),yadif=0:-1:0,"
                "scale=-318:-240,setsar=1:1,tile=-4x-3\" "),
            std::string::npos);
}

TEST(ProcessMovie, OnlyTheSheetsExistenceDecides) {
  const std::string movie = TestPath("v/a.avi");
  const std::string sheet = TestPath("v/a_s.jpg");
  struct Case {
    const char* name;
    bool hangs;
    bool writes;
    bool earlier_sheet;
    ExitStatus status;
  };
  const Case cases[] = {
      {"killed at the limit, nothing written", true, false, false,
       kExitSheetNotMade},
      {"killed at the limit after writing", true, true, false, kExitDone},
      {"nothing written, an earlier sheet there", false, false, true,
       kExitDone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRun fake;
    fake.AddMovie(movie, "00:12:30.04");
    if (!c.writes) fake.no_sheet.insert(movie);
    if (c.earlier_sheet) fake.files.AddFile(sheet);
    fake.sheet_run_hangs = c.hangs;
    fake.ScriptEncoder();
    const double start = fake.processes.monotonic_seconds;
    RunSettings settings = FourByThree();

    EXPECT_EQ(RunJob(fake, movie, settings), c.status);

    EXPECT_EQ(fake.processes.starts.size(), 2u);
    if (c.hangs) {
      EXPECT_EQ(fake.processes.kills.size(), 1u);
      EXPECT_DOUBLE_EQ(fake.processes.monotonic_seconds - start, 50.0);
    } else {
      EXPECT_TRUE(fake.processes.kills.empty());
    }
    EXPECT_TRUE(fake.processes.open_handles().empty());
  }
}

// ------------------------------------------------------------ fast sheet

// The listing of a 1-fps movie after "-ss 120": a key frame every 10 s,
// frames up to 70 s after the seek.
std::string OneFrameASecondListing() {
  std::string text = "#tb 0: 1/1000\n";
  for (int s = 0; s <= 70; ++s)
    text += "0, " + std::to_string(s * 1000) + ", " +
            std::to_string(s * 1000) + ", 1000, 99, 0x0" +
            (s % 10 == 0 ? "" : ", F=0x0") + "\n";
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

// A run asking for the fast sheet, whose encoder lists packets, and whose
// fast run writes the sheet and the print it is given (picks); lists holds
// each frame list as the fast run found it.
struct FastRun {
  FakeRun fake;
  std::string listing = OneFrameASecondListing();
  std::string picks = kRightPicks;
  bool fast_writes_sheet = true;
  std::vector<std::string> lists;
  std::string movie = TestPath("v/a b.mkv");
  std::string sheet = TestPath("v/a b_s.jpg");

  explicit FastRun(bool hangs = false) {
    fake.run.fast_sheet = true;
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
      if (request.command_line.find(" -f concat ") != std::string::npos) {
        lists.push_back(fake.files.Content(sheet + ".ffconcat"));
        if (!picks.empty()) fake.files.AddFile(sheet + ".picks", picks);
        if (fast_writes_sheet) fake.files.AddFile(arguments.back());
      } else {
        fake.files.AddFile(arguments.back());
      }
    };
    program.hangs = hangs;
    fake.processes.AddProgram(fake.encoder, program);
  }

  std::vector<std::string> Tail() const {
    std::vector<std::string> messages = fake.Messages();
    return std::vector<std::string>(messages.end() - 3, messages.end());
  }
};

TEST(ProcessMovie, FastSheetReachesEachFrameByASeekOfItsOwn) {
  FastRun fast;
  RunSettings settings = SettingsOf(3, 1, 120, 960);
  ASSERT_EQ(RunJob(fast.fake, fast.movie, settings), kExitDone);

  const std::string ff = QuoteArgument(fast.fake.encoder);
  const std::string list = EncoderPathForm(fast.sheet + ".ffconcat");
  const std::string picks = EncoderPathForm(fast.sheet + ".picks");
  std::string escaped;  // the print's file in the filter, escaped twice
  for (char c : picks) {
    if (c == ':') escaped += "\\\\\\";
    escaped += c;
  }
  EXPECT_EQ(fast.fake.processes.CommandLines(),
            (std::vector<std::string>{
                ff + " -i " + QuoteArgument(fast.movie),
                ff + " -v error -ss 120 -i " + QuoteArgument(fast.movie) +
                    " -map 0:v:0 -c copy -t 110 -f framecrc -",
                ff + " -copyts -f concat -safe 0 -i " + QuoteArgument(list) +
                    " -vf \"select=if(gte(pts\\,ld(0))\\,st(0\\,(floor(pts/"
                    "1000000)+1)*1000000+500000)),metadata=mode=add:key=quelmo:"
                    "value=1,metadata=mode=print:file=" +
                    escaped +
                    ",yadif=0:-1:0,scale=320:544,setsar=1:1,tile=3x1\" "
                    "-vframes 1 -vsync 0 -an " +
                    QuoteArgument(fast.sheet)}));
  EXPECT_EQ(fast.lists,
            (std::vector<std::string>{"ffconcat version 1.0\n"
                                      "file './a b.mkv'\n"
                                      "file_packet_metadata quelmo=1\n"
                                      "inpoint 120.000000\n"
                                      "outpoint 120.000001\n"
                                      "duration 1499.500498\n"
                                      "file './a b.mkv'\n"
                                      "file_packet_metadata quelmo=1\n"
                                      "inpoint 139.500499\n"
                                      "outpoint 140.000001\n"
                                      "duration 1000.000000\n"
                                      "file './a b.mkv'\n"
                                      "file_packet_metadata quelmo=1\n"
                                      "inpoint 159.500499\n"
                                      "outpoint 160.000001\n"
                                      "duration 1000.000000\n"
                                      "file './a b.mkv'\n"
                                      "file_packet_metadata quelmo=1\n"
                                      "inpoint 179.500499\n"
                                      "outpoint 180.000001\n"}));
  EXPECT_EQ(fast.Tail(),
            (std::vector<std::string>{
                "...Generating thumbnail", "......Method: fast (seek per tile)",
                "......Successfully generated thumbnail: " + fast.sheet}));
  // Nothing but the sheet is left beside the movie.
  EXPECT_TRUE(fast.fake.files.HasFile(fast.sheet));
  EXPECT_FALSE(fast.fake.files.HasFile(fast.sheet + ".ffconcat"));
  EXPECT_FALSE(fast.fake.files.HasFile(fast.sheet + ".picks"));
}

// Wherever the fast way is not possible or its check fails, the sheet
// command runs exactly as without it, and the log names the reason.
TEST(ProcessMovie, FastSheetFallsBackToTheSheetCommand) {
  struct Case {
    const char* name;
    std::function<void(FastRun&)> arrange;
    std::string reason;
    size_t runs;  // encoder starts in all
  };
  const std::vector<Case> cases = {
      {"raw stream",
       [](FastRun& f) {
         f.fake.reports[f.movie] =
             "Input #0, h264, from 'x':\n  Duration: 00:12:30.04, bitrate: "
             "N/A\n"
             "  Stream #0:0: Video: h264\n";
       },
       "container 'h264' is not sought by an index", 2},
      {"an earlier sheet",
       [](FastRun& f) { f.fake.files.AddFile(f.sheet, "old"); },
       "the sheet exists already", 2},
      {"no packets listed", [](FastRun& f) { f.listing = ""; },
       "no packet listing", 3},
      {"a stale frame list that cannot go",
       [](FastRun& f) {
         f.fake.files.AddFile(f.sheet + ".ffconcat");
         f.fake.files.failing_removes.insert(f.sheet + ".ffconcat");
       },
       "the frame list cannot be written", 3},
      {"other frames taken",
       [](FastRun& f) {
         f.picks =
             "frame:0 pts:0 pts_time:0\nframe:1 pts:1500001 pts_time:1\n"
             "frame:2 pts:2500000 pts_time:2\n";
       },
       "the fast run did not take the planned frames", 4},
      {"no print", [](FastRun& f) { f.picks = ""; },
       "the fast run did not take the planned frames", 4},
      {"no sheet", [](FastRun& f) { f.fast_writes_sheet = false; },
       "the fast run made no sheet", 4},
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
                           TileSizeOf(960, 1, 3), 3, 1, fast.sheet));
    EXPECT_EQ(fast.Tail(),
              (std::vector<std::string>{
                  "...Generating thumbnail",
                  "......Method: specified (fast not possible: " + c.reason +
                      ")",
                  "......Successfully generated thumbnail: " + fast.sheet}));
    // The fast run's sheet went before the sheet command ran, so this is
    // the sheet command's.
    if (c.runs == 4) EXPECT_EQ(fast.fake.files.Content(fast.sheet), "");
    EXPECT_FALSE(fast.fake.files.HasFile(fast.sheet + ".picks"));
  }
}

// The fast run has the sheet run's limit, and the sheet command after it
// a whole limit of its own.
TEST(ProcessMovie, FastSheetKeepsTheTimeLimit) {
  FastRun fast(/*hangs=*/true);
  fast.fast_writes_sheet = false;
  const double start = fast.fake.processes.monotonic_seconds;
  RunSettings settings = SettingsOf(3, 1, 120, 960);
  EXPECT_EQ(RunJob(fast.fake, fast.movie, settings), kExitDone);
  EXPECT_EQ(fast.fake.processes.kills.size(), 2u);
  EXPECT_DOUBLE_EQ(fast.fake.processes.monotonic_seconds - start, 100.0);
  EXPECT_EQ(fast.Tail()[1],
            "......Method: specified (fast not possible: the fast run did not "
            "end in time)");
  EXPECT_TRUE(fast.fake.processes.open_handles().empty());
}

}  // namespace
}  // namespace quelmo
