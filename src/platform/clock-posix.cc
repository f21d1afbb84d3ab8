// The clock on POSIX: CLOCK_MONOTONIC, and the local time of day from
// CLOCK_REALTIME.
#include <time.h>

#include "platform/platform_parts.h"

namespace quelmo {
namespace {

class PosixClock : public Clock {
 public:
  int64_t NowMicros() override {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
  }

  double SecondsSinceMidnight() override {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local;
    localtime_r(&now.tv_sec, &local);
    return local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec +
           now.tv_nsec / 1e9;
  }
};

}  // namespace

Clock* PlatformClock() {
  static PosixClock clock;
  return &clock;
}

}  // namespace quelmo
