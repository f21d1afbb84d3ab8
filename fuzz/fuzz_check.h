// What every fuzz target shares: a property check that stops the run with a
// message (libFuzzer then keeps the input as a crash file), and the cutting
// of one input into a list of texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Stops the run when a property does not hold: the message names it, and
// abort() is a deadly signal to libFuzzer, which writes the input out.
#define FUZZ_CHECK(condition)                                          \
  do {                                                                 \
    if (!(condition)) {                                                \
      std::fprintf(stderr, "%s:%d: property violated: %s\n", __FILE__, \
                   __LINE__, #condition);                              \
      std::abort();                                                    \
    }                                                                  \
  } while (false)

namespace quelmo_fuzz {

inline std::string TextOf(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// The texts of an input cut at every NUL byte (an argument of a program
// never holds one): n NULs give n + 1 texts.
inline std::vector<std::string> CutAtNul(const std::string& input) {
  std::vector<std::string> pieces(1);
  for (char c : input) {
    if (c == '\0')
      pieces.emplace_back();
    else
      pieces.back() += c;
  }
  return pieces;
}

}  // namespace quelmo_fuzz
