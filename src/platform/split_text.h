// Cutting a text into pieces at one character: the pure rule that the
// argument text (at blanks) and FFmpeg's duration text (at colons) share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quelmo {

// Splits at every separator: n separators give n + 1 pieces, two in a row
// give an empty piece, and a text without one is one piece (the empty text
// too).
inline std::vector<std::string> SplitAt(std::string_view text, char separator) {
  std::vector<std::string> pieces(1);
  for (char c : text) {
    if (c == separator)
      pieces.emplace_back();
    else
      pieces.back() += c;
  }
  return pieces;
}

}  // namespace quelmo
