// The movie job: everything done for one movie file, from the movie test
// to the check that its contact sheet exists.
#pragma once

#include <string>

#include "state/run_state.h"

namespace quelmo {

// Makes the contact sheet <stem>_s.jpg beside the movie at path. Returns
// only when the sheet was made or the movie was skipped (both pictures
// <stem>.jpg and <stem>L.jpg exist); every other outcome ends the run
// through FatalEnd. prefix goes before every log line the job writes but
// the finish banner. settings.begin may be moved earlier, for this movie
// and every later one of the run.
void ProcessMovie(const RunState& run, const std::string& path,
                  RunSettings& settings, const std::string& prefix);

}  // namespace quelmo
