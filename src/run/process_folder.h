// The folder walk: the movie job for every movie file of a folder tree.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "state/run_state.h"

namespace quelmo {

// True when the full path ends in one of the movie endings, letter case
// included (".avi" is a movie, ".AVI" is not).
bool IsMovieFile(const std::string& path);
// The same with "--any-case" (the endings in any ASCII letter case) and the
// endings of "--also" added; without them, IsMovieFile(path).
bool IsMovieFile(const std::string& path, const LibraryOptions& library);

// Runs the movie job, with the log prefix "...", for every movie file
// directly in the folder, then walks each sub-folder the same way,
// depth-first, all on the one settings record. A folder that does not
// exist ends the run through FatalEnd, at whatever depth. A sub-folder
// that leads back to a folder the walk is already inside (a link up the
// tree) is passed over, so every walk ends.
void ProcessFolder(const RunState& run, const std::string& path,
                   RunSettings& settings);
// The same walk, its queue's waits for the sheet runs going on told to
// watch (see MovieQueue::WaitWatch in run/movie_queue.h).
void ProcessFolder(const RunState& run, const std::string& path,
                   RunSettings& settings,
                   const std::function<void(bool waits)>& watch);

// Several paths given at once, in their order, as the entries of one walk:
// a folder is walked as ProcessFolder walks it, any other path is a movie
// of the walk (one not there ends it as a missing movie does, or is passed
// with --keep-going); one settings record, one queue for --jobs.
void ProcessPaths(const RunState& run, const std::vector<std::string>& paths,
                  RunSettings& settings);

}  // namespace quelmo
