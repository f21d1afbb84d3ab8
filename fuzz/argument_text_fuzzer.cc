// The argument text and its checks: the split at blanks, the option
// numbers, the options read into the settings and the path between quotes.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "run/arguments.h"
#include "state/run_state.h"

namespace {

using quelmo::RunSettings;

// A decimal read the plain way, for comparison: a sign, then digits with at
// most one point among them and at least one digit; the whole part is
// rounded by the fraction's digits, halves to even. big: the value lies at
// 2^40 or beyond, where the rule only promises a value out of every
// field's range.
struct Decimal {
  bool valid = false;
  bool big = false;
  int64_t value = 0;
};

Decimal ReferenceNumber(const std::string& text) {
  Decimal d;
  std::string body = text;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.erase(0, 1);
  }
  size_t point = body.find('.');
  std::string whole = body.substr(0, point);
  std::string fraction =
      point == std::string::npos ? std::string() : body.substr(point + 1);
  for (const std::string* part : {&whole, &fraction}) {
    for (char c : *part) {
      if (c < '0' || c > '9') return d;  // a second point falls here too
    }
  }
  if (whole.empty() && fraction.empty()) return d;
  d.valid = true;

  whole.erase(0, whole.find_first_not_of('0'));
  if (whole.size() > 13) {  // 10^13 > 2^40
    d.big = true;
    return d;
  }
  uint64_t value = 0;
  for (char c : whole) value = value * 10 + static_cast<uint64_t>(c - '0');
  // A fraction without its trailing zeros compares with "5" as text the
  // way it compares with one half as a number.
  fraction.erase(fraction.find_last_not_of('0') + 1);
  if (!fraction.empty()) {
    int order = fraction.compare("5");
    if (order > 0 || (order == 0 && value % 2 == 1)) ++value;
  }
  if (value >= (uint64_t{1} << 40)) {
    d.big = true;
    return d;
  }
  d.value =
      negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
  return d;
}

void CheckNumber(const std::string& piece) {
  std::optional<int64_t> got = quelmo::ReadOptionNumber(piece);
  Decimal want = ReferenceNumber(piece);
  FUZZ_CHECK(got.has_value() == want.valid);
  if (!got) return;
  if (want.big) {
    FUZZ_CHECK(*got >= (int64_t{1} << 40) || *got <= -(int64_t{1} << 40));
  } else {
    FUZZ_CHECK(*got == want.value);
  }
}

bool IsOptionName(const std::string& piece) {
  return piece == "-c" || piece == "-r" || piece == "-B" || piece == "-w";
}

template <typename Field>
void Model(const Decimal& d, Field* field) {
  if (d.valid && !d.big && d.value >= std::numeric_limits<Field>::min() &&
      d.value <= std::numeric_limits<Field>::max())
    *field = static_cast<Field>(d.value);
}

// The settings after ReadOptions, as a model: every option name followed by
// a piece sets its field when that piece is a number the field holds; the
// last one wins; a width of 0 becomes 1270.
RunSettings ModelOptions(const std::vector<std::string>& pieces,
                         RunSettings settings) {
  for (size_t i = 0; i + 1 < pieces.size(); ++i) {
    if (!IsOptionName(pieces[i])) continue;
    Decimal d = ReferenceNumber(pieces[i + 1]);
    char name = pieces[i][1];
    if (name == 'c') Model(d, &settings.columns);
    if (name == 'r') Model(d, &settings.rows);
    if (name == 'B') Model(d, &settings.begin);
    if (name == 'w') Model(d, &settings.width);
  }
  if (settings.width == 0) settings.width = 1270;
  return settings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = quelmo_fuzz::TextOf(data, size);

  // The pieces joined with single blanks give the text back; no piece holds
  // a blank.
  std::vector<std::string> pieces = quelmo::SplitAtBlanks(text);
  FUZZ_CHECK(!pieces.empty());
  std::string joined;
  for (size_t i = 0; i < pieces.size(); ++i) {
    FUZZ_CHECK(pieces[i].find(' ') == std::string::npos);
    if (i > 0) joined += ' ';
    joined += pieces[i];
  }
  FUZZ_CHECK(joined == text);

  // Option numbers agree with the plain reading, for the whole text and for
  // every piece.
  CheckNumber(text);
  for (const std::string& piece : pieces) CheckNumber(piece);

  // The options: as the model has them, whatever the settings were before
  // (the first bytes pick them); the width is never 0 afterwards.
  RunSettings before;
  if (size >= 2)
    before.width = static_cast<int16_t>(data[0] % 3 == 0 ? 0 : data[1]);
  if (size >= 3) before.columns = static_cast<int16_t>(data[2]);
  RunSettings settings = before;
  quelmo::ReadOptions(pieces, &settings);
  RunSettings want = ModelOptions(pieces, before);
  FUZZ_CHECK(settings.width != 0);
  FUZZ_CHECK(settings.columns == want.columns);
  FUZZ_CHECK(settings.rows == want.rows);
  FUZZ_CHECK(settings.begin == want.begin);
  FUZZ_CHECK(settings.width == want.width);

  // The path: the text between the first double quote and the next one (or
  // the end); no quote in it; nothing without a quote.
  std::string path = quelmo::PathOfArgumentText(text);
  size_t open = text.find('"');
  FUZZ_CHECK(path.find('"') == std::string::npos);
  if (open == std::string::npos) {
    FUZZ_CHECK(path.empty());
  } else {
    std::string native = text.substr(open + 1, path.size());
    if constexpr (quelmo::kWindows) {
      for (char& c : native)
        if (c == '/') c = '\\';
    }
    FUZZ_CHECK(native == path);
    size_t after = open + 1 + path.size();
    FUZZ_CHECK(after == text.size() || text[after] == '"');
  }
  return 0;
}
