// Time: the one clock every part of the run reads.
#pragma once

#include <cstdint>

namespace quelmo {

class Clock {
 public:
  virtual ~Clock() = default;

  // Microseconds on a clock that only moves forward: setting the time of
  // day or daylight saving moves it not.
  virtual int64_t NowMicros() = 0;
  // The local time of day in seconds since midnight, with fractions.
  virtual double SecondsSinceMidnight() = 0;
};

// Forwards every call to another Clock, so that a double overrides only the
// calls it watches.
class ClockWrapper : public Clock {
 public:
  explicit ClockWrapper(Clock* target) : target_(target) {}
  Clock* target() const { return target_; }

  int64_t NowMicros() override { return target_->NowMicros(); }
  double SecondsSinceMidnight() override {
    return target_->SecondsSinceMidnight();
  }

 private:
  Clock* target_;
};

}  // namespace quelmo
