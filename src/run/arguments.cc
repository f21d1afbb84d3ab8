/*
 * Turns an argument list into one line of text, and reads such a line back into settings, a path
 * and switches. FormArguments answers help and version first, passes a ready-made text through,
 * and otherwise sorts the arguments into options and paths, joining them or refusing with a
 * corrected command line. On the reading side the line is cut by SplitAtBlanks before ReadOptions
 * and AsksForFast see it, while PathOfArgumentText and ReadLibraryOptions need it uncut, since
 * they look for the quotes. Both directions share ReadOptionNumber, so a glued value is recognised
 * by the same rule that later reads it.
 */
#include "run/arguments.h"

#include <cctype>
#include <functional>
#include <limits>
#include <string_view>

#include "platform/command_line.h"
#include "platform/env.h"
#include "platform/split_text.h"

namespace quelmo {
namespace {

// ReadOptions switches on the second character of a name accepted here, so a name added here needs
// a case there and an entry in kShortOptions.
bool IsOptionName(const std::string& piece) {
  return piece == "-c" || piece == "-r" || piece == "-B" || piece == "-w";
}

constexpr char kFastSwitch[] = "--fast";

// The range is compared in 64 bits before the cast, so a number too big for the field leaves it
// alone instead of wrapping round.
template <typename Field>
void Apply(const std::optional<int64_t>& value, Field* field) {
  if (value && *value >= std::numeric_limits<Field>::min() &&
      *value <= std::numeric_limits<Field>::max())
    *field = static_cast<Field>(*value);
}

}  // namespace

namespace {

// Every option the forming knows, and whether it takes the argument after
// it as its value: the four of the option reader and the long ones.
struct KnownOption {
  const char* name;
  bool takes_value;
};
constexpr KnownOption kShortOptions[] = {
    {"-c", true},
    {"-r", true},
    {"-B", true},
    {"-w", true},
};

// The result is a copy, but its name still points at the table's literal, which lives as long as
// the program.
std::optional<KnownOption> KnownOptionNamed(const std::string& argument) {
  for (const KnownOption& option : kShortOptions)
    if (argument == option.name) return option;
  if (const LongOption* option = LongOptionNamed(argument))
    return KnownOption{option->name, option->takes_value};
  return std::nullopt;
}

// An argument as a POSIX shell would take it back unchanged.
std::string ShellQuoted(const std::string& argument) {
  // An empty argument counts as not plain; printed bare it would vanish from the suggested
  // command.
  bool plain = !argument.empty();
  for (char c : argument)
    if (!(std::isalnum(static_cast<unsigned char>(c)) ||
          std::string_view("/._-+,:=@%").find(c) != std::string_view::npos))
      plain = false;
  return plain ? argument : SingleQuoted(argument);
}

std::string Joined(const std::vector<std::string>& pieces) {
  std::string text;
  for (const std::string& piece : pieces) {
    // The blank depends on the text so far. An empty value in the middle still gets its own: "-c",
    // "", "-r" becomes "-c", two blanks, "-r", which splits back into the same three pieces.
    if (!text.empty()) text += ' ';
    text += piece;
  }
  return text;
}

FormedArguments Refused(std::string reason) {
  FormedArguments formed;
  formed.kind = FormedArguments::kRefused;
  formed.reason = "invalid command line: " + std::move(reason);
  return formed;
}

// "-c4" and the like: one of the four options with a number glued to it.
bool IsGluedOption(const std::string& argument) {
  // The length test keeps a bare "-c" out. "-B-30" passes because "-30" reads as a number; "-cx"
  // does not and is treated as an unknown option.
  return argument.size() > 2 && IsOptionName(argument.substr(0, 2)) &&
         ReadOptionNumber(argument.substr(2)).has_value();
}

// The arguments as a shell would be given them, each glued option split.
std::string WithGluedOptionsSplit(const std::vector<std::string>& arguments) {
  // The whole list is rewritten, not just the argument that was met, so "-c4 -r3" is put right in
  // one go.
  std::vector<std::string> fixed;
  for (const std::string& argument : arguments) {
    if (IsGluedOption(argument)) {
      fixed.push_back(argument.substr(0, 2));
      fixed.push_back(ShellQuoted(argument.substr(2)));
    } else {
      fixed.push_back(ShellQuoted(argument));
    }
  }
  return Joined(fixed);
}

bool IsWholeText(const std::string& argument) {
  // The quote is required because the path of a ready-made text is read from between quotes.
  if (argument.find('"') == std::string::npos) return false;
  for (const char* name : {"-c ", "-r ", "-B ", "-w "})
    if (argument.starts_with(name)) return true;
  return false;
}

}  // namespace

FormedArguments FormArguments(const std::vector<std::string>& arguments) {
  // With nothing reported as there, more than one path is refused whatever is on the disk.
  return FormArguments(arguments, [](const std::string&) { return false; });
}

FormedArguments FormArguments(
    const std::vector<std::string>& arguments,
    const std::function<bool(const std::string&)>& exists) {
  FormedArguments formed;
  // This pass runs before any checking, so a list with errors in it still gets its help. The first
  // match wins: "--version --help" gives the version.
  for (const std::string& argument : arguments) {
    if (argument == "--") break;
    if (argument == "--help" || argument == "-h") {
      formed.kind = FormedArguments::kHelp;
      return formed;
    }
    if (argument == "--version") {
      formed.kind = FormedArguments::kVersion;
      return formed;
    }
  }
  // The path is left unset here, which tells the caller that it has to be read out of the text.
  if (arguments.size() == 1 && IsWholeText(arguments[0])) {
    formed.text = arguments[0];
    return formed;
  }

  std::vector<std::string> options;  // as they will stand in the text
  std::vector<std::string> paths;
  // Set when the first path is met, so the quoted path lands where it was typed: 0 when it came
  // before the options, 4 after "-c 4 -r 3".
  size_t path_at = 0;  // where the path stands among the options
  bool options_ended = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (options_ended) {
      if (paths.empty()) path_at = options.size();
      paths.push_back(argument);
      continue;
    }
    if (argument == "--") {
      options_ended = true;
      continue;
    }
    if (std::optional<KnownOption> option = KnownOptionNamed(argument)) {
      options.push_back(argument);
      // The value is taken unseen, which lets "-B -7" through. It also means that "-r /v/a.avi"
      // uses up the path as the value of -r, and the list is then refused for having none.
      if (option->takes_value && i + 1 < arguments.size() &&
          !KnownOptionNamed(arguments[i + 1]))
        options.push_back(arguments[++i]);
      continue;
    }
    // This has to come before the general test for "-", which would advise putting "-c4" after
    // "--" as if it were a path.
    if (IsGluedOption(argument))
      return Refused("unknown option " + argument +
                     "; an option and its value are separated by a blank, "
                     "as in: quelmo " +
                     WithGluedOptionsSplit(arguments));
    if (argument.starts_with("-")) {
      // The example holds the options gathered so far and the offending argument; what follows it
      // has not been looked at yet.
      std::vector<std::string> fixed = options;
      fixed.push_back("--");
      fixed.push_back(ShellQuoted(argument));
      // "-b" for "-B": the letter case counts.
      std::string other_case = argument;
      // Swapping the case makes sense for a single letter. A digit stays the same, and the
      // comparison below then drops the hint.
      if (other_case.size() == 2)
        other_case[1] = std::isupper(static_cast<unsigned char>(argument[1]))
                            ? std::tolower(argument[1])
                            : std::toupper(argument[1]);
      const std::string meant =
          other_case != argument && KnownOptionNamed(other_case)
              ? " (did you mean " + other_case + "?)"
              : "";
      return Refused("unknown option " + ShellQuoted(argument) + meant +
                     "; the options are -c, -r, -B and -w; a path that "
                     "begins with - goes after --, as in: quelmo " +
                     Joined(fixed));
    }
    if (paths.empty()) path_at = options.size();
    paths.push_back(argument);
  }

  if (paths.empty())
    return Refused(options.empty() ? "no options and no movie or folder given"
                                   : "no movie or folder given");
  // Several paths, unless they are the pieces of one path split at its
  // blanks: then none of them is there, or their whole is.
  bool one_there = false;
  for (const std::string& path : paths)
    if (!one_there && exists(path)) one_there = true;
  // Both questions are needed. With "Our" and "Our Film.mkv" both there, the pieces "Our" and
  // "Film.mkv" pass the first but fail the second, so they are taken as one split path.
  if (paths.size() > 1 && one_there && !exists(Joined(paths))) {
    options.insert(options.begin() + static_cast<std::ptrdiff_t>(path_at),
                   '"' + paths[0] + '"');
    formed.text = Joined(options);
    formed.path = paths[0];
    formed.paths = paths;
    return formed;
  }
  // The suggestion puts the joined path last, wherever its pieces stood.
  if (paths.size() > 1) {
    std::vector<std::string> given;
    for (const std::string& path : paths) given.push_back(ShellQuoted(path));
    std::vector<std::string> fixed = options;
    fixed.push_back(ShellQuoted(Joined(paths)));
    return Refused("more than one path: " + Joined(given) +
                   "; a path with blanks goes between quotes, as in: "
                   "quelmo " +
                   Joined(fixed));
  }

  const std::string& path = paths[0];
  options.insert(options.begin() + static_cast<std::ptrdiff_t>(path_at),
                 '"' + path + '"');
  formed.text = Joined(options);
  formed.path = path;
  return formed;
}

// The quote state carries over from piece to piece, so in "/v/my --fast film.avi" between quotes
// the middle piece is seen as inside. A third quote opens a new quoted stretch.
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
  // Growth stops once the value reaches 2^40, so it stays below about 1.1e13 and cannot overflow,
  // yet is still too large for a 32-bit field. Further digits are read and counted but not added.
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
  // Digits on either side of the point count, so "5." and ".5" are numbers while "." and "-" are
  // not. Text left over, as in "4x", refuses the whole piece.
  if (digits == 0 || i != piece.size()) return std::nullopt;
  // At exactly a half, an odd whole part moves up and an even one stays: 3.5 gives 4, 2.5 gives 2.
  // The sign is put on afterwards, so -3.5 gives -4.
  if (first > 5 || (first == 5 && (rest_nonzero || whole % 2 == 1))) ++whole;
  return negative ? -whole : whole;
}

void ReadOptions(const std::vector<std::string>& pieces,
                 RunSettings* settings) {
  for (size_t i = 0; i < pieces.size(); ++i) {
    // A name in last place has no value and changes nothing, so an earlier value for it stands.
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
  // Done after the loop, so an explicit 0, an unusable value and a missing -w end alike. A
  // negative width is kept.
  if (settings->width == 0) settings->width = 1270;
}

LibraryOptions ReadLibraryOptions(const std::string& text) {
  return ReadLongOptions(text).library;
}

std::string PathOfArgumentText(const std::string& text) {
  // Without a closing quote the rest of the text is the path, trailing blanks included. No quote
  // and an empty pair both give an empty string.
  size_t open = text.find('"');
  if (open == std::string::npos) return std::string();
  size_t close = text.find('"', open + 1);
  return NativeSeparators(text.substr(open + 1, close == std::string::npos
                                                    ? std::string::npos
                                                    : close - open - 1));
}

}  // namespace quelmo
