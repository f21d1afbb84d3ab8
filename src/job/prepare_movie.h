// The first part of a movie's job: everything up to the sheet run. The
// movie test, the skips, the settings test, the length probe, the begin
// correction, the look and the fast plan.
#pragma once

#include <optional>
#include <string>

#include "job/sheet_run.h"
#include "state/run_state.h"

namespace quelmo {

// Returns what the sheet run needs, or nothing when the movie was skipped
// (both pictures <stem>.jpg and <stem>L.jpg exist; with --skip-existing
// also a sheet newer than the movie, found before its length is probed).
// Every other outcome but a sheet run ends the run through FatalEnd.
// settings.begin may be moved earlier, for this movie and every later one.
std::optional<SheetRun> PrepareMovie(const RunState& run,
                                     const std::string& path,
                                     RunSettings& settings,
                                     const std::string& prefix);

}  // namespace quelmo
