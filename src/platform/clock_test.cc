// The platform's clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <thread>

#include "platform/platform_parts.h"

namespace quelmo {
namespace {

TEST(PlatformClock, MonotonicAndTimeOfDay) {
  Clock& clock = *PlatformClock();
  int64_t before = clock.NowMicros();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  int64_t after = clock.NowMicros();
  // The 100 ms sleep may measure up to 10 ms short; the upper bound leaves room for a busy
  // machine.
  EXPECT_GE(after - before, 90000);
  EXPECT_LT(after - before, 5000000);

  std::time_t now = std::time(nullptr);
  double of_day = clock.SecondsSinceMidnight();
  std::tm local = *std::localtime(&now);
  double expected = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  EXPECT_GE(of_day, 0);
  EXPECT_LT(of_day, 86400);
  double gap = of_day - expected;
  if (gap < -43200) gap += 86400;  // midnight fell between the two readings
  // Whole seconds were read first, so the gap is normally small and positive. Across midnight, 0.5
  // against 86399 gives -86398.5, which the added day turns into 1.5.
  EXPECT_GE(gap, -1);
  EXPECT_LT(gap, 3);
}

}  // namespace
}  // namespace quelmo
