// The state every part of a run shares: the platform, the base folder, the
// debug switch, and the one settings record of the run.
#pragma once

#include <cstdint>
#include <string>

#include "platform/env.h"

namespace quelmo {

// Set once at start-up and never changed afterwards.
struct RunState {
  Env env;
  std::string base_path;  // the program's folder, no trailing separator
  bool debug_mode = false;
  // The fast sheet was asked for ("--fast", or the registry value "fast").
  bool fast_sheet = false;
};

// The options of the run. One record per run, handed on by reference, so a
// begin the movie job corrects holds for every later movie.
struct RunSettings {
  int16_t columns = 0;
  int16_t rows = 0;
  int32_t begin = 0;
  int16_t width = 0;
};

// Exit statuses. The run sets 0 when its job returned (sheet made or movie
// skipped); every fatal end has a status of its own.
enum ExitStatus : int {
  kExitDone = 0,
  kExitUnexpected = 1,
  kExitInvalidCommandLine = 2,
  kExitEncoderMissing = 3,
  kExitFolderMissing = 4,
  kExitMovieMissing = 5,
  kExitMovieTooShort = 6,
  kExitSheetNotMade = 7,
};

constexpr char kFinishBanner[] =
    "################################### Finished QUELMO Replacement "
    "#####################################";

}  // namespace quelmo
