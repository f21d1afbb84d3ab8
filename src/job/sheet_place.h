// Whether a sheet may take the place -o names for it.
#pragma once

#include <optional>
#include <string>

#include "platform/file_system.h"

namespace quelmo {

// A sheet replaces what has its name: -o may give it only a new name or a
// plain file that is not the movie itself by any name (a link, a hard
// link), never a folder, a device or a pipe. Why not, as the words after
// "invalid command line: "; nothing when it may, or when what is there
// cannot be told (the sheet run then meets it as it always did).
std::optional<std::string> SheetPlaceProblem(FileSystem& files,
                                             const std::string& movie,
                                             const std::string& sheet);

}  // namespace quelmo
