// ShellAndWait: its rules on a scripted clock, then with real programs.
#include "proc/shell_and_wait.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "child_fixture.h"
#include "child_support.h"
#include "fake_process_api.h"
#include "platform/env.h"
#include "temp_dir.h"

namespace quelmo {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;

// A ProcessApi whose one child ends, or outlasts a wait, as a script says,
// on a clock that moves only when a wait makes it. Pipes, reads and exit
// codes are none of ShellAndWait's business: those requests fail.
class ScriptedProcessApi : public ProcessApiWrapper {
 public:
  ScriptedProcessApi() : ProcessApiWrapper(NoProcesses()) {}

  struct Wait {
    double seconds;  // how far the clock moves during the wait
    WaitOutcome outcome;
  };
  std::vector<Wait> waits;
  FakeClock clock;
  std::vector<std::string> calls;
  std::vector<StartFolder> folders;  // of each start

  bool StartProcess(const StartRequest& request, StartedProcess* started,
                    uint32_t*) override {
    calls.push_back("start " + request.program);
    folders.push_back(request.folder);
    started->process = 11;
    started->thread = 12;
    started->pid = 77;
    return true;
  }
  bool Close(PlatformHandle handle) override {
    calls.push_back("close " + std::to_string(handle));
    return true;
  }
  WaitOutcome WaitForProcess(PlatformHandle, int64_t timeout_ms) override {
    calls.push_back("wait " + std::to_string(timeout_ms));
    if (waits.empty()) return WaitOutcome::kFailed;
    Wait wait = waits.front();
    waits.erase(waits.begin());
    clock.Advance(wait.seconds);
    return wait.outcome;
  }
  bool KillProcessById(uint32_t pid, uint32_t exit_code) override {
    calls.push_back("kill " + std::to_string(pid) + " " +
                    std::to_string(exit_code));
    return true;
  }
};

struct RuleCase {
  const char* label;
  int32_t limit;
  bool kill;
  std::vector<ScriptedProcessApi::Wait> waits;
  bool result;
  bool timed_out;  // ProgramEnd's
  std::vector<std::string> calls;
};

TEST(ShellAndWaitRules, DecidesByTheLimitAndTheEnd) {
  using W = ScriptedProcessApi::Wait;
  const WaitOutcome ended = WaitOutcome::kEnded;
  const WaitOutcome timed_out = WaitOutcome::kTimedOut;
  const RuleCase cases[] = {
      {"ends before the limit",
       50,
       true,
       {W{3, ended}},
       false,
       false,
       {"start p", "close 12", "wait 50000", "close 11"}},
      {"outlives the limit, killed",
       2,
       true,
       {W{2, timed_out}},
       true,
       true,
       {"start p", "close 12", "wait 2000", "kill 77 0", "close 11"}},
      {"outlives the limit, left running",
       2,
       false,
       {W{2, timed_out}},
       true,
       true,
       {"start p", "close 12", "wait 2000", "close 11"}},
      {"an end first seen at the limit is a time-out",
       2,
       true,
       {W{2, ended}},
       true,
       true,
       {"start p", "close 12", "wait 2000", "kill 77 0", "close 11"}},
      {"a wait that wakes early waits again for the rest",
       2,
       true,
       {W{0.5, timed_out}, W{1.5, timed_out}},
       true,
       true,
       {"start p", "close 12", "wait 2000", "wait 1500", "kill 77 0",
        "close 11"}},
      {"no limit",
       0,
       true,
       {W{100000, ended}},
       false,
       false,
       {"start p", "close 12", "wait -1", "close 11"}},
      {"a process that cannot be watched counts as ended",
       50,
       true,
       {W{0, WaitOutcome::kFailed}},
       false,
       false,
       {"start p", "close 12", "wait 50000", "close 11"}},
      {"a limit too far for the clock arithmetic starts nothing",
       std::numeric_limits<int32_t>::max() - 1000,
       true,
       {},
       true,
       false,
       {}},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedProcessApi processes;
    processes.waits = c.waits;
    processes.clock.SetSeconds(5000);
    processes.clock.seconds_since_midnight = 12 * 3600;
    ProgramEnd end;
    EXPECT_EQ(ShellAndWait(processes, processes.clock, "p a", c.limit, 0,
                           c.kill, &end),
              c.result);
    EXPECT_EQ(end.timed_out, c.timed_out);
    EXPECT_THAT(processes.calls, ElementsAreArray(c.calls));
  }
}

// The program starts in the folder it is given, and in this process's own
// working folder without one.
TEST(ShellAndWaitRules, TheProgramStartsInTheFolderGiven) {
  StartFolder held;
  held.handle = 9;
  held.path = "held";
  for (const bool given : {false, true}) {
    SCOPED_TRACE(given);
    ScriptedProcessApi processes;
    processes.waits = {{0.5, WaitOutcome::kEnded}};
    const bool kill = true;
    if (given)
      ShellAndWait(processes, processes.clock, "p a", 50, 0, kill, nullptr,
                   held);
    else
      ShellAndWait(processes, processes.clock, "p a", 50, 0, kill);
    ASSERT_EQ(processes.folders.size(), 1u);
    EXPECT_EQ(processes.folders[0].set(), given);
    EXPECT_EQ(processes.folders[0].handle, given ? 9 : kNoHandle);
    EXPECT_EQ(processes.folders[0].path, given ? "held" : "");
  }
}

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class ShellAndWaitTest : public ChildProcessTest {};

TEST_F(ShellAndWaitTest, ProgramThatEndsFirstGivesFalse) {
  Clock::time_point start = Clock::now();
  EXPECT_FALSE(ShellAndWait(processes_, *PlatformClock(),
                            ChildCommand({"sleep=300"}), 20, 0, true));
  EXPECT_LT(SecondsSince(start), 10);  // returned at the end, not the limit
}

TEST_F(ShellAndWaitTest, LimitZeroWaitsForTheEnd) {
  Clock::time_point start = Clock::now();
  EXPECT_FALSE(ShellAndWait(processes_, *PlatformClock(),
                            ChildCommand({"sleep=1200"}), 0, 0, true));
  EXPECT_GE(SecondsSince(start), 1.1);
}

TEST_F(ShellAndWaitTest, ProgramThatOutlivesTheLimit) {
  for (bool kill : {true, false}) {
    SCOPED_TRACE(kill ? "killed" : "left running");
    TempDir dir;
    std::string pid_file = dir.Child("pid");
    Clock::time_point start = Clock::now();
    EXPECT_TRUE(ShellAndWait(processes_, *PlatformClock(),
                             ChildCommand({"pid=" + pid_file, "sleep=30000"}),
                             1, 0, kill));
    double spent = SecondsSince(start);
    EXPECT_GE(spent, 0.9);
    EXPECT_LT(spent, 10);  // the limit, not the program's own end
    uint32_t pid = ReadPidFile(pid_file, 2000);
    ASSERT_NE(pid, 0u);
    if (kill) {
      EXPECT_TRUE(WaitUntil([pid] { return !ProcessRuns(pid); }, 3000));
    } else {
      EXPECT_TRUE(ProcessRuns(pid));
      EndProcess(pid);
    }
    // Either way it is reaped once it has ended.
    EXPECT_TRUE(WaitUntil([pid] { return !ProcessExists(pid); }, 3000));
  }
}

// What the program started is killed with it at the limit.
TEST_F(ShellAndWaitTest, TheLimitEndsWhatTheProgramStartedToo) {
  TempDir dir;
  std::string child_pid = dir.Child("child");
  std::string grandchild_pid = dir.Child("grandchild");
  // The limit counts from the grandchild's start: a loaded Wine can take
  // longer than the limit to start it.
  ClockFromPidFile clock(PlatformClock(), grandchild_pid);
  EXPECT_TRUE(ShellAndWait(
      processes_, clock,
      ChildCommand({"pid=" + child_pid, "start=2", "pid=" + grandchild_pid,
                    "sleep=60000", "sleep=60000"}),
      2, 0, true));
  // The child started its own and went on to wait; both are ended.
  uint32_t grandchild = ReadPidFile(grandchild_pid, 2000);
  ASSERT_NE(grandchild, 0u);
  EXPECT_TRUE(WaitUntil([&] { return !ProcessRuns(grandchild); }, 3000));
  if (ProcessRuns(grandchild)) EndProcess(grandchild);
}

// A program that ends by itself leaves nothing it started behind either.
TEST_F(ShellAndWaitTest, WhatAProgramLeftRunningEndsWithIt) {
  TempDir dir;
  std::string grandchild_pid = dir.Child("grandchild");
  // The program ends only once the grandchild is there, and the limit
  // counts from then.
  ClockFromPidFile clock(PlatformClock(), grandchild_pid);
  EXPECT_FALSE(ShellAndWait(
      processes_, clock,
      ChildCommand({"start=2", "pid=" + grandchild_pid, "sleep=60000",
                    "await=" + grandchild_pid, "sleep=500"}),
      20, 0, true));
  uint32_t grandchild = ReadPidFile(grandchild_pid, 2000);
  ASSERT_NE(grandchild, 0u);
  EXPECT_TRUE(WaitUntil([&] { return !ProcessRuns(grandchild); }, 3000));
  if (ProcessRuns(grandchild)) EndProcess(grandchild);
}

TEST_F(ShellAndWaitTest, ProgramThatCannotStartGivesTrueAtOnce) {
  TempDir dir;
  Clock::time_point start = Clock::now();
  EXPECT_TRUE(ShellAndWait(processes_, *PlatformClock(),
                           ChildCommandAt(dir.Child("missing"), {"sleep=5000"}),
                           20, 0, true));
  EXPECT_LT(SecondsSince(start), 3);
}

TEST_F(ShellAndWaitTest, ProgramWhoseExitCodeIs259IsSeenToEnd) {
  if constexpr (!kWindows) {
    GTEST_SKIP() << "POSIX exit codes end at 255";
  }
  // 259 is what a running process reports; the end is seen on the process
  // itself all the same.
  Clock::time_point start = Clock::now();
  EXPECT_FALSE(ShellAndWait(processes_, *PlatformClock(),
                            ChildCommand({"exit=259"}), 20, 0, true));
  EXPECT_LT(SecondsSince(start), 10);
}

// A caller that asks learns whether the program ended by itself, and with
// which status: a program killed at the limit or never started did not.
TEST_F(ShellAndWaitTest, TellsHowTheProgramEnded) {
  struct Case {
    const char* label;
    std::vector<std::string> orders;
    bool by_itself;
    uint32_t status;
    bool timed_out;
  };
  const Case cases[] = {
      {"status 0", {"exit=0"}, true, 0, false},
      {"status 3", {"exit=3"}, true, 3, false},
      {"killed at the limit", {"sleep=30000"}, false, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ProgramEnd end;
    end.by_itself = !c.by_itself;
    end.status = 99;
    ShellAndWait(processes_, *PlatformClock(), ChildCommand(c.orders), 1, 0,
                 true, &end);
    EXPECT_EQ(end.by_itself, c.by_itself);
    EXPECT_EQ(end.status, c.status);
    EXPECT_EQ(end.timed_out, c.timed_out);
  }
  TempDir dir;
  ProgramEnd end;
  end.by_itself = true;
  EXPECT_TRUE(ShellAndWait(processes_, *PlatformClock(),
                           ChildCommandAt(dir.Child("missing"), {}), 20, 0,
                           true, &end));
  EXPECT_FALSE(end.by_itself);
  EXPECT_FALSE(end.timed_out);
}

TEST_F(ShellAndWaitTest, StartsTheProgramNamedWithItsArgumentsAndNoInput) {
  TempDir dir;
  std::string program = kWindows
                            ? dir.Child("folder with blank\\child; & x.exe")
                            : dir.Child("folder with blank/child; & x");
  fs::create_directories(PathOf(program).parent_path());
  fs::copy_file(ChildProgram(), PathOf(program));
  std::string report = dir.Child("report");
  std::vector<std::string> meant = {program, "to=" + report, "stdin", "args",
                                    "a b",   "$(x)",         "-y"};
  {
    StdinWithData input;  // not handed on
    EXPECT_FALSE(ShellAndWait(processes_, *PlatformClock(),
                              CommandLineOf(meant), 20, 0, true));
  }

  std::string text = ReadFileBytes(report);
  size_t first_line = text.find('\n');
  ASSERT_NE(first_line, std::string::npos);
  if constexpr (kWindows) {
    EXPECT_THAT(text.substr(0, first_line),
                ::testing::AnyOf("stdin:none", "stdin:empty"));
  } else {
    EXPECT_EQ(text.substr(0, first_line), "stdin:/dev/null");
  }
  EXPECT_THAT(DecodeArguments(text.substr(first_line + 1)),
              ElementsAreArray(meant));
}

// A hidden program gets no console (see DOSOutputsTest.ProgramGetsNoConsole).
TEST_F(ShellAndWaitTest, AHiddenProgramGetsNoConsole) {
  TempDir dir;
  std::string report = dir.Child("report");
  EXPECT_FALSE(ShellAndWait(
      processes_, *PlatformClock(),
      CommandLineOf({ChildProgram(), "to=" + report, "console"}), 20, 0, true));
  EXPECT_EQ(ReadFileBytes(report), kWindows ? "console:no\n" : "console:n/a\n");
}

}  // namespace
}  // namespace quelmo
