/*
 * Splits command lines into arguments and quotes text so that it can be read back. ReadProgram
 * holds the simpler rule, in which quotes only group: it reads the first token for
 * ProgramOfCommandLine and SplitCommandLine, and every token for SplitPlainArguments.
 * SplitCommandLine reads the later tokens by the backslash rules that QuoteArgument writes for.
 * SingleQuoted stands apart and follows the quoting of a POSIX shell.
 */
#include "platform/command_line.h"

namespace quelmo {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Reads the program's name from the start of the text; returns where the
// name ends.
size_t ReadProgram(const std::string& text, std::string* program) {
  size_t i = 0;
  bool in_quotes = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      // The quote itself is dropped; one left open makes the token run to the end of the text.
      in_quotes = !in_quotes;
      continue;
    }
    if (!in_quotes && IsBlank(c)) break;
    if (program) *program += c;
  }
  return i;
}

}  // namespace

std::string ProgramOfCommandLine(const std::string& command_line) {
  std::string program;
  ReadProgram(command_line, &program);
  return program;
}

std::vector<std::string> SplitCommandLine(const std::string& command_line) {
  // The first slot exists from the start, so an empty text still gives one argument, an empty
  // program name.
  std::vector<std::string> arguments(1);
  size_t i = ReadProgram(command_line, &arguments[0]);
  const size_t n = command_line.size();
  bool in_quotes = false;
  for (;;) {
    while (i < n && IsBlank(command_line[i])) ++i;
    if (i >= n) break;
    std::string argument;
    for (;;) {
      // 2N backslashes and a quote: N backslashes, the quote toggles quoting.
      // 2N+1 backslashes and a quote: N backslashes and a literal quote.
      // Backslashes before anything else are literal.
      size_t backslashes = 0;
      while (i < n && command_line[i] == '\\') {
        ++i;
        ++backslashes;
      }
      bool copy = true;
      if (i < n && command_line[i] == '"') {
        if (backslashes % 2 == 0) {
          if (in_quotes && i + 1 < n && command_line[i + 1] == '"') {
            ++i;  // "" inside quotes: a literal quote
          } else {
            copy = false;
            in_quotes = !in_quotes;
          }
        }
        // Halving serves odd counts too: three backslashes and a quote leave one backslash, and
        // copy stays true to add the quote.
        backslashes /= 2;
      }
      argument.append(backslashes, '\\');
      // Tested only after the backslashes are added, so those that end an argument are kept.
      if (i >= n || (!in_quotes && IsBlank(command_line[i]))) break;
      if (copy) argument += command_line[i];
      ++i;
    }
    arguments.push_back(argument);
  }
  return arguments;
}

std::vector<std::string> SplitPlainArguments(const std::string& text,
                                             std::vector<bool>* quoted) {
  std::vector<std::string> arguments;
  if (quoted != nullptr) quoted->clear();
  size_t i = 0;
  for (;;) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    if (i >= text.size()) break;
    std::string argument;
    const std::string rest = text.substr(i);
    const size_t read = ReadProgram(rest, &argument);
    arguments.push_back(argument);
    // A quote found at or past read belongs to a later argument.
    if (quoted != nullptr) quoted->push_back(rest.find('"') < read);
    i += read;
  }
  return arguments;
}

std::string QuoteArgument(const std::string& argument) {
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      quoted.append(backslashes * 2 + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    backslashes = 0;
    quoted += c;
  }
  // The closing quote comes next and would be escaped by an odd count.
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

std::string SingleQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

}  // namespace quelmo
