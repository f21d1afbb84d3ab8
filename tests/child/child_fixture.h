// A test fixture for tests that start real child processes: after each test
// this process holds exactly the handles it held before it, and no child of
// it is left unreaped.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "child_support.h"
#include "fake_system_api.h"
#include "platform/conventions.h"
#include "platform/platform_parts.h"

namespace quelmo {

class ChildProcessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One run of each kind first, so whatever the platform opens once, on
    // its first child or its first wait (Wine's message queue), is not
    // counted against a test.
    WarmUpChildren(*PlatformProcessApi());
    // GoogleTest keeps its traces per thread; on Windows the first trace of
    // a thread opens a handle to that thread (to see it end), which stays.
    { SCOPED_TRACE("warm-up"); }
  }

  void SetUp() override {
    handles_before_ = OpenHandles();
    count_before_ = OpenHandleCount();
  }

  void TearDown() override {
    if (IsSkipped()) return;  // it started nothing
    // A child handed to the reaper is reaped a moment after it ends.
    EXPECT_TRUE(WaitUntil([] { return !HasUnreapedChild(); }, 3000))
        << "a child was left unreaped";
    // A handle the platform closes on a thread of its own (a kill at the
    // limit runs on the limit's watcher) may be closed a moment later.
    WaitUntil([this] { return OpenHandleCount() <= count_before_; }, 3000);
    const long now = OpenHandleCount();
    const std::string changes = HandleChanges(handles_before_, OpenHandles());
    if (FirstMutexEvent(now, changes)) return;
    EXPECT_EQ(now, count_before_)
        << "handles open after the test, against before it:\n"
        << changes;
  }

  ProcessApi& processes_ = *PlatformProcessApi();
  FakeSystemApi system_;

 private:
  // The handles in one list and not in the other, each on a line.
  static std::string HandleChanges(const std::vector<std::string>& before,
                                   const std::vector<std::string>& after) {
    std::string text;
    for (const std::string& h : after)
      if (std::find(before.begin(), before.end(), h) == before.end())
        text += "  opened: " + h + "\n";
    for (const std::string& h : before)
      if (std::find(after.begin(), after.end(), h) == after.end())
        text += "  closed: " + h + "\n";
    return text;
  }

  // On Windows the threads library gives a mutex the event it waits on the
  // first time two threads contend for it, and keeps it for the mutex's
  // life. Mutexes that live as long as the process get one at a moment no
  // test chooses: the limit watcher's (under Wine on few cores, in any test
  // that runs a command with a limit), and the library's own list of
  // threads (when threads a test starts begin or end together). The
  // process API's own turns are slim locks, which make none. That one
  // event, once in a process, is no test's; a second one is.
  bool FirstMutexEvent(long now, const std::string& changes) {
    if (!kWindows || mutex_event_seen_ || now != count_before_ + 1)
      return false;
    const std::string opened = "  opened: ";
    const std::string event = " Event\n";
    if (changes.rfind(opened, 0) != 0 || changes.size() < event.size() ||
        changes.compare(changes.size() - event.size(), event.size(), event) !=
            0 ||
        changes.find('\n') != changes.size() - 1)
      return false;
    mutex_event_seen_ = true;
    return true;
  }

  static inline bool mutex_event_seen_ = false;
  std::vector<std::string> handles_before_;
  long count_before_ = 0;
};

}  // namespace quelmo
