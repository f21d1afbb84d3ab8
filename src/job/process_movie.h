// The movie job: everything done for one movie file, from the movie test
// to the check that its contact sheet exists. Its parts, each in a file of
// its own beside this one: the preparation (job/prepare_movie.h), the sheet
// methods (job/fast_run.h, job/fast_batches.h, job/standard_sheet.h), the
// run into a fresh folder they share (job/fresh_folder_run.h), and the
// cleaner of a dead run's folder (job/stale_run_folder.h).
#pragma once

#include <string>

#include "job/prepare_movie.h"
#include "job/sheet_run.h"
#include "job/stale_run_folder.h"
#include "state/run_state.h"

namespace quelmo {

// Makes the contact sheet <stem>_s.jpg beside the movie at path. Returns
// only when the sheet was made or the movie was skipped (both pictures
// <stem>.jpg and <stem>L.jpg exist); every other outcome ends the run
// through FatalEnd. prefix goes before every log line the job writes but
// the finish banner. settings.begin may be moved earlier, for this movie
// and every later one of the run.
// With --skip-existing (run.library), a movie whose sheet is newer than the
// movie itself is skipped too, before its length is probed.
void ProcessMovie(const RunState& run, const std::string& path,
                  RunSettings& settings, const std::string& prefix);

// ProcessMovie in two parts, so that a walk can run several sheets at once
// while everything else keeps its order. The first part (PrepareMovie, in
// job/prepare_movie.h) does everything up to the sheet run (the tests, the
// probe, the begin correction) and returns what the second needs, or
// nothing when the movie was skipped; the second runs the sheet and tests
// its result. The second part calls nothing of the run but run.env.files,
// run.env.processes, run.env.clock and, for a fatal end, the progress and
// the log (through run.block, when set, only those).
void RunSheet(const RunState& run, const SheetRun& sheet_run);

}  // namespace quelmo
