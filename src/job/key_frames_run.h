// The key-frame sheet of a plan whose key frames are each decoded alone
// (FastPlan::open_groups; see job/key_frames.h): one FFmpeg run of a filter
// graph with a movie source of its own for every frame.
#pragma once

#include <string>

#include "job/fresh_folder_run.h"
#include "job/sheet_run.h"
#include "state/run_state.h"

namespace quelmo {

// The run's graph, inside the picture's folder beside its picture.
constexpr char kGraphName[] = "s.graph";

// Runs it into a fresh folder (movie: see MovieForFolderRuns). counted, when
// given, is the look's: its filters go after the frame choice and it takes
// the count (every entry gives its frame). Without a look, a JPEG sheet of
// 8-bit 4:2:0 frames goes through several graphs at once where the cores
// allow (decoders tells how many; 1: the single run).
FolderRun RunKeyFramesAlone(const RunState& run, const SheetRun& sheet_run,
                            const std::string& movie, CountedFrames* counted,
                            int* decoders);

}  // namespace quelmo
