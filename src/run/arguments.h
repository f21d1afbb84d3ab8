// The argument text of a run and what it holds: options and one path
// between double quotes. Pure rules, no platform in them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "run/long_options.h"
#include "state/run_state.h"

namespace quelmo {

// What the arguments of a run ask for, read once: the argument text and
// the path, the long options and their values. The four options are read
// from option_text by ReadOptions, as a host's text always was.
struct FormedArguments {
  enum Kind { kRun, kHelp, kVersion, kRefused };
  Kind kind = kRun;
  // kRun: the argument text, as a host gave it or as a host would have
  // written it (formed from a list): the run logs it.
  std::string text;
  // kRun: the text the four options are read from: the argument text, less
  // the long options and their values, so that a value never supplies one.
  std::string option_text;
  // kRun: the path as given, when it was given apart from the text (an
  // argument of its own); the text then holds it between double quotes,
  // which cannot carry a path that holds a double quote itself. Without
  // it the path is the text's own (PathOfArgumentText).
  std::optional<std::string> path;
  // kRun: every path, in order, when more than one was given and each of
  // them is there (then text and path hold the first); empty otherwise.
  std::vector<std::string> paths;
  // kRun: the long options, each applied once with the argument after it
  // when it takes a value.
  LongOptionValues long_options;
  // kRefused: what was given and how to write it instead.
  std::string reason;
};

// Forms the argument text from an argument list as a shell splits it:
// - "--help" or "-h", or "--version", before any "--": that, and nothing
//   else is formed;
// - one argument that begins with one of the four option names and a blank
//   and holds a double quote: the whole text, as a host passes it (read as
//   FormArgumentText reads it);
// - otherwise each of the four options is kept as it stands, with the
//   argument after it as its value (unless that is a known option too);
//   each long option (run/long_options.h) is applied, with the argument
//   after it as its value when it takes one: a long option's value that is
//   missing, empty, "--", a known option or outside the option's range
//   (LongOption::range) is refused, with that range. "--" ends the
//   options; every other argument is the path, taken verbatim and put
//   between double quotes. An unknown option (an argument that begins with
//   "-"), more than one path, or none at all is refused.
// The pieces are joined with single blanks; a long option's value goes into
// the text as a POSIX shell would take it back.
FormedArguments FormArguments(const std::vector<std::string>& arguments);
// The same, but more than one path is taken as several paths (paths) when
// exists says one of them at least is there as a file or folder and their
// whole, joined by blanks, is not: a path split by an unquoted blank gives
// pieces none of which is there, or a whole that is, and is refused as
// above.
FormedArguments FormArguments(
    const std::vector<std::string>& arguments,
    const std::function<bool(const std::string&)>& exists);

// Reads a whole argument text, as Windows hands it over and a host writes
// it. "--help", "-h" or "--version" as the whole text is answered. A text
// that holds nothing but the four options and a path is the host's: it is
// read as specified (its options from its pieces, its path between its
// first two double quotes). A long option (or anything that begins with
// "--") among the arguments the text splits into (SplitPlainArguments:
// double quotes group, backslashes are plain, as in "D:\Movies\"), outside
// double quotes, makes it a person's: then it is read as FormArguments reads
// that list (one path; an argument between double quotes is a path, never
// an option), and the text is kept as given.
FormedArguments FormArgumentText(const std::string& text);

// Splits at every blank; two blanks in a row give an empty piece.
std::vector<std::string> SplitAtBlanks(const std::string& text);

// An option value: a decimal number with an optional sign and fraction,
// rounded to the nearest integer, halves to even. Nothing for anything else.
std::optional<int64_t> ReadOptionNumber(const std::string& piece);

// Visits every piece and applies "-c", "-r", "-B" and "-w" with the piece
// after it; an unusable value leaves its field as it was. Then a width of 0
// becomes 1270.
void ReadOptions(const std::vector<std::string>& pieces, RunSettings* settings);

// The text after the first double quote up to the second one (or the end).
// On Windows every "/" becomes "\".
std::string PathOfArgumentText(const std::string& text);

}  // namespace quelmo
