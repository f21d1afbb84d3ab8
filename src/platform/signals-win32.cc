// Interruption on Windows: the console's control events. A host's
// TerminateProcess cannot be caught; the next run clears what it left.
#include <windows.h>

#include "platform/env.h"
#include "platform/platform_parts.h"

namespace quelmo {
namespace {

BOOL WINAPI OnControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      InterruptPlatformProcesses(2);
      return TRUE;
    case CTRL_BREAK_EVENT:
      InterruptPlatformProcesses(21);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The process is ended when this returns: the run ends itself first.
      InterruptPlatformProcesses(1);
      Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void WatchInterruptions() { SetConsoleCtrlHandler(OnControl, TRUE); }

}  // namespace quelmo
