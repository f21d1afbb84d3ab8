// RunMain from an argument list as a shell splits it (POSIX's only): help
// and version, a list refused, the start-up ends, a path holding a double
// quote, and the progress shown at a terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_clock.h"
#include "fake_system_api.h"
#include "run/help_text.h"
#include "run/run_main.h"
#include "run_main_fixture.h"
#include "state/fatal_end.h"

namespace quelmo {
namespace {

// Drives RunMain with argument lists against the fakes of the shared fixture and checks the exit
// status, the two output streams, the log and the job called. RunList switches the fake system to
// a list, clears both streams and the old log, and then runs, so these show the latest run alone.
// The record in jobs_called is not cleared and adds up until a test empties it. Tests that read
// the log have to call DebugOn first, since without debug mode no log is started.
class RunMainListTest : public RunMainTest {
 protected:
  int RunList(const std::vector<std::string>& list) {
    system.arguments.is_text = false;
    system.arguments.list = list;
    system.output.clear();
    system.error.clear();
    files.Remove(kBase + kSep + "quelmo_replacement.log");
    return RunMain(env, jobs);
  }
};

TEST_F(RunMainListTest, HelpAndVersionNeverReachTheRun) {
  // With debug mode on, a run that got as far as StartRun would leave its banner, so an empty log
  // shows that help and version are answered earlier.
  DebugOn();
  if constexpr (kWindows) return;  // a shell's list is POSIX's only
  // The last list is a full command line with --help behind it: the question still wins over the
  // job.
  for (const std::vector<std::string>& list :
       std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"-c", "4", "-r", "3", "x.mkv", "--help"}}) {
    EXPECT_EQ(RunList(list), kExitDone);
    EXPECT_EQ(system.output, HelpText());
    EXPECT_EQ(system.error, "");
    EXPECT_TRUE(Log().empty());
  }
  EXPECT_EQ(RunList({"--version"}), kExitDone);
  EXPECT_EQ(system.output, "quelmo 1.0.48\n");
  EXPECT_TRUE(Log().empty());
  EXPECT_TRUE(jobs_called.empty());
}

TEST_F(RunMainListTest, ARefusedListEndsAsAnInvalidCommandLine) {
  DebugOn();
  // Before the encoder test, as a text without a blank.
  files.Remove(kBase + kSep + kEncoderName);
  // An unquoted name with a blank arrives as two paths. The encoder is gone as well, yet the
  // status is that of the command line, because CheckArgumentText looks at the refused list first.
  EXPECT_EQ(RunList({"-c", "4", "-r", "3", "My", "Film.mkv"}),
            kExitInvalidCommandLine);
  // No options line stands between the banner and the error: it is logged only after all the
  // checks have passed.
  EXPECT_EQ(Log(), (std::vector<std::string>{kStart, kInvalid, kFinishBanner}));
  EXPECT_EQ(system.error,
            "quelmo: invalid command line: more than one path: My Film.mkv; "
            "a path with blanks goes between quotes, as in: quelmo -c 4 -r 3 "
            "'My Film.mkv'\n" +
                std::string(kUsageLine) + "\n");
  EXPECT_EQ(system.output, "");
  EXPECT_TRUE(jobs_called.empty());
}

TEST_F(RunMainListTest, EachStartUpEndSaysWhy) {
  struct Case {
    std::vector<std::string> list;
    bool encoder;
    int status;
    std::string error;
  } cases[] = {
      // One of the two alone: neither the host's grid nor the film sheet.
      {{"-c", "4", "x.mkv"},
       true,
       kExitInvalidCommandLine,
       "quelmo: invalid command line: the columns (-c) and the rows (-r) go "
       "together: give both, or neither for the film sheet (quelmo --help)\n" +
           std::string(kUsageLine) + "\n"},
      {{"-r", "3", "x.mkv"},
       true,
       kExitInvalidCommandLine,
       "quelmo: invalid command line: the columns (-c) and the rows (-r) go "
       "together: give both, or neither for the film sheet (quelmo --help)\n" +
           std::string(kUsageLine) + "\n"},
      {{"-c", "4", "-r", "3", "x.mkv"},
       false,
       kExitEncoderMissing,
       "quelmo: no " + std::string(kEncoderName) + " beside the program in " +
           kBase + " (a copy or a link named " + kEncoderName + ")\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list.back());
    // Every case puts the encoder in place or takes it away itself, so none depends on the case
    // before it.
    if (c.encoder)
      files.AddFile(kBase + kSep + kEncoderName);
    else
      files.Remove(kBase + kSep + kEncoderName);
    EXPECT_EQ(RunList(c.list), c.status);
    EXPECT_EQ(system.error, c.error);
  }
}

// Neither -c nor -r: the film sheet, its options in the log's options line
// as a host would have written them.
TEST_F(RunMainListTest, AMovieAloneMakesTheFilmSheet) {
  DebugOn();
  const std::string movie = kMovies + kSep + "x.mkv";
  EXPECT_EQ(RunList({movie}), kExitDone);
  EXPECT_EQ(system.error, "");
  // The path alone is filled up to 5 rows, 4 columns and a width of 1600 before the options are
  // read.
  EXPECT_EQ(jobs_called, std::vector<std::string>{"movie " + movie +
                                                  " prefix='' r5 c4 b0 w1600"});
  EXPECT_TRUE(seen_run.fast_sheet);
  EXPECT_TRUE(seen_run.look.spread && seen_run.look.keep_aspect &&
              seen_run.look.header && seen_run.look.timestamps);
  // Index 0 is the banner, 1 the options line and 2 the beginning position; rows, columns and
  // width follow in the order in which TakeOptions logs them.
  ASSERT_GE(Log().size(), 7u);
  EXPECT_EQ(Log()[1],
            "Commandline options: -c 4 -r 5 -w 1600 --fast --spread "
            "--keep-aspect --header --timestamps \"" +
                movie + "\"");
  EXPECT_EQ(Log()[3], "Number of rows: 5");
  EXPECT_EQ(Log()[4], "Number of columns: 4");
  EXPECT_EQ(Log()[5], "Thumbnail width: 1600");
  // A width given is the sheet's; a folder is walked with the same sheet.
  jobs_called.clear();
  EXPECT_EQ(RunList({"-w", "1200", kMovies}), kExitDone);
  EXPECT_EQ(jobs_called,
            std::vector<std::string>{"folder " + kMovies + " r5 c4 b0 w1200"});
}

// The text holds three double quotes, so the end of the path cannot be told from the text alone;
// HandOver takes formed.path when it is set and cuts a path out of the text only without it.
TEST_F(RunMainListTest, APathWithADoubleQuoteReachesTheJobWhole) {
  if constexpr (kWindows) return;
  DebugOn();
  const std::string movie = kMovies + kSep + "a\"b.mkv";
  EXPECT_EQ(RunList({"-c", "4", "-r", "3", movie}), kExitDone);
  EXPECT_EQ(jobs_called, std::vector<std::string>{"movie " + movie +
                                                  " prefix='' r3 c4 b0 w1270"});
  EXPECT_EQ(Log()[1], "Commandline options: -c 4 -r 3 \"" + movie + "\"");
}

TEST_F(RunMainListTest, ProgressIsShownOnlyAtATerminal) {
  FakeClock clock;
  env.clock = &clock;
  // Replaces the fixture's job with one that reports progress itself, as nothing else here would
  // draw a line.
  jobs.movie = [](const RunState& run, const std::string& path, RunSettings&,
                  const std::string&) {
    run.progress->MovieStarted(path);
    run.progress->MovieDone(path, path + "_s.jpg");
  };
  const std::string movie = kMovies + kSep + "a.mkv";
  EXPECT_EQ(RunList({"-c", "4", "-r", "3", movie}), kExitDone);
  EXPECT_EQ(system.error, "");
  // RunMain wants both a clock and a terminal before it shows progress. The clock was there in the
  // first run too, so this flag alone makes the difference.
  system.error_is_terminal = true;
  EXPECT_EQ(RunList({"-c", "4", "-r", "3", movie}), kExitDone);
  // Compared up to the bracket, so what follows in it is left open.
  EXPECT_NE(system.error.find("made " + movie + "_s.jpg ("), std::string::npos)
      << system.error;
  EXPECT_EQ(system.output, "");
}

}  // namespace
}  // namespace quelmo
