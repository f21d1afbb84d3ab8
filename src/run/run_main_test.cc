#include "run/run_main.h"

#include <gtest/gtest.h>

#include "fake_clock.h"
#include "fake_file_system.h"
#include "fake_registry_api.h"
#include "fake_system_api.h"
#include "run/help_text.h"
#include "state/fatal_end.h"

namespace quelmo {
namespace {

const std::string kSep(1, kPathSeparator);
const std::string kBase =
    kWindows ? "C:\\Program Files\\quelmo" : "/opt/quelmo app";
const std::string kMovies = kWindows ? "D:\\Films" : "/srv/films";
const std::string kStart =
    "######################### Starting QUELMO Replacement (1.0.48) - By "
    "Torvane ###########################";
const std::string kInvalid = "...ERROR - Invalid commandline!!";
constexpr int32_t kLocalMachine = static_cast<int32_t>(0x80000002);

class RunMainTest : public ::testing::Test {
 protected:
  RunMainTest() : files(kPathSeparator) {
    system.program_path = kBase + kSep + "quelmo.exe";
    files.AddFile(kBase + kSep + kEncoderName);
    files.AddFolder(kMovies);
    env.files = &files;
    env.system = &system;
    env.registry = &registry;
    jobs.movie = [this](const RunState& run, const std::string& path,
                        RunSettings& s, const std::string& prefix) {
      seen_run = run;
      jobs_called.push_back("movie " + path + " prefix='" + prefix + "' " +
                            Settings(s));
    };
    jobs.folder = [this](const RunState& run, const std::string& path,
                         RunSettings& s) {
      seen_run = run;
      jobs_called.push_back("folder " + path + " " + Settings(s));
    };
  }

  static std::string Settings(const RunSettings& s) {
    return "r" + std::to_string(s.rows) + " c" + std::to_string(s.columns) +
           " b" + std::to_string(s.begin) + " w" + std::to_string(s.width);
  }

  void DebugOn() { files.AddFile(kBase + kSep + "quelmo.debug"); }

  int Run(const std::string& text) {
    system.arguments.is_text = true;
    system.arguments.text = text;
    return RunMain(env, jobs);
  }

  // The log's messages, without their timestamps.
  std::vector<std::string> Log() const {
    std::vector<std::string> messages;
    const std::string stamp = "21/12/2026 09:30:15 - ";
    for (const std::string& line :
         files.Lines(kBase + kSep + "quelmo_replacement.log")) {
      EXPECT_EQ(line.substr(0, stamp.size()), stamp);
      messages.push_back(line.substr(stamp.size()));
    }
    return messages;
  }

  FakeFileSystem files;
  FakeSystemApi system;
  FakeRegistryApi registry;
  Env env;
  Jobs jobs;
  RunState seen_run;
  std::vector<std::string> jobs_called;
};

TEST_F(RunMainTest, OneMovieFromStartToEnd) {
  DebugOn();
  std::string movie = kMovies + kSep + "My Film.mkv";
  files.AddFile(movie);
  EXPECT_EQ(Run("-c 4 -r 3 -B 120 -w 1270 \"" + movie + "\""), kExitDone);
  EXPECT_EQ(jobs_called, std::vector<std::string>{
                             "movie " + movie + " prefix='' r3 c4 b120 w1270"});
  EXPECT_EQ(seen_run.base_path, kBase);
  EXPECT_TRUE(seen_run.debug_mode);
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
  system.arguments.list = {"-c", "4", "-r", "3", "-B", "-7", movie};
  EXPECT_EQ(RunMain(env, jobs), kExitDone);
  EXPECT_EQ(jobs_called, std::vector<std::string>{
                             "movie " + movie + " prefix='' r3 c4 b-7 w1270"});
}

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

TEST_F(RunMainTest, WithDebugOffNothingIsLogged) {
  EXPECT_EQ(Run(""), kExitInvalidCommandLine);
  EXPECT_EQ(Run("-c 4 -r 3 \"" + kMovies + kSep + "a.avi\""), kExitDone);
  for (const std::string& call : files.calls)
    EXPECT_EQ(call.find("appendline"), std::string::npos) << call;
}

TEST_F(RunMainTest, DebugSwitchComesFromTheRegistryOrTheMarker) {
  struct Case {
    const char* text;  // the registry's text value, or null for none
    int number;        // a number value instead, when >= 0
    bool marker;
    bool debug;
  } cases[] = {
      {"1", -1, false, true},      {nullptr, 1, false, true},
      {"0", -1, false, false},     {"", -1, false, false},
      {" 1", -1, false, false},    {"1 ", -1, false, false},
      {"01", -1, false, false},    {"true", -1, false, false},
      {nullptr, -1, false, false}, {nullptr, -1, true, true},
      {"0", -1, true, true},
  };
  // A text value of no bytes at all cannot be read as text: the switch is
  // left to the marker.
  registry.values[{RootKey(kLocalMachine), "SOFTWARE\\QUELMO", "debug"}] = {1,
                                                                            {}};
  Run("-c 4 -r 3 \"" + kMovies + kSep + "a.avi\"");
  EXPECT_FALSE(seen_run.debug_mode);
  DebugOn();
  Run("-c 4 -r 3 \"" + kMovies + kSep + "a.avi\"");
  EXPECT_TRUE(seen_run.debug_mode);

  for (const Case& c : cases) {
    registry.values.clear();
    if (c.text)
      registry.SetText(RootKey(kLocalMachine), "SOFTWARE\\QUELMO", "debug",
                       c.text);
    if (c.number >= 0)
      registry.SetNumber(RootKey(kLocalMachine), "SOFTWARE\\QUELMO", "debug",
                         c.number);
    files.Remove(kBase + kSep + "quelmo.debug");
    if (c.marker) DebugOn();
    Run("-c 4 -r 3 \"" + kMovies + kSep + "a.avi\"");
    EXPECT_EQ(seen_run.debug_mode, c.debug)
        << (c.text ? c.text : "none") << " " << c.number << " " << c.marker;
  }
}

// A registry store another program holds locked answers kRegBusy: each value
// the run reads there is taken as not set, with a log line in debug mode.
TEST_F(RunMainTest, AValueALockedStoreKeepsIsNotSetAndSaysSo) {
  class LockedStore : public RegistryApiWrapper {
   public:
    using RegistryApiWrapper::RegistryApiWrapper;
    long OpenKey(RegKey, const std::string&, uint32_t, uint32_t,
                 RegKey*) override {
      return kRegBusy;
    }
  } locked(&registry);
  registry.SetText(RootKey(kLocalMachine), "SOFTWARE\\QUELMO", "debug", "1");
  registry.SetText(RootKey(kLocalMachine), "SOFTWARE\\QUELMO", "fast", "1");
  env.registry = &locked;
  const std::string movie = kMovies + kSep + "a.avi";
  const std::string text = "-c 4 -r 3 \"" + movie + "\"";
  EXPECT_EQ(Run(text), kExitDone);
  EXPECT_FALSE(seen_run.debug_mode);
  EXPECT_FALSE(seen_run.fast_sheet);
  EXPECT_TRUE(Log().empty());

  DebugOn();
  EXPECT_EQ(Run(text), kExitDone);
  EXPECT_FALSE(seen_run.fast_sheet);
  const std::vector<std::string> log = Log();
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(log[0], kStart);
  EXPECT_EQ(log[1],
            "...The registry store is locked by another program - debug is "
            "taken as not set");
  EXPECT_EQ(log[2], "Commandline options: " + text);
  EXPECT_EQ(log[3],
            "...The registry store is locked by another program - fast is "
            "taken as not set");
  EXPECT_EQ(log[4], "Beginning position: 0");

  // The store as it is: both values read.
  env.registry = &registry;
  EXPECT_EQ(Run(text), kExitDone);
  EXPECT_TRUE(seen_run.fast_sheet);
}

// The fast sheet: "--fast" among the pieces, or the registry value "fast"
// read as "debug" is (text or number 1); the options read the same either
// way.
TEST_F(RunMainTest, FastSheetComesFromTheArgumentsOrTheRegistry) {
  const std::string movie = " \"" + kMovies + kSep + "a.avi\"";
  struct Case {
    std::string text;
    const char* value;  // the registry's text value, or null for none
    int number;         // a number value instead, when >= 0
    bool fast;
  } cases[] = {
      {"-c 4 -r 3" + movie, nullptr, -1, false},
      {"-c 4 --fast -r 3" + movie, nullptr, -1, true},
      {"--fast -c 4 -r 3" + movie, nullptr, -1, true},
      {"-c 4 -r 3" + movie + " --fast", nullptr, -1, true},
      {"-c 4 -r 3 \"" + kMovies + kSep + "x --fast y.avi\"", nullptr, -1,
       false},
      {"-c 4 -r 3" + movie, "1", -1, true},
      {"-c 4 -r 3" + movie, nullptr, 1, true},
      {"-c 4 -r 3" + movie, "0", -1, false},
      {"-c 4 -r 3" + movie, "yes", -1, false},
      {"-c 4 -r 3" + movie, nullptr, 0, false},
      {"-c 4 --fast -r 3" + movie, "0", -1, true},
  };
  for (const Case& c : cases) {
    registry.values.clear();
    if (c.value)
      registry.SetText(RootKey(kLocalMachine), "SOFTWARE\\QUELMO", "fast",
                       c.value);
    if (c.number >= 0)
      registry.SetNumber(RootKey(kLocalMachine), "SOFTWARE\\QUELMO", "fast",
                         c.number);
    EXPECT_EQ(Run(c.text), kExitDone) << c.text;
    EXPECT_EQ(seen_run.fast_sheet, c.fast)
        << c.text << " " << (c.value ? c.value : "none") << " " << c.number;
    ASSERT_FALSE(jobs_called.empty());
    EXPECT_EQ(
        jobs_called.back(),
        "movie " + kMovies + kSep +
            (c.text.find("x --fast") == std::string::npos ? "a.avi"
                                                          : "x --fast y.avi") +
            " prefix='' r3 c4 b0 w1270")
        << c.text;
  }
  // The letter case counts: another spelling is an unknown option.
  jobs_called.clear();
  EXPECT_EQ(Run("-c 4 -r 3 --FAST" + movie), kExitInvalidCommandLine);
  EXPECT_TRUE(jobs_called.empty());
}

TEST_F(RunMainTest, AFolderOfTheSameNameAsTheMarkerDoesNotCount) {
  files.AddFolder(kBase + kSep + "quelmo.debug");
  Run("-c 4 -r 3 \"" + kMovies + kSep + "a.avi\"");
  EXPECT_FALSE(seen_run.debug_mode);
}

TEST_F(RunMainTest, ChoosesTheFolderWalk) {
  struct Case {
    std::string path;
    std::string handed;
  };
  std::vector<Case> cases = {
      {kMovies, kMovies},
      {kMovies + kSep, kMovies},
      {kMovies + kSep + kSep, kMovies + kSep},  // only one goes
      // Ends in the separator but names no folder: still a walk.
      {kMovies + kSep + "gone" + kSep, kMovies + kSep + "gone"},
  };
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
  EXPECT_EQ(log.size(), 9u);  // one finish banner only
}

// When the program cannot find its own file, it has no folder to work in:
// it says so and ends, and never looks for the encoder or the log anywhere.
TEST_F(RunMainTest, WithoutItsOwnPathTheProgramEndsAndTouchesNothing) {
  for (const std::string& own_path : {std::string(), std::string("quelmo")}) {
    SCOPED_TRACE("program path '" + own_path + "'");
    system.program_path = own_path;
    system.messages.clear();
    system.error.clear();
    files.calls.clear();
    jobs_called.clear();
    files.AddFile(kSep + kEncoderName);  // one planted at the root
    files.AddFile(kSep + "quelmo.debug");
    EXPECT_EQ(Run("-c 4 -r 3 \"" + kMovies + kSep + "a.avi\""),
              kExitUnexpected);
    // One line on standard error (nothing on Windows): no message box.
    EXPECT_TRUE(system.messages.empty());
    EXPECT_EQ(system.error, "quelmo: cannot find the program's own folder\n");
    EXPECT_TRUE(files.calls.empty()) << files.calls[0];
    EXPECT_TRUE(jobs_called.empty());
  }
}

}  // namespace
}  // namespace quelmo

namespace quelmo {
namespace {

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
  DebugOn();
  if constexpr (kWindows) return;  // a shell's list is POSIX's only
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
  EXPECT_EQ(RunList({"-c", "4", "-r", "3", "My", "Film.mkv"}),
            kExitInvalidCommandLine);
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
      {{"x.mkv"},
       true,
       kExitInvalidCommandLine,
       "quelmo: invalid command line: the columns (-c) and the rows (-r) are "
       "required\n" +
           std::string(kUsageLine) + "\n"},
      {{"-c", "4", "x.mkv"},
       true,
       kExitInvalidCommandLine,
       "quelmo: invalid command line: the columns (-c) and the rows (-r) are "
       "required\n" +
           std::string(kUsageLine) + "\n"},
      {{"-c", "4", "-r", "3", "x.mkv"},
       false,
       kExitEncoderMissing,
       "quelmo: no " + std::string(kEncoderName) + " beside the program in " +
           kBase + " (a copy or a link named " + kEncoderName + ")\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list.back());
    if (c.encoder)
      files.AddFile(kBase + kSep + kEncoderName);
    else
      files.Remove(kBase + kSep + kEncoderName);
    EXPECT_EQ(RunList(c.list), c.status);
    EXPECT_EQ(system.error, c.error);
  }
}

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
  jobs.movie = [](const RunState& run, const std::string& path, RunSettings&,
                  const std::string&) {
    run.progress->MovieStarted(path);
    run.progress->MovieDone(path, path + "_s.jpg");
  };
  const std::string movie = kMovies + kSep + "a.mkv";
  EXPECT_EQ(RunList({"-c", "4", "-r", "3", movie}), kExitDone);
  EXPECT_EQ(system.error, "");
  system.error_is_terminal = true;
  EXPECT_EQ(RunList({"-c", "4", "-r", "3", movie}), kExitDone);
  EXPECT_NE(system.error.find("made " + movie + "_s.jpg ("), std::string::npos)
      << system.error;
  EXPECT_EQ(system.output, "");
}

}  // namespace
}  // namespace quelmo
