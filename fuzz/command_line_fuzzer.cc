// Command lines as a Windows program reads its own: a line built from a
// program and quoted arguments splits back into them, byte for byte.
//
// The input is cut at NUL bytes: the first text is the program, the others
// its arguments. A command line is NUL-terminated text, so no argument can
// hold a NUL; bytes are arbitrary otherwise. The program's name cannot hold
// a double quote (no file name can), so those are taken out of it.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "platform/command_line.h"

namespace {

std::string Build(const std::string& program,
                  const std::vector<std::string>& arguments, bool tabs) {
  std::string line = '"' + program + '"';
  for (const std::string& argument : arguments)
    line += (tabs ? "\t " : " ") + quelmo::QuoteArgument(argument);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = quelmo_fuzz::TextOf(data, size);
  std::vector<std::string> pieces = quelmo_fuzz::CutAtNul(input);
  std::string program;
  for (char c : pieces[0])
    if (c != '"') program += c;
  std::vector<std::string> arguments(pieces.begin() + 1, pieces.end());

  // The split of a built line gives back the program and every argument.
  const bool tabs = size > 0 && data[0] % 2 == 1;
  std::string line = Build(program, arguments, tabs);
  std::vector<std::string> split = quelmo::SplitCommandLine(line);
  FUZZ_CHECK(split.size() == arguments.size() + 1);
  FUZZ_CHECK(split[0] == program);
  for (size_t i = 0; i < arguments.size(); ++i)
    FUZZ_CHECK(split[i + 1] == arguments[i]);
  FUZZ_CHECK(quelmo::ProgramOfCommandLine(line) == program);

  // Plain text comes out between plain quotes.
  for (const std::string& argument : arguments) {
    if (argument.find('"') == std::string::npos &&
        (argument.empty() || argument.back() != '\\'))
      FUZZ_CHECK(quelmo::QuoteArgument(argument) == '"' + argument + '"');
  }

  // Any text as a command line: what it splits into, built again, splits
  // into the same.
  std::vector<std::string> first = quelmo::SplitCommandLine(input);
  FUZZ_CHECK(!first.empty());
  FUZZ_CHECK(first[0] == quelmo::ProgramOfCommandLine(input));
  if (first[0].find('"') == std::string::npos) {
    std::vector<std::string> rest(first.begin() + 1, first.end());
    FUZZ_CHECK(quelmo::SplitCommandLine(Build(first[0], rest, false)) == first);
  }
  return 0;
}
