// The header's words measured in its font: a bound on their width.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "job/sheet_look.h"
#include "platform/text_codec.h"

namespace quelmo {
namespace {

// DejaVu Sans's advances in em, rounded up by class: the narrow marks and
// letters (i, j, l: 0.28; the blank, ".", ":": 0.32-0.34), the brackets,
// slashes, dashes and f, r, t (0.34-0.46), the other small letters and the
// digits (at most 0.64), the capitals (at most 0.79), the widest (m, w, M,
// W, %, @, # and the signs: at most 1.0), and whatever lies beyond ASCII
// as a full em.
double Advance(uint32_t code_point) {
  if (code_point >= 0x80) return 1.0;
  const char c = static_cast<char>(code_point);
  if (std::string_view(" .,:;'`!|ijl").find(c) != std::string_view::npos)
    return 0.36;
  if (std::string_view("()[]{}/\\-\"frt").find(c) != std::string_view::npos)
    return 0.5;
  if (std::string_view("mwMW%@#&+=<>~^").find(c) != std::string_view::npos)
    return 1.0;
  if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '$' ||
      c == '_' || c == '?' || c == '*')
    return 0.66;
  if (c >= 'A' && c <= 'Z') return 0.82;
  return 1.0;
}

}  // namespace

int64_t TextWidth(const std::string& text, int font_size) {
  // A pixel more a character: the hinted glyphs' advances are whole
  // pixels.
  double width = 0;
  for (size_t at = 0; at < text.size();)
    width += Advance(NextCodePoint(text, &at)) * font_size + 1;
  return static_cast<int64_t>(std::ceil(width));
}

std::string CutToWidth(const std::string& text, int font_size, int64_t width) {
  if (TextWidth(text, font_size) <= width) return text;
  const double room = static_cast<double>(width) - font_size - 1;
  double used = 0;
  size_t end = 0;
  for (size_t at = 0; at < text.size();) {
    used += Advance(NextCodePoint(text, &at)) * font_size + 1;
    if (used > room) break;
    end = at;
  }
  return text.substr(0, end) + "\xE2\x80\xA6";
}

}  // namespace quelmo
