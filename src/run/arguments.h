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

// What a person's argument list (split and unquoted by a shell) asks for.
struct FormedArguments {
  enum Kind { kRun, kHelp, kVersion, kRefused };
  Kind kind = kRun;
  // kRun: the argument text, as a host would have written it.
  std::string text;
  // kRun: the path as given, when it was given apart from the text (an
  // argument of its own); the text then holds it between double quotes,
  // which cannot carry a path that holds a double quote itself.
  std::optional<std::string> path;
  // kRun: every path, in order, when more than one was given and each of
  // them is there (then text and path hold the first); empty otherwise.
  std::vector<std::string> paths;
  // kRefused: what was given and how to write it instead.
  std::string reason;
};

// The argument forming knows the four options the option reader applies and
// also the long options of later work (the table of run/long_options.h), so
// that those are kept in the text (with their values) instead of refused;
// the reader passes over pieces it does not know.
// Forms the argument text from an argument list:
// - "--help" or "-h", or "--version", before any "--": that, and nothing
//   else is formed;
// - one argument that begins with one of the four option names and a blank
//   and holds a double quote: the whole text, as a host passes it;
// - otherwise each known option is kept as it stands, with the argument
//   after it as its value (unless that is a known option too); "--" ends the
//   options; every other argument is the path, taken verbatim and put
//   between double quotes. An unknown option (an argument that begins with
//   "-"), more than one path, or none at all is refused.
// The pieces are joined with single blanks.
FormedArguments FormArguments(const std::vector<std::string>& arguments);
// The same, but more than one path is taken as several paths (paths) when
// exists says one of them at least is there as a file or folder and their
// whole, joined by blanks, is not: a path split by an unquoted blank gives
// pieces none of which is there, or a whole that is, and is refused as
// above.
FormedArguments FormArguments(
    const std::vector<std::string>& arguments,
    const std::function<bool(const std::string&)>& exists);

// True when a piece outside the double quotes of the path is "--fast": the
// run asks for the fast sheet. The option reader passes over that piece
// like any it does not know.
bool AsksForFast(const std::vector<std::string>& pieces);

// Splits at every blank; two blanks in a row give an empty piece.
std::vector<std::string> SplitAtBlanks(const std::string& text);

// An option value: a decimal number with an optional sign and fraction,
// rounded to the nearest integer, halves to even. Nothing for anything else.
std::optional<int64_t> ReadOptionNumber(const std::string& piece);

// Visits every piece and applies "-c", "-r", "-B" and "-w" with the piece
// after it; an unusable value leaves its field as it was. Then a width of 0
// becomes 1270.
void ReadOptions(const std::vector<std::string>& pieces, RunSettings* settings);

// The long options of a library walk in the argument text: "--jobs" with
// the piece after it a number from 1 to kMostJobs (rounded as the options
// are; an unusable value leaves 1), "--keep-going" and "--skip-existing".
// Only pieces outside the path (the text from the first double quote to the
// second) count, so a path never turns one on. Every other piece is passed
// over, as the option reader passes it over.
LibraryOptions ReadLibraryOptions(const std::string& text);

// The text after the first double quote up to the second one (or the end).
// On Windows every "/" becomes "\".
std::string PathOfArgumentText(const std::string& text);

}  // namespace quelmo
