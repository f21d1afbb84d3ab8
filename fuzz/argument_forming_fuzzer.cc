// The Linux argument forming: an argument list, as a shell hands it over,
// made into the argument text. The input is cut at NUL bytes into the list.
//
// The rule of which argument is put between quotes is kept apart in
// ReferenceForm(), so that a change of the forming rules changes one
// function here.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "run/arguments.h"

namespace {

bool IsOptionName(const std::string& piece) {
  return piece == "-c" || piece == "-r" || piece == "-B" || piece == "-w";
}

bool HoldsQuote(const std::string& piece) {
  return piece.find('"') != std::string::npos;
}

// How each argument stands in the text: an option value follows an option
// name and is none itself; every argument that is neither an option name
// nor a value is a path and goes between quotes unless it holds a quote;
// when there is no path, the last argument is one.
std::vector<std::string> ReferenceForm(const std::vector<std::string>& list) {
  const size_t n = list.size();
  std::vector<bool> value(n);
  bool any_path = false;
  for (size_t i = 0; i < n; ++i) {
    value[i] = i > 0 && IsOptionName(list[i - 1]) && !IsOptionName(list[i]);
    if (!value[i] && !IsOptionName(list[i])) any_path = true;
  }
  if (!any_path && n > 0) value[n - 1] = false;
  std::vector<std::string> forms;
  for (size_t i = 0; i < n; ++i) {
    bool bare = value[i] || IsOptionName(list[i]) || HoldsQuote(list[i]);
    forms.push_back(bare ? list[i] : '"' + list[i] + '"');
  }
  return forms;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> list =
      quelmo_fuzz::CutAtNul(quelmo_fuzz::TextOf(data, size));
  if (size == 0) list.clear();  // the empty list too
  const std::string text = quelmo::ArgumentTextFromList(list);

  // The text is the forms of the arguments in their order, one blank
  // between two.
  std::vector<std::string> forms = ReferenceForm(list);
  std::string want;
  for (size_t i = 0; i < forms.size(); ++i) {
    if (i > 0) want += ' ';
    want += forms[i];
  }
  FUZZ_CHECK(text == want);

  // Whatever the rules: every argument stands in the text as it is (option
  // names and arguments holding a quote bare), and every argument that is
  // no option name and holds no quote, and does not follow an option name,
  // stands between quotes.
  size_t at = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    size_t found = text.find(list[i], at);
    FUZZ_CHECK(found != std::string::npos);
    if (IsOptionName(list[i]) || HoldsQuote(list[i])) {
      FUZZ_CHECK(found == at);
    } else if (i == 0 || !IsOptionName(list[i - 1])) {
      FUZZ_CHECK(text.compare(at, list[i].size() + 2, '"' + list[i] + '"') ==
                 0);
    }
    at += forms[i].size() + 1;
  }

  // Arguments without blanks and quotes: the text splits back into as many
  // pieces, and the path read from it is the first argument put between
  // quotes.
  bool plain = true;
  for (const std::string& a : list) {
    if (a.find(' ') != std::string::npos || HoldsQuote(a)) plain = false;
  }
  if (plain && !list.empty()) {
    FUZZ_CHECK(quelmo::SplitAtBlanks(text).size() == list.size());
    std::string first_path;
    for (size_t i = 0; i < list.size(); ++i) {
      if (forms[i] != list[i]) {
        first_path = list[i];
        break;
      }
    }
    std::string path = quelmo::PathOfArgumentText(text);
    if constexpr (quelmo::kWindows) {
      for (char& c : first_path)
        if (c == '/') c = '\\';
    }
    FUZZ_CHECK(path == first_path);
  }
  return 0;
}
