// How registry names compare: without regard to letter case, as Windows
// compares key and value names. A plain rule, the same on every platform.
#pragma once

#include <string>

namespace quelmo {

// The form key and value names are compared and ordered by: capitals of
// the Latin, Greek, Cyrillic and Armenian alphabets and the full-width
// Latin forms become lower-case letters; everything else, stray bytes
// among it, stays as it is.
std::string FoldKeyName(const std::string& name);

}  // namespace quelmo
