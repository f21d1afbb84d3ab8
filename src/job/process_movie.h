// The movie job: everything done for one movie file, from the movie test
// to the check that its contact sheet exists.
#pragma once

#include <optional>
#include <string>

#include "job/fast_sheet.h"
#include "job/movie_rules.h"
#include "job/sheet_look.h"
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
// while everything else keeps its order. The first part does everything up
// to the sheet run (the tests, the probe, the begin correction) and returns
// what the second needs, or nothing when the movie was skipped; the second
// runs the sheet and tests its result. The second part calls nothing of the
// run but run.env.files, run.env.processes, run.env.clock and, for a fatal
// end, the progress and the log (through run.block, when set, only those).
struct SheetRun {
  std::string path;
  std::string prefix;
  std::string encoder;
  MovieNames names;
  RunSettings settings;  // as they stood for this movie
  TileSize tile;
  std::string sheet;
  // Asked for the fast sheet: its plan, worked out beside the probe, or why
  // the fast way is not possible (then the plan holds no entries).
  bool fast_asked = false;
  FastPlan fast_plan;
  // Asked for the key-frame sheet: the fast plan above is its plan, and
  // this the method's words for the log.
  bool key_frames = false;
  std::string key_method;
  // The opt-in look (state/sheet_look.h) as this movie's command needs it.
  MovieLook look;
  // Asked for either: the decoded frames' pixel format and pixels, as the
  // probe tells them (see job/fast_parallel.h).
  std::string pixel_format;
  int64_t frame_pixels = 0;
};
std::optional<SheetRun> PrepareMovie(const RunState& run,
                                     const std::string& path,
                                     RunSettings& settings,
                                     const std::string& prefix);
void RunSheet(const RunState& run, const SheetRun& sheet_run);

// A folder of the run's own kind (see IsRunFolderName) that no live run
// holds: its run ended without clearing it (killed where no signal could be
// caught). Only the files a run makes there, and the folder, are removed.
void RemoveStaleRunFolder(FileSystem& files, const std::string& folder);

}  // namespace quelmo
