// A test fixture for tests that start real child processes: after each test
// this process holds no more handles than before it and no child of it is
// left unreaped.
#pragma once

#include <gtest/gtest.h>

#include "child_support.h"
#include "fake_system_api.h"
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

  void SetUp() override { handles_before_ = OpenHandleCount(); }

  void TearDown() override {
    // A test skipped on this platform started nothing. Counting would only
    // catch what the skip itself opened: GoogleTest hands its message to
    // OutputDebugString on Windows, which under Wine keeps two handles open.
    if (IsSkipped()) return;
    // A handle the platform closes on a thread of its own (a kill at the
    // limit runs on the limit's watcher) may be closed a moment later.
    WaitUntil([this] { return OpenHandleCount() <= handles_before_; }, 3000);
    // Under Wine on few cores, Wine itself now and then keeps one handle of
    // its own open across a test (seen on two cores: one more, in a
    // different test each run). Wine shows no handle's owner, so one is
    // allowed there; a handle left per child or per run still shows, as
    // every test starts several. Everywhere else the count is exact.
    const long allowed = RunsUnderWine() ? 1 : 0;
    const long now = OpenHandleCount();
    EXPECT_LE(now, handles_before_ + allowed) << "handles left open";
    EXPECT_GE(now, handles_before_) << "a handle of someone else's closed";
    // A child handed to the reaper is reaped a moment after it ends.
    EXPECT_TRUE(WaitUntil([] { return !HasUnreapedChild(); }, 3000))
        << "a child was left unreaped";
  }

  ProcessApi& processes_ = *PlatformProcessApi();
  FakeSystemApi system_;

 private:
  long handles_before_ = 0;
};

}  // namespace quelmo
