// The standard sheet: the sheet command FFmpeg runs over the movie itself,
// with the look's filters and step when one is asked for. It makes every
// sheet the fast ways do not.
#pragma once

#include <string>

#include "job/fresh_folder_run.h"
#include "job/sheet_run.h"
#include "state/run_state.h"

namespace quelmo {

// The sheet command (movie: see MovieForFolderRuns), with the frames
// counted from its print into counted when the look counts them. A
// tone-mapping chain this FFmpeg cannot run (a movie that only looked HDR, a
// zscale that fails) is run again without it, and the log says so; counted
// then holds that run's count.
FolderRun RunStandardSheet(const RunState& run, const SheetRun& sheet_run,
                           const std::string& movie, CountedFrames* counted);

// The end of a run whose standard sheet was not made (standard: how its run
// ended): interrupted, or the sheet not written, with the reason for a
// person and the command to run by hand where FFmpeg's own reason is
// wanted.
[[noreturn]] void EndWithoutSheet(const RunState& run,
                                  const SheetRun& sheet_run,
                                  const FolderRun& standard);

}  // namespace quelmo
