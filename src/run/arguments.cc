#include "run/arguments.h"

#include <limits>

#include "platform/env.h"
#include "platform/split_text.h"

namespace quelmo {
namespace {

bool IsOptionName(const std::string& piece) {
  return piece == "-c" || piece == "-r" || piece == "-B" || piece == "-w";
}

constexpr char kFastSwitch[] = "--fast";

template <typename Field>
void Apply(const std::optional<int64_t>& value, Field* field) {
  if (value && *value >= std::numeric_limits<Field>::min() &&
      *value <= std::numeric_limits<Field>::max())
    *field = static_cast<Field>(*value);
}

}  // namespace

std::string ArgumentTextFromList(const std::vector<std::string>& arguments) {
  // Which arguments are option values: the one after an option name, unless
  // it is an option name itself. When that leaves no path at all, the last
  // argument is the path.
  const size_t n = arguments.size();
  std::vector<bool> is_value(n, false);
  bool has_path = false;
  for (size_t i = 0; i < n; ++i) {
    if (arguments[i] == kFastSwitch) {
      is_value[i] = true;
    } else if (IsOptionName(arguments[i])) {
      if (i + 1 < n && !IsOptionName(arguments[i + 1])) is_value[++i] = true;
    } else {
      has_path = true;
    }
  }
  if (!has_path && n > 0) is_value[n - 1] = false;

  std::string text;
  for (size_t i = 0; i < n; ++i) {
    const std::string& argument = arguments[i];
    if (i > 0) text += ' ';
    if (is_value[i] || IsOptionName(argument) ||
        argument.find('"') != std::string::npos)
      text += argument;
    else
      text += '"' + argument + '"';
  }
  return text;
}

bool AsksForFast(const std::vector<std::string>& pieces) {
  bool inside_quotes = false;
  for (const std::string& piece : pieces) {
    if (!inside_quotes && piece == kFastSwitch) return true;
    for (char c : piece)
      if (c == '"') inside_quotes = !inside_quotes;
  }
  return false;
}

std::vector<std::string> SplitAtBlanks(const std::string& text) {
  return SplitAt(text, ' ');
}

std::optional<int64_t> ReadOptionNumber(const std::string& piece) {
  size_t i = 0;
  bool negative = false;
  if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) {
    negative = piece[i] == '-';
    ++i;
  }
  // Whole part, exactly; far more digits than any field holds is out of range.
  constexpr int64_t kTooLarge = int64_t{1} << 40;
  int64_t whole = 0;
  size_t digits = 0;
  for (; i < piece.size() && piece[i] >= '0' && piece[i] <= '9'; ++i, ++digits)
    if (whole < kTooLarge) whole = whole * 10 + (piece[i] - '0');
  // The fraction decides the rounding: below a half, a half, or above.
  int first = -1;
  bool rest_nonzero = false;
  if (i < piece.size() && piece[i] == '.') {
    for (++i; i < piece.size() && piece[i] >= '0' && piece[i] <= '9';
         ++i, ++digits) {
      if (first < 0)
        first = piece[i] - '0';
      else if (piece[i] != '0')
        rest_nonzero = true;
    }
  }
  if (digits == 0 || i != piece.size()) return std::nullopt;
  if (first > 5 || (first == 5 && (rest_nonzero || whole % 2 == 1))) ++whole;
  return negative ? -whole : whole;
}

void ReadOptions(const std::vector<std::string>& pieces,
                 RunSettings* settings) {
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (!IsOptionName(pieces[i]) || i + 1 >= pieces.size()) continue;
    // The value is looked at, not consumed: the next visit compares it with
    // the option names like any piece.
    std::optional<int64_t> value = ReadOptionNumber(pieces[i + 1]);
    switch (pieces[i][1]) {
      case 'c':
        Apply(value, &settings->columns);
        break;
      case 'r':
        Apply(value, &settings->rows);
        break;
      case 'B':
        Apply(value, &settings->begin);
        break;
      case 'w':
        Apply(value, &settings->width);
        break;
    }
  }
  if (settings->width == 0) settings->width = 1270;
}

std::string PathOfArgumentText(const std::string& text) {
  size_t open = text.find('"');
  if (open == std::string::npos) return std::string();
  size_t close = text.find('"', open + 1);
  return NativeSeparators(text.substr(open + 1, close == std::string::npos
                                                    ? std::string::npos
                                                    : close - open - 1));
}

}  // namespace quelmo
