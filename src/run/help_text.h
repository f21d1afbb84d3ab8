// The texts of --help and of --version.
#pragma once

#include <string>

namespace quelmo {

// The text of --help and of --version, line ends included.
std::string HelpText();
std::string VersionText();

}  // namespace quelmo
