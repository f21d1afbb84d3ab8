// The cleaner of a run's folder that no live run holds.
#pragma once

#include <string>

#include "platform/file_system.h"

namespace quelmo {

// A folder of the run's own kind (see IsRunFolderName) that no live run
// holds: its run ended without clearing it (killed where no signal could be
// caught). Only the files a run makes there, and the folder, are removed.
void RemoveStaleRunFolder(FileSystem& files, const std::string& folder);

}  // namespace quelmo
