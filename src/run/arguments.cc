#include "run/arguments.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <limits>
#include <string_view>

#include "platform/command_line.h"
#include "platform/env.h"
#include "platform/split_text.h"
#include "run/film_sheet.h"

namespace quelmo {
namespace {

// ReadOptions switches on the second character of a name accepted here, so a name added here needs
// a case there and an entry in kShortOptions.
bool IsOptionName(const std::string& piece) {
  return piece == "-c" || piece == "-r" || piece == "-B" || piece == "-w";
}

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

// How far apart two names are: the letters to add, remove, change or swap
// with their neighbour to turn one into the other.
size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::vector<size_t>> d(a.size() + 1,
                                     std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                          d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

// " (did you mean X?)" for the known option an unknown one was likely meant
// to be: "-B" for "-b" (the letter case counts), "--fast" for "--fsat".
std::string MeantOption(const std::string& argument) {
  if (argument.size() == 2) {
    std::string other_case = argument;
    other_case[1] = std::isupper(static_cast<unsigned char>(argument[1]))
                        ? static_cast<char>(std::tolower(argument[1]))
                        : static_cast<char>(std::toupper(argument[1]));
    if (other_case != argument && KnownOptionNamed(other_case))
      return " (did you mean " + other_case + "?)";
    return std::string();
  }
  if (!argument.starts_with("--")) return std::string();
  const std::string name = argument.substr(0, argument.find('='));
  const LongOption* closest = nullptr;
  size_t distance = 3;  // farther is no likely slip
  for (const LongOption& option : LongOptionTable()) {
    const size_t d = EditDistance(name, option.name);
    if (d < distance) {
      distance = d;
      closest = &option;
    }
  }
  return closest == nullptr
             ? std::string()
             : std::string(" (did you mean ") + closest->name + "?)";
}

// Why the long option at `at` has no value; nothing when the argument after
// it is one.
std::optional<std::string> MissingValue(const std::vector<std::string>& list,
                                        size_t at, const LongOption& option) {
  const std::string takes = list[at] + " takes " + option.range + ", and ";
  if (at + 1 >= list.size()) return takes + "none follows";
  const std::string& next = list[at + 1];
  if (next.empty()) return takes + "the empty argument is none";
  if (next == "--" || KnownOptionNamed(next))
    return takes + next +
           " is an option, not a value (a name that begins with - can be "
           "given as ./" +
           next + ")";
  return std::nullopt;
}

// An argument of a whole text that only a person writes: a long option, or
// anything that begins with "--".
bool IsPersonsOption(const std::string& argument) {
  return argument.starts_with("--") || LongOptionNamed(argument) != nullptr;
}

// The arguments of a list sorted into what the text holds: the options as
// they will stand in it, the four options apart, and the paths.
class ListReading {
 public:
  // literal, when not empty, tells for each argument whether it is a path
  // whatever it reads (it was between double quotes in a text).
  ListReading(const std::vector<std::string>& arguments,
              const std::vector<bool>& literal)
      : arguments_(arguments), literal_(literal) {}

  // Reads every argument, applying the long options to *values; the reason
  // when the list is refused.
  std::optional<std::string> Read(LongOptionValues* values) {
    bool options_ended = false;
    for (size_t i = 0; i < arguments_.size(); ++i) {
      const std::string& argument = arguments_[i];
      // Every option begins with "-"; after "--" or between double quotes
      // nothing is one.
      if (options_ended || (!literal_.empty() && literal_[i]) ||
          !argument.starts_with("-")) {
        AddPath(argument);
      } else if (argument == "--") {
        options_ended = true;
      } else if (IsOptionName(argument)) {
        options_.push_back(argument);
        four_.push_back(argument);
        if (i + 1 < arguments_.size() && !KnownOptionNamed(arguments_[i + 1])) {
          options_.push_back(arguments_[++i]);
          four_.push_back(arguments_[i]);
        }
      } else if (const LongOption* option = LongOptionNamed(argument)) {
        options_.push_back(argument);
        if (!option->takes_value) {
          option->apply(nullptr, values);
          continue;
        }
        if (std::optional<std::string> missing =
                MissingValue(arguments_, i, *option))
          return missing;
        const std::string& value = arguments_[++i];
        if (std::optional<std::string> why = option->apply(&value, values))
          return argument + " takes " + option->range + ", and " +
                 ShellQuoted(value) + " " + *why;
        options_.push_back(ShellQuoted(value));
      } else {
        return UnknownOption(argument);
      }
    }
    return std::nullopt;
  }

  const std::vector<std::string>& options() const { return options_; }
  const std::vector<std::string>& paths() const { return paths_; }
  // The text and the four options' text with the first path between double
  // quotes where it was given.
  std::string Text() const { return WithPath(options_, path_at_); }
  std::string FourText() const { return WithPath(four_, four_path_at_); }

 private:
  void AddPath(const std::string& path) {
    if (paths_.empty()) {
      path_at_ = options_.size();
      four_path_at_ = four_.size();
    }
    paths_.push_back(path);
  }

  std::string UnknownOption(const std::string& argument) const {
    if (IsGluedOption(argument))
      return "unknown option " + argument +
             "; an option and its value are separated by a blank, as in: "
             "quelmo " +
             WithGluedOptionsSplit(arguments_);
    std::vector<std::string> fixed = options_;
    fixed.push_back("--");
    fixed.push_back(ShellQuoted(argument));
    return "unknown option " + ShellQuoted(argument) + MeantOption(argument) +
           "; see quelmo --help for the options; a path that begins with - "
           "goes after --, as in: quelmo " +
           Joined(fixed);
  }

  std::string WithPath(std::vector<std::string> pieces, size_t at) const {
    pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(at),
                  '"' + paths_[0] + '"');
    return Joined(pieces);
  }

  const std::vector<std::string>& arguments_;
  const std::vector<bool>& literal_;
  std::vector<std::string> options_;  // as they will stand in the text
  std::vector<std::string> four_;     // the four options and their values
  std::vector<std::string> paths_;
  size_t path_at_ = 0;       // where the path stands among the options
  size_t four_path_at_ = 0;  // and among the four
};

// A list read into what it asks for; literal as ListReading takes it.
FormedArguments FormList(
    const std::vector<std::string>& arguments, const std::vector<bool>& literal,
    const std::function<bool(const std::string&)>& exists) {
  FormedArguments formed;
  ListReading list(arguments, literal);
  if (std::optional<std::string> refused = list.Read(&formed.long_options))
    return Refused(*refused);
  const std::vector<std::string>& paths = list.paths();
  if (paths.empty())
    return Refused(list.options().empty()
                       ? "no options and no movie or folder given"
                       : "no movie or folder given");
  // Several paths, unless they are the pieces of one path split at its
  // blanks: then none of them is there, or their whole is.
  bool one_there = false;
  for (const std::string& path : paths)
    if (!one_there && exists(path)) one_there = true;
  const bool several = paths.size() > 1 && one_there && !exists(Joined(paths));
  if (paths.size() > 1 && !several) {
    std::vector<std::string> given;
    for (const std::string& path : paths) given.push_back(ShellQuoted(path));
    std::vector<std::string> fixed = list.options();
    fixed.push_back(ShellQuoted(Joined(paths)));
    return Refused("more than one path: " + Joined(given) +
                   "; a path with blanks goes between quotes, as in: "
                   "quelmo " +
                   Joined(fixed));
  }
  formed.text = list.Text();
  formed.option_text = list.FourText();
  formed.path = paths[0];
  if (several) formed.paths = paths;
  return formed;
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
  if (arguments.size() == 1 && IsWholeText(arguments[0]))
    return FormArgumentText(arguments[0]);
  // A list refused is refused in its own words; one without a grid is the
  // film sheet's.
  formed = FormList(arguments, {}, exists);
  if (formed.kind != FormedArguments::kRun) return formed;
  const std::vector<std::string> film = WithFilmSheet(arguments);
  return film.size() == arguments.size() ? formed : FormList(film, {}, exists);
}

FormedArguments FormArgumentText(const std::string& text) {
  std::vector<bool> quoted;
  const std::vector<std::string> split = SplitPlainArguments(text, &quoted);
  // --help, -h or --version as the whole text: what a person types after
  // the program's name. A host's text is never one of them.
  FormedArguments formed;
  if (split.size() == 1 && !quoted[0]) {
    if (split[0] == "--help" || split[0] == "-h")
      formed.kind = FormedArguments::kHelp;
    if (split[0] == "--version") formed.kind = FormedArguments::kVersion;
    if (formed.kind != FormedArguments::kRun) return formed;
  }
  bool persons = false;
  for (size_t i = 0; i < split.size(); ++i)
    if (!quoted[i] && IsPersonsOption(split[i])) persons = true;
  if (!persons) {
    // The host's text, read as specified.
    formed.text = text;
    formed.option_text = text;
    return formed;
  }
  formed = FormList(split, quoted, [](const std::string&) { return false; });
  if (formed.kind == FormedArguments::kRun) {
    formed.text = text;
    // As the host's path is: on Windows every "/" becomes "\".
    formed.path = NativeSeparators(*formed.path);
  }
  return formed;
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
