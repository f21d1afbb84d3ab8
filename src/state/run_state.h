// The state every part of a run shares: the platform, the base folder, the
// debug switch, the progress listener, and the one settings record of the
// run.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "state/look_settings.h"
#include "state/output_settings.h"
#include "state/progress.h"

namespace quelmo {

// The opt-in options of a folder walk over a whole library. A run whose
// argument text holds none of them walks one movie at a time, as ever.
struct LibraryOptions {
  int jobs = 1;                   // "--jobs N": up to N sheets made at once
  bool keep_going = false;        // "--keep-going": a movie's failure is logged
  bool skip_existing = false;     // "--skip-existing": a newer sheet is kept
  bool any_case = false;          // "--any-case": endings in any letter case
  std::vector<std::string> also;  // "--also .webm,.m4v": endings added
};

struct MovieBlock;
class CoreBudget;

// Set once at start-up and never changed afterwards.
struct RunState {
  Env env;
  std::string base_path;  // the program's folder, no trailing separator
  // Where the run log goes: the base folder (when empty) unless it could
  // not be written there at the run's first line.
  std::string log_folder;
  bool debug_mode = false;
  // The fast sheet was asked for ("--fast", or the registry value "fast").
  bool fast_sheet = false;
  // The draft sheet from key frames was asked for ("--keyframes").
  bool key_frames = false;
  // "--decoders N": the fast sheet uses at most N decoders at once (0: the
  // number is chosen from the cores and the frame size).
  int decoders = 0;
  // Who is told how the work goes (never null).
  Progress* progress = &NoProgress();
  LibraryOptions library;
  // How the sheets look ("--spread", "--timestamps", ...).
  SheetLook look;
  // Where and how the sheets are written ("-o", "--format", "--quality").
  SheetOutput output;
  // The frames each sheet holds are counted (a person watches, or
  // "--strict"), and the sheets with fewer frames than tiles.
  bool count_frames = false;
  std::shared_ptr<std::atomic<int>> short_sheets =
      std::make_shared<std::atomic<int>>(0);
  // Under --jobs, the cores every sheet run of the walk shares (each holds
  // one while it runs); null: the sheet run has the machine's cores.
  CoreBudget* cores = nullptr;
  // Set only for one movie of a walk that holds its log lines back (see
  // state/movie_block.h): the lines and a fatal end go there instead.
  MovieBlock* block = nullptr;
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
  // "--strict": every sheet was made, but one holds fewer frames than tiles.
  kExitShortSheet = 8,
  // An interruption ends with this and the signal's number added.
  kExitInterruptedBase = 128,
};

constexpr char kFinishBanner[] =
    "################################### Finished QUELMO Replacement "
    "#####################################";

}  // namespace quelmo
