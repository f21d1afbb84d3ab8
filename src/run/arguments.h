// The argument text of a run and what it holds: options and one path
// between double quotes. Pure rules, no platform in them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "state/run_state.h"

namespace quelmo {

// Forms the argument text from an argument list that a shell has already
// split and unquoted. An option name ("-c", "-r", "-B", "-w") and the
// argument after it (unless that is an option name too) are taken as they
// stand, and so is "--fast". Every other argument is a path and is put between double quotes,
// unless it holds a double quote already (a host that quoted it itself, or
// passed the whole text as one argument). When no argument is left for the
// path, the last one is the path. The pieces are joined with single blanks.
std::string ArgumentTextFromList(const std::vector<std::string>& arguments);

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

// The text after the first double quote up to the second one (or the end).
// On Windows every "/" becomes "\".
std::string PathOfArgumentText(const std::string& text);

}  // namespace quelmo
