// The one seam through which all platform work goes. Everything above
// src/platform/ reaches the platform only through an Env it is given, so
// tests can swap any part of it for a fake.
#pragma once

#include "platform/clock.h"
#include "platform/conventions.h"
#include "platform/file_system.h"
#include "platform/process_api.h"
#include "platform/registry_api.h"
#include "platform/system_api.h"

namespace quelmo {

// Threads: --jobs calls every part from several threads at once, and each
// real part bears it.
// - files: no state; each AppendLine writes its line in one piece.
// - processes: POSIX keeps its handles and children under one lock (every
//   descriptor closes on exec); Windows lets one start at a time make
//   handles inheritable and one kill at a time hold the debug privilege.
//   WaitForProcess dispatches the window messages of the thread that waits.
// - registry: Windows' own; the POSIX store keeps its keys under a lock.
// - system: no state changes after the first PlatformSystemApi() call;
//   Now() on POSIX reads the environment, which nothing changes meanwhile.
// - clock: no state.
// The doubles under tests/ keep state without locks: one thread each.
struct Env {
  FileSystem* files = nullptr;
  ProcessApi* processes = nullptr;
  RegistryApi* registry = nullptr;
  SystemApi* system = nullptr;
  Clock* clock = nullptr;
};

// The real platform. argc/argv are those main() was given (POSIX takes its
// arguments from them; Windows reads its own command line). The objects live
// until the process ends. registry_wait: see LockWait.
Env PlatformEnv(int argc, char** argv,
                LockWait registry_wait = LockWait::kBounded);

// The program's own, called before any thread is started: SIGINT, SIGTERM
// and SIGHUP (Windows: Ctrl-C, Ctrl-Break and the console's close) no longer
// end the process. Each one ends every child PlatformEnv's processes started
// and refuses new starts; its Interruption() then tells the signal (Windows:
// 2, 21 and 1), and the run ends itself.
void WatchInterruptions();

}  // namespace quelmo
