// The fast sheet (see job/fast_sheet.h) and the key-frame sheet (see
// job/key_frames.h): the frames of the plan worked out beside the probe,
// each reached by a seek of its own, in one run or through several
// decoders (see job/fast_batches.h).
#pragma once

#include <string>

#include "job/sheet_run.h"
#include "state/run_state.h"

namespace quelmo {

// Makes the sheet the fast way when its plan allows (movie: see
// MovieForFolderRuns) and logs the method, or why it was not possible;
// true when the sheet was made. A look asked for puts its filters after the
// frame choice and takes the count into counted. Without a look, a JPEG
// sheet of 8-bit 4:2:0 frames goes through several decoders where the cores
// allow. A run that was not made ends here when it was interrupted, and
// the sheet when the fast run was stopped at the limit (the sheet command
// cannot do better).
bool MakeFastSheet(const RunState& run, const SheetRun& sheet_run,
                   const std::string& movie, CountedFrames* counted);

}  // namespace quelmo
