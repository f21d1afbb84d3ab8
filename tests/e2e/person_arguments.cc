/*
 * Builds argument lists for the end-to-end tests and flattens each into the single text that
 * Host::Run takes, quoting by platform on the way.
 */
#include "person_arguments.h"

#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/conventions.h"

namespace quelmo {

const std::vector<std::string> kSmall = {"-c", "2", "-r", "1",
                                         "-B", "0", "-w", "160"};

std::vector<std::string> Joined(std::vector<std::string> first,
                                const std::vector<std::string>& second) {
  // first is the function's own copy, so a shared list such as kSmall stays unchanged.
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

std::string ArgumentText(const std::vector<std::string>& arguments) {
  std::string text;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // An empty argument counts as not plain: unquoted, it would vanish between two blanks.
    const bool plain = !argument.empty() &&
                       argument.find_first_of(" \t\"\\") == std::string::npos;
    if (!text.empty()) text += ' ';
    // {"-c", "2", "a.mkv"} gives -c 2 "a.mkv" on Windows, where the last argument is quoted even
    // when plain, and -c 2 a.mkv elsewhere.
    if (kWindows)
      text +=
          plain && i + 1 < arguments.size() ? argument : '"' + argument + '"';
    else
      text += plain ? argument : QuoteArgument(argument);
  }
  return text;
}

int RunArguments(const Host& host, const std::vector<std::string>& arguments) {
  return host.Run(ArgumentText(arguments));
}

}  // namespace quelmo
