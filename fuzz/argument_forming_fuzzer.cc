// The Linux argument forming: an argument list, as a shell hands it over,
// made into the argument text. The input is cut at NUL bytes into the list.
//
// It asserts what holds whatever the details of the rules: help and
// version, refusals with a reason, the path verbatim between quotes, the
// known options kept.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "platform/command_line.h"
#include "run/arguments.h"

namespace {

// The four short options and the table of the long ones.
bool IsKnownOption(const std::string& piece) {
  for (const char* name : {"-c", "-r", "-B", "-w"})
    if (piece == name) return true;
  return quelmo::LongOptionNamed(piece) != nullptr;
}

bool TakesValue(const std::string& piece) {
  if (piece == "-c" || piece == "-r" || piece == "-B" || piece == "-w")
    return true;
  const quelmo::LongOption* option = quelmo::LongOptionNamed(piece);
  return option != nullptr && option->takes_value;
}

bool HasPiece(const std::vector<std::string>& pieces, const std::string& p) {
  for (const std::string& piece : pieces)
    if (piece == p) return true;
  return false;
}

// A whole text (one argument that begins with one of the four options
// and holds a double quote) stands as given; where a long option in it has
// it read as a list, its path is one of the text's arguments. True when the
// list is such a text and formed has a path.
bool WholeTextReadAsList(const std::vector<std::string>& list,
                         const quelmo::FormedArguments& formed) {
  const bool whole_text =
      list.size() == 1 && list[0].find('"') != std::string::npos &&
      (list[0].starts_with("-c ") || list[0].starts_with("-r ") ||
       list[0].starts_with("-B ") || list[0].starts_with("-w "));
  if (!whole_text || !formed.path) return false;
  FUZZ_CHECK(formed.text == list[0]);
  bool among = false;
  for (const std::string& piece : quelmo::SplitPlainArguments(list[0]))
    if (piece == *formed.path) among = true;
  FUZZ_CHECK(among);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using quelmo::FormedArguments;
  std::vector<std::string> list =
      quelmo_fuzz::CutAtNul(quelmo_fuzz::TextOf(data, size));
  if (size == 0) list.clear();  // the empty list too
  const FormedArguments formed = quelmo::FormArguments(list);

  // The same list is always formed the same way.
  const FormedArguments again = quelmo::FormArguments(list);
  FUZZ_CHECK(again.kind == formed.kind && again.text == formed.text &&
             again.path == formed.path && again.reason == formed.reason);

  // Help and version come from an argument of their own before any "--",
  // whichever comes first, and from nothing else.
  FormedArguments::Kind asked = FormedArguments::kRun;
  for (const std::string& argument : list) {
    if (argument == "--") break;
    if (argument == "--help" || argument == "-h") {
      asked = FormedArguments::kHelp;
      break;
    }
    if (argument == "--version") {
      asked = FormedArguments::kVersion;
      break;
    }
  }
  if (asked != FormedArguments::kRun) {
    FUZZ_CHECK(formed.kind == asked);
    return 0;
  }
  FUZZ_CHECK(formed.kind == FormedArguments::kRun ||
             formed.kind == FormedArguments::kRefused);

  if (formed.kind == FormedArguments::kRefused) {
    // A refusal says why, and nothing is formed.
    FUZZ_CHECK(formed.reason.starts_with("invalid command line: "));
    FUZZ_CHECK(formed.text.empty() && !formed.path);
    return 0;
  }

  if (WholeTextReadAsList(list, formed)) return 0;

  if (!formed.path) {
    // Only a whole text passed as one argument is taken as it stands.
    FUZZ_CHECK(list.size() == 1 && formed.text == list[0]);
    FUZZ_CHECK(formed.text.find('"') != std::string::npos);
    return 0;
  }

  // Otherwise the path is one of the arguments, verbatim, and stands in the
  // text between double quotes; every known option before "--" stands in
  // the text as a piece of its own.
  bool among = false;
  for (const std::string& argument : list)
    if (argument == *formed.path) among = true;
  FUZZ_CHECK(among);
  FUZZ_CHECK(formed.text.find('"' + *formed.path + '"') != std::string::npos);
  const std::vector<std::string> pieces = quelmo::SplitAtBlanks(formed.text);
  for (const std::string& argument : list) {
    if (argument == "--") break;
    if (IsKnownOption(argument)) FUZZ_CHECK(HasPiece(pieces, argument));
  }
  // An argument that begins with "-" and is no known option before "--"
  // is never formed into a run.
  for (const std::string& argument : list) {
    if (argument == "--") break;
    if (argument.starts_with("-") && !IsKnownOption(argument)) {
      bool is_value = false;
      for (size_t i = 1; i < list.size(); ++i)
        if (list[i] == argument && TakesValue(list[i - 1])) is_value = true;
      FUZZ_CHECK(is_value);
    }
  }
  return 0;
}
