// Rounding of a fraction to the nearest integer, halves to the even
// neighbour, whatever the floating-point rounding mode in force.
#pragma once

#include <cmath>

namespace quelmo {

inline double RoundHalfEven(double x) {
  double nearest = std::round(x);  // halves away from zero
  if (std::fabs(x - std::trunc(x)) == 0.5) nearest = 2.0 * std::round(x / 2.0);
  return nearest;
}

}  // namespace quelmo
