// A test fixture for the tests of DOSOutputs that run real programs (the
// helper quelmo_child), on one thread or on several: before the suite's
// first test, the runs that open what stays for the process's life.
#pragma once

#include <chrono>
#include <thread>

#include "child_fixture.h"
#include "child_support.h"
#include "fake_system_api.h"
#include "platform/platform_parts.h"
#include "proc/dos_outputs.h"

namespace quelmo {

class DOSOutputsChildTest : public ChildProcessTest {
 protected:
  static void SetUpTestSuite() {
    ChildProcessTest::SetUpTestSuite();
    // The first run starts the thread that watches every run's limit, and
    // one that the watcher kills is its first kill: both open what stays
    // for the process's life before any handle is counted.
    FakeSystemApi system;
    DOSOutputs(*PlatformProcessApi(), system, *PlatformClock(), 0.3)
        .ExecuteCommand(ChildCommand({"sleep=10000"}));
    DOSOutputs(*PlatformProcessApi(), system, *PlatformClock())
        .ExecuteCommand(ChildCommand({}));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // And one ordinary run of both streams after that kill: under Wine the
    // first run after a kill from the watcher still opens one handle that
    // stays (seen as one more handle after the suite's first test).
    DOSOutputs(*PlatformProcessApi(), system, *PlatformClock())
        .ExecuteCommand(ChildCommand({"out=1", "err=2"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
};

}  // namespace quelmo
