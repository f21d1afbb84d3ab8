// The program's arguments as a person gives them, for the end-to-end tests
// of the options.
#pragma once

#include <string>
#include <vector>

#include "host.h"

namespace quelmo {

// A sheet small enough to make at once: 2 x 1 tiles, 160 pixels wide.
extern const std::vector<std::string> kSmall;

// first, then second.
std::vector<std::string> Joined(std::vector<std::string> first,
                                const std::vector<std::string>& second);

// The arguments as one text, the movie last, as a person gives them: on
// Linux as a shell hands them over, on Windows as a host writes them (the
// movie between double quotes, and any other name with a blank, which holds
// no double quote).
std::string ArgumentText(const std::vector<std::string>& arguments);

// Runs the program with these arguments, as ArgumentText gives them.
int RunArguments(const Host& host, const std::vector<std::string>& arguments);

}  // namespace quelmo
