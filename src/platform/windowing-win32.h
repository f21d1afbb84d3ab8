// The few calls of the windowing library (user32) this program makes: a
// message box and the dispatch of window messages while it waits. The
// library is loaded at the first of them, never at the program's start:
// under Wine it connects to the window station and the desktop as it is
// loaded, which took a sixth of the program's own start-up, and a run that
// shows no message and waits for no sheet run (a probe, say) needs none.
#pragma once

#include <windows.h>

namespace quelmo {

struct WindowingCalls {
  decltype(&MessageBoxW) message_box = nullptr;
  decltype(&PeekMessageW) peek_message = nullptr;
  decltype(&TranslateMessage) translate_message = nullptr;
  decltype(&DispatchMessageW) dispatch_message = nullptr;
  decltype(&MsgWaitForMultipleObjectsEx) wait_for_messages = nullptr;

  // Every call found (none is when the library cannot be loaded).
  bool loaded() const {
    return message_box != nullptr && peek_message != nullptr &&
           translate_message != nullptr && dispatch_message != nullptr &&
           wait_for_messages != nullptr;
  }
};

// The calls, the library loaded on the first ask; may be asked from
// several threads at once.
const WindowingCalls& Windowing();

}  // namespace quelmo
