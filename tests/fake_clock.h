// A clock for tests that moves only when a test (or a double's wait) moves
// it. The limit watcher of DOSOutputs reads it from a thread of its own.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>

#include "platform/clock.h"

namespace quelmo {

class FakeClock : public Clock {
 public:
  FakeClock() = default;
  FakeClock(const FakeClock& other) { *this = other; }
  FakeClock& operator=(const FakeClock& other) {
    now_micros = other.now_micros.load();
    seconds_since_midnight = other.seconds_since_midnight;
    return *this;
  }

  // The monotonic clock, from 1000 s on.
  std::atomic<int64_t> now_micros{int64_t{1000} * 1000000};
  // 09:30:15.
  double seconds_since_midnight = 34215.0;

  void Advance(double seconds) { now_micros += std::llround(seconds * 1e6); }
  void SetSeconds(double seconds) { now_micros = std::llround(seconds * 1e6); }
  double Seconds() const { return static_cast<double>(now_micros) / 1e6; }

  int64_t NowMicros() override { return now_micros; }
  double SecondsSinceMidnight() override { return seconds_since_midnight; }
};

}  // namespace quelmo
