#include "platform/windowing-win32.h"

namespace quelmo {
namespace {

// A function of the library as the type of the call it is.
template <typename Call>
void Find(HMODULE library, const char* name, Call* call) {
  // Through the type of a function without parameters, which any function
  // pointer may be cast to and back.
  *call = reinterpret_cast<Call>(
      reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}

WindowingCalls Load() {
  WindowingCalls calls;
  // A known library of the system: always the system's own copy.
  HMODULE library = LoadLibraryW(L"user32.dll");
  if (library == nullptr) return calls;
  Find(library, "MessageBoxW", &calls.message_box);
  Find(library, "PeekMessageW", &calls.peek_message);
  Find(library, "TranslateMessage", &calls.translate_message);
  Find(library, "DispatchMessageW", &calls.dispatch_message);
  Find(library, "MsgWaitForMultipleObjectsEx", &calls.wait_for_messages);
  if (!calls.loaded()) calls = WindowingCalls();
  // The library stays loaded for the life of the program.
  return calls;
}

}  // namespace

const WindowingCalls& Windowing() {
  static const WindowingCalls calls = Load();
  return calls;
}

}  // namespace quelmo
