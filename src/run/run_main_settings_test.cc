// RunMain's settings from outside the argument text: the debug switch from
// the registry or the marker file, a locked registry store, and the fast
// sheet asked for by the registry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_registry_api.h"
#include "run/run_main.h"
#include "run_main_fixture.h"
#include "state/fatal_end.h"

namespace quelmo {
namespace {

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

}  // namespace
}  // namespace quelmo
