// KillProcess ending real programs.
#include "proc/kill_process.h"

#include <gtest/gtest.h>

#include "child_fixture.h"
#include "child_support.h"
#include "platform/env.h"

namespace quelmo {
namespace {

class KillProcessTest : public ChildProcessTest {
 protected:
  StartedProcess StartSleeper() {
    StartRequest request;
    request.command_line = ChildCommand({"sleep=30000"});
    request.program = ChildProgram();
    StartedProcess started;
    uint32_t error = 0;
    EXPECT_TRUE(processes_.StartProcess(request, &started, &error)) << error;
    return started;
  }

  void Close(const StartedProcess& started) {
    if (started.thread != kNoHandle) processes_.Close(started.thread);
    processes_.Close(started.process);
  }
};

TEST_F(KillProcessTest, EndsARunningProcess) {
  for (uint32_t exit_code : {0u, 3u}) {
    SCOPED_TRACE(exit_code);
    StartedProcess started = StartSleeper();
    EXPECT_TRUE(KillProcess(processes_, started.pid, exit_code));
    EXPECT_EQ(processes_.WaitForProcess(started.process, 5000),
              WaitOutcome::kEnded);
    uint32_t code = 1234;
    EXPECT_TRUE(processes_.ExitCode(started.process, &code));
    if constexpr (kWindows) {
      EXPECT_EQ(code, exit_code);
    } else {
      EXPECT_EQ(code, 128u + 9u);  // a signal sets no exit code: SIGKILL's
    }
    Close(started);
  }
}

TEST_F(KillProcessTest, IdThatNamesNoRunningProcessGivesFalse) {
  // A child that has ended: its id names no running process now.
  StartedProcess started = StartSleeper();
  ASSERT_TRUE(KillProcess(processes_, started.pid, 0));
  ASSERT_EQ(processes_.WaitForProcess(started.process, 5000),
            WaitOutcome::kEnded);
  if constexpr (!kWindows) {
    // Ended and not yet reaped: nothing left to end.
    EXPECT_FALSE(KillProcess(processes_, started.pid, 0));
  }
  uint32_t pid = started.pid;
  Close(started);
  // Gone for good (Wine frees an ended process a moment after its last
  // handle is closed).
  ASSERT_TRUE(WaitUntil([pid] { return !ProcessExists(pid); }, 3000));
  EXPECT_FALSE(KillProcess(processes_, pid, 0));
  EXPECT_FALSE(KillProcess(processes_, 0, 0));
}

TEST_F(KillProcessTest, LeavesTheDebugPrivilegeOff) {
  if constexpr (!kWindows) {
    GTEST_SKIP() << "only Windows has the debug privilege";
  }
  StartedProcess started = StartSleeper();
  EXPECT_TRUE(KillProcess(processes_, started.pid, 0));
  EXPECT_FALSE(DebugPrivilegeOn());
  processes_.WaitForProcess(started.process, 5000);
  Close(started);

  // Off afterwards even when it was on before, and after a failed call too.
  if (SwitchDebugPrivilegeOn()) {
    ASSERT_TRUE(DebugPrivilegeOn());
    EXPECT_FALSE(KillProcess(processes_, 0, 0));
    EXPECT_FALSE(DebugPrivilegeOn());
  }
}

}  // namespace
}  // namespace quelmo
