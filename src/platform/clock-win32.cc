// The clock on Windows: the performance counter, and the local time of day.
#include <windows.h>

#include "platform/platform_parts.h"

namespace quelmo {
namespace {

class Win32Clock : public Clock {
 public:
  int64_t NowMicros() override {
    LARGE_INTEGER frequency;
    LARGE_INTEGER now;
    if (QueryPerformanceFrequency(&frequency) &&
        QueryPerformanceCounter(&now) && frequency.QuadPart > 0) {
      // Whole seconds and the rest apart, so a large counter cannot
      // overflow.
      LONGLONG seconds = now.QuadPart / frequency.QuadPart;
      LONGLONG rest = now.QuadPart % frequency.QuadPart;
      return static_cast<int64_t>(seconds) * 1000000 +
             static_cast<int64_t>(rest) * 1000000 / frequency.QuadPart;
    }
    return static_cast<int64_t>(GetTickCount64()) * 1000;
  }

  double SecondsSinceMidnight() override {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return now.wHour * 3600.0 + now.wMinute * 60.0 + now.wSecond +
           now.wMilliseconds / 1000.0;
  }
};

}  // namespace

Clock* PlatformClock() {
  static Win32Clock clock;
  return &clock;
}

}  // namespace quelmo
