// RunMain over fakes of the platform, from a host's argument text: the run
// from start to end, the start-up checks in order, --help and --version,
// and the choice between one movie and a folder tree.
#include "run/run_main.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_file_system.h"
#include "fake_system_api.h"
#include "run/help_text.h"
#include "run_main_fixture.h"
#include "state/fatal_end.h"

namespace quelmo {
namespace {

TEST_F(RunMainTest, OneMovieFromStartToEnd) {
  DebugOn();
  std::string movie = kMovies + kSep + "My Film.mkv";
  files.AddFile(movie);
  EXPECT_EQ(Run("-c 4 -r 3 -B 120 -w 1270 \"" + movie + "\""), kExitDone);
  EXPECT_EQ(jobs_called, std::vector<std::string>{
                             "movie " + movie + " prefix='' r3 c4 b120 w1270"});
  EXPECT_EQ(seen_run.base_path, kBase);
  EXPECT_TRUE(seen_run.debug_mode);
  // The order matters as much as the words: the banner comes before any check of the text, the
  // options line after the encoder test, and the settings before the batch line.
  EXPECT_EQ(Log(), (std::vector<std::string>{
                       kStart,
                       "Commandline options: -c 4 -r 3 -B 120 -w 1270 \"" +
                           movie + "\"",
                       "Beginning position: 120", "Number of rows: 3",
                       "Number of columns: 4", "Thumbnail width: 1270",
                       "Batch mode: No", kFinishBanner}));
}

// The raw text a host writes (the only reader on Windows): a long option
// changes no line of the log but the options line and no setting; the
// known ones reach the walk. An unknown one is refused, as from a shell.
TEST_F(RunMainTest, LongOptionsInTheTextChangeNothingButTheirOwn) {
  DebugOn();
  const std::string folder = "\"" + kMovies + kSep + "\"";
  struct Case {
    std::string options;
    LibraryOptions library;
  } cases[] = {
      {"", {}},
      {"--jobs 4 --keep-going --skip-existing ", {4, true, true, false, {}}},
  };
  std::vector<std::string> plain_log;
  std::vector<std::string> plain_jobs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    files.Remove(kBase + kSep + "quelmo_replacement.log");
    jobs_called.clear();
    const std::string text = c.options + "-c 4 -r 3 -B 120 " + folder;
    EXPECT_EQ(Run(text), kExitDone);
    std::vector<std::string> log = Log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[1], "Commandline options: " + text);
    log[1].clear();
    if (c.options.empty()) {
      plain_log = log;
      plain_jobs = jobs_called;
    }
    EXPECT_EQ(log, plain_log);
    EXPECT_EQ(jobs_called, plain_jobs);
    EXPECT_EQ(seen_run.library.jobs, c.library.jobs);
    EXPECT_EQ(seen_run.library.keep_going, c.library.keep_going);
    EXPECT_EQ(seen_run.library.skip_existing, c.library.skip_existing);
  }
  // An unknown option, and a value outside its option's range, end the run
  // before anything runs.
  for (const char* refused : {"--frobnicate ", "--jobs x ", "--jobs 65 "}) {
    SCOPED_TRACE(refused);
    files.Remove(kBase + kSep + "quelmo_replacement.log");
    jobs_called.clear();
    EXPECT_EQ(Run(refused + std::string("-c 4 -r 3 -B 120 ") + folder),
              kExitInvalidCommandLine);
    EXPECT_EQ(Log(), (std::vector<std::string>{
                         plain_log[0], "...ERROR - Invalid commandline!!",
                         kFinishBanner}));
    EXPECT_TRUE(jobs_called.empty());
  }
}

TEST_F(RunMainTest, ArgumentListFromAShellGivesTheSameRun) {
  std::string movie = kMovies + kSep + "My Film.mkv";
  system.arguments.is_text = false;
  // The list carries no quotes, and the path with its blank is one element. The -7 has to be read
  // as the value of -B, not as another option, hence b-7 in the expected call.
  system.arguments.list = {"-c", "4", "-r", "3", "-B", "-7", movie};
  EXPECT_EQ(RunMain(env, jobs), kExitDone);
  EXPECT_EQ(jobs_called, std::vector<std::string>{
                             "movie " + movie + " prefix='' r3 c4 b-7 w1270"});
}

// Each row stops at a different point, and the log shows how far it got: an options line means
// that both the blank test and the encoder test were passed. The last row has five pieces, enough
// for the count of four, and fails only because no double quote is found.
TEST_F(RunMainTest, StartUpChecksEndTheRunInOrder) {
  struct Case {
    std::string text;
    bool encoder;
    int status;
    std::vector<std::string> log;
  } cases[] = {
      {"", true, kExitInvalidCommandLine, {kStart, kInvalid, kFinishBanner}},
      // No blank is tested before the encoder.
      {"\"x\"",
       false,
       kExitInvalidCommandLine,
       {kStart, kInvalid, kFinishBanner}},
      {"-c 4 \"x\"",
       false,
       kExitEncoderMissing,
       {kStart,
        "...ERROR - Failed to find ffmpeg.exe in the current directory!!",
        kFinishBanner}},
      // Three pieces: the options line, then the end.
      {"-c 4 \"x.avi\"",
       true,
       kExitInvalidCommandLine,
       {kStart, "Commandline options: -c 4 \"x.avi\"", kInvalid,
        kFinishBanner}},
      {"-c 4 -r 3 x.avi",
       true,
       kExitInvalidCommandLine,
       {kStart, "Commandline options: -c 4 -r 3 x.avi", kInvalid,
        kFinishBanner}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    files.Remove(kBase + kSep + "quelmo_replacement.log");
    // Set in both directions, because the fake files carry over from one case to the next.
    if (c.encoder)
      files.AddFile(kBase + kSep + kEncoderName);
    else
      files.Remove(kBase + kSep + kEncoderName);
    DebugOn();
    EXPECT_EQ(Run(c.text), c.status);
    EXPECT_EQ(Log(), c.log);
    EXPECT_TRUE(jobs_called.empty());
  }
}

// The Windows program is handed one text: --help, -h or --version as the
// whole of it (blanks around it aside) is answered as from a shell's list
// and never reaches the run; within a host's text it is no option.
TEST_F(RunMainTest, HelpOrVersionAsTheWholeTextIsAnswered) {
  DebugOn();
  const std::string version = "quelmo 1.0.48\n";
  struct Case {
    std::string text;
    const std::string& output;
  } cases[] = {
      {"--help", HelpText()},     {"-h", HelpText()},
      {" --help\t ", HelpText()}, {"--version", version},
      {"--version ", version},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    system.output.clear();
    system.error.clear();
    EXPECT_EQ(Run(c.text), kExitDone);
    EXPECT_EQ(system.output, c.output);
    EXPECT_EQ(system.error, "");
    EXPECT_TRUE(Log().empty());
    EXPECT_TRUE(jobs_called.empty());
  }
  for (const std::string text :
       {"--help --version", "-c 4 -r 3 \"--help\"", "-c 4 -r 3 --help \"x\""}) {
    SCOPED_TRACE(text);
    system.output.clear();
    Run(text);
    EXPECT_EQ(system.output, "");
    EXPECT_FALSE(Log().empty());
    files.Remove(kBase + kSep + "quelmo_replacement.log");
  }
}

TEST_F(RunMainTest, ChoosesTheFolderWalk) {
  struct Case {
    std::string path;
    std::string handed;
  };
  // Run removes one separator from the end, so two leave one behind. The plain folder name is
  // recognised by the folder test alone, and the folder that does not exist by its ending alone.
  std::vector<Case> cases = {
      {kMovies, kMovies},
      {kMovies + kSep, kMovies},
      {kMovies + kSep + kSep, kMovies + kSep},  // only one goes
      // Ends in the separator but names no folder: still a walk.
      {kMovies + kSep + "gone" + kSep, kMovies + kSep + "gone"},
  };
  // A root folder keeps its separator: "/" without it would be an empty path. On Windows, forward
  // slashes are also expected to arrive as the native separator.
  if constexpr (kWindows)
    cases.insert(cases.end(), {{"E:\\", "E:\\"}, {"D:/Films/", kMovies}});
  else
    cases.push_back({"/", "/"});
  for (const Case& c : cases) {
    jobs_called.clear();
    EXPECT_EQ(Run("-c 4 -r 3 \"" + c.path + "\""), kExitDone);
    EXPECT_EQ(jobs_called, std::vector<std::string>{"folder " + c.handed +
                                                    " r3 c4 b0 w1270"})
        << c.path;
  }
}

TEST_F(RunMainTest, AFolderTestThatCannotBeAnsweredTakesTheWalk) {
  std::string path = kMovies + kSep + "locked";
  // Makes the folder test answer neither present nor missing. Run compares with missing only, so
  // the path goes to the walk although nothing of that name was added.
  files.failing_tests.insert(path);
  Run("-c 4 -r 3 \"" + path + "\"");
  EXPECT_EQ(jobs_called,
            std::vector<std::string>{"folder " + path + " r3 c4 b0 w1270"});
}

TEST_F(RunMainTest, AFatalEndInsideAJobEndsTheRunWithItsStatus) {
  DebugOn();
  jobs.movie = [](const RunState& run, const std::string&, RunSettings&,
                  const std::string&) {
    FatalEnd(run, "...ERROR - Movie not found!!", kExitMovieMissing);
  };
  EXPECT_EQ(Run("-c 4 -r 3 \"" + kMovies + kSep + "a.avi\""),
            kExitMovieMissing);
  std::vector<std::string> log = Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "...ERROR - Movie not found!!");
  EXPECT_EQ(log.back(), kFinishBanner);
  // The start banner, the options line, four settings, the batch line, the error and the finish
  // banner make nine. The fatal end leaves Run before its own finish line, so a tenth would mean a
  // second banner.
  EXPECT_EQ(log.size(), 9u);  // one finish banner only
}

// When the program cannot find its own file, it has no folder to work in:
// it says so and ends, and never looks for the encoder or the log anywhere.
TEST_F(RunMainTest, WithoutItsOwnPathTheProgramEndsAndTouchesNothing) {
  // These are the two ways FolderOf comes back empty: no path at all, and a bare name without a
  // separator.
  for (const std::string& own_path : {std::string(), std::string("quelmo")}) {
    SCOPED_TRACE("program path '" + own_path + "'");
    system.program_path = own_path;
    system.messages.clear();
    system.error.clear();
    files.calls.clear();
    jobs_called.clear();
    // With an empty base path, the names built for the encoder and the marker would be exactly
    // these, so a run that went on would find both.
    files.AddFile(kSep + kEncoderName);  // one planted at the root
    files.AddFile(kSep + "quelmo.debug");
    EXPECT_EQ(Run("-c 4 -r 3 \"" + kMovies + kSep + "a.avi\""),
              kExitUnexpected);
    // One line on standard error (nothing on Windows): no message box.
    EXPECT_TRUE(system.messages.empty());
    EXPECT_EQ(system.error, "quelmo: cannot find the program's own folder\n");
    // The message is evaluated only when the check fails, and then there is a first call to show.
    EXPECT_TRUE(files.calls.empty()) << files.calls[0];
    EXPECT_TRUE(jobs_called.empty());
  }
}

}  // namespace
}  // namespace quelmo
