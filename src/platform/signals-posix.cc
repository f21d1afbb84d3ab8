// Interruption on POSIX: the three signals are blocked in every thread and
// taken by one thread of their own with sigwait.
#include <signal.h>

#include <thread>

#include "platform/env.h"
#include "platform/platform_parts.h"

namespace quelmo {

void WatchInterruptions() {
  static sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  // Every thread started after this inherits the mask; children get an
  // empty one (see StartProcess).
  if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return;
  try {
    std::thread([] {
      for (;;) {
        int signal = 0;
        if (sigwait(&signals, &signal) == 0) InterruptPlatformProcesses(signal);
      }
    }).detach();
  } catch (...) {
    // No thread to be had: the signals end the process as before.
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  }
}

}  // namespace quelmo
