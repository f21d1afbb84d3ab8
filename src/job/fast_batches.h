// The fast sheet through several decoders at once (see job/fast_parallel.h)
// as a run into a fresh folder.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "job/fast_parallel.h"
#include "job/fresh_folder_run.h"
#include "job/sheet_run.h"
#include "state/cores_taken.h"
#include "state/run_state.h"

namespace quelmo {

// What the look gives the batches (see LookFilterParts): each tile's
// filters after its scale, the tiling run's in place of its tile filter
// (empty: the plain tile), the time mark of each of the plan's entries
// (empty: none), and filters that mark each frame for the print (empty:
// none) with the test of a batch's print they must pass (none: any), given
// the index of the batch's first entry in the plan.
struct BatchLook {
  std::string tile_filters;
  std::string sheet_filters;
  std::vector<std::string> times;
  std::string measure;
  std::function<bool(const std::string& picks, int64_t first)> frames_pass;
};

// Each batch's list in the folder and its print checked against its part of
// the plan, then the tiling run over the batches' frames. The cores taken
// are given back once the batches ended (the tiling run needs one).
FolderRun RunFastBatches(const RunState& run, const SheetRun& sheet_run,
                         const std::string& movie, const FastDecoders& choice,
                         CoresTaken& taken, const BatchLook& look = {});

}  // namespace quelmo
