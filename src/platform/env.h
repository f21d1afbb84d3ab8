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

// Threads. quelmo itself calls its Env from one thread: nothing of it is
// shared between threads today. What the real platform's parts would bear:
// - files: neither implementation keeps any state, so calls may come from
//   several threads at once; each AppendLine writes its line in one piece.
// - processes: the POSIX one keeps the handles it gave out and its children
//   under one lock and may be called from several threads (it starts reaper
//   threads of its own for children whose handle was closed while they ran).
//   The Windows one keeps no state of its own, yet two of its calls reach
//   what the whole process shares: a child inherits every inheritable
//   handle, the write end of a pipe made on another thread meanwhile too
//   (whose reads would then wait for that child as well), and
//   KillProcessById switches the process's debug privilege on and back off
//   (two kills at once could switch it off under each other). So pipes,
//   starts and kills come from one thread at a time there; WaitForProcess
//   dispatches the window messages of the thread that waits.
// - registry: Windows' own is safe from several threads; the POSIX store
//   keeps its open keys under a lock and opens a connection for each
//   request, so it may be called from several threads too.
// - system: no state changes after the first PlatformSystemApi() call (the
//   POSIX one keeps the arguments it was first given), so its calls may come
//   from several threads; Now() on POSIX reads the environment, which nothing
//   may change meanwhile.
// - clock: keeps no state, so its calls may come from several threads.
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
// until the process ends.
Env PlatformEnv(int argc, char** argv);

}  // namespace quelmo
