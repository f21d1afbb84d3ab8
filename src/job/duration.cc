#include "job/duration.h"

#include <charconv>
#include <cmath>
#include <system_error>
#include <vector>

#include "job/round_half_even.h"
#include "platform/split_text.h"

namespace quelmo {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The number at the start of a piece: blanks, tabs and line feeds are
// ignored wherever they stand; then an optional sign, digits with an
// optional decimal point (always "."), and an optional exponent. Reading
// stops at the first character that cannot continue the number; no digits
// read as 0. False when the number lies outside the double range.
bool ReadNumber(const std::string& piece, double* value) {
  std::string text;
  for (char c : piece)
    if (c != ' ' && c != '\t' && c != '\n') text += c;

  size_t i = 0;
  const size_t n = text.size();
  std::string number;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    if (text[i] == '-') number += '-';
    ++i;
  }
  bool digits = false;
  while (i < n && IsDigit(text[i])) {
    number += text[i++];
    digits = true;
  }
  if (i < n && text[i] == '.') {
    number += text[i++];
    while (i < n && IsDigit(text[i])) {
      number += text[i++];
      digits = true;
    }
  }
  if (!digits) {
    *value = 0;
    return true;
  }
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    std::string exponent = "e";
    if (j < n && (text[j] == '+' || text[j] == '-')) exponent += text[j++];
    bool exponent_digits = false;
    while (j < n && IsDigit(text[j])) {
      exponent += text[j++];
      exponent_digits = true;
    }
    if (exponent_digits) number += exponent;
  }

  // from_chars reads the C form whatever the locale.
  double parsed = 0;
  std::from_chars_result result =
      std::from_chars(number.data(), number.data() + number.size(), parsed);
  if (result.ec != std::errc() || !std::isfinite(parsed)) return false;
  *value = parsed;
  return true;
}

// Stores the rounded value only when it is finite and fits 32 bits.
void StoreRounded(double value, int32_t* total) {
  if (!std::isfinite(value)) return;
  double rounded = RoundHalfEven(value);
  if (rounded < -2147483648.0 || rounded > 2147483647.0) return;
  *total = static_cast<int32_t>(rounded);
}

}  // namespace

int32_t DurationToSeconds(const std::string& text) {
  const std::vector<std::string> pieces = SplitAt(text, ':');
  if (pieces.size() != 3) return 0;  // no colon at all gives one piece

  // Each step is rounded to 32 bits on its own; a step whose value cannot
  // be had or does not fit leaves the total as it was.
  int32_t total = 0;
  double number = 0;
  if (ReadNumber(pieces[0], &number) && number > 0)
    StoreRounded(number * 3600, &total);
  if (ReadNumber(pieces[1], &number) && number > 0)
    StoreRounded(number * 60 + total, &total);
  if (ReadNumber(pieces[2], &number) && number > 0)
    StoreRounded(total + number, &total);
  return total;
}

bool IsDurationText(const std::string& text) {
  const std::vector<std::string> pieces = SplitAt(text, ':');
  if (pieces.size() != 3) return false;
  for (const std::string& piece : pieces) {
    if (piece.empty()) return false;
    for (char c : piece)
      if (!IsDigit(c)) return false;
  }
  return true;
}

}  // namespace quelmo
