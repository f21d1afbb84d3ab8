// One sheet run of FFmpeg into a fresh folder of the run's own beside the
// movie, and the picture it leaves taking the sheet's name. Every sheet
// method (the standard sheet, the fast run, the batches) is such a run,
// told by the work it hands over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "job/movie_rules.h"
#include "platform/file_system.h"
#include "state/run_state.h"

namespace quelmo {

// The print of the frames a run kept is a few dozen bytes a frame.
constexpr size_t kLargestPicks = 1 << 20;
// The runs' own files, inside the picture's folder beside its picture.
constexpr char kListName[] = "s.ffconcat";
constexpr char kPicksName[] = "s.picks";

// How a sheet run into a fresh folder ended.
enum class FolderRunEnd {
  kMade,               // its picture became the sheet
  kPathTooLong,        // FFmpeg's picture writer would cut the picture's path
  kNoFolder,           // no folder could be made beside the movie
  kInputUnwritten,     // one of the run's own files could not be written
  kTimedOut,           // stopped at the limit
  kBeforeTimedOut,     // a run before it was stopped at the limit
  kBeforeNotStarted,   // a run before it could not be started or watched
  kBeforeFailed,       // a run before it ended with a status other than 0
  kBeforeCheckFailed,  // the check after the runs before it said no
  kNotStarted,         // could not be started or watched
  kFailed,             // ended by itself with a status other than 0
  kNoPicture,          // left no picture, or an empty one
  kCheckFailed,        // the check after the run said no
  kNotRenamed,         // the picture could not take the sheet's name
  kNotNarrowed,        // its readers could not be narrowed to the movie's
};

struct FolderRun {
  FolderRunEnd end = FolderRunEnd::kMade;
  uint32_t status = 0;  // FFmpeg's, for kFailed and kBeforeFailed
  std::string why;      // kNoFolder: the system's reason, when it gave one
  bool made() const { return end == FolderRunEnd::kMade; }
};

// One sheet run of FFmpeg: its own files besides the picture, those of them
// written before it starts, its command given the picture's name, and the
// check of the folder after it. Runs before it, when it has any, go at once,
// each on a thread of its own, and share its time limit; it starts only when
// every one of them ended by itself with status 0 and their check agreed.
// Every run starts inside the folder and is given the names of the files
// in it as they stand, relative (in the lists too): FFmpeg reaches no file
// through the folder's path, which a folder swapped for a link would lead
// elsewhere. The movie is named by a full path (see MovieForFolderRuns).
struct FolderWork {
  std::vector<std::string> own_names;
  // Name and text of each.
  std::function<std::vector<std::pair<std::string, std::string>>()> inputs;
  std::vector<std::function<std::string()>> before;
  std::function<bool(HeldFolder& folder)> before_check;
  std::function<void()> before_ended;  // once every run before it ended
  std::function<std::string(const std::string& picture)> command;
  std::function<bool(HeldFolder& folder)> check;
};

// The movie's path as the runs inside the picture's folder are given it: a
// relative path is joined to this program's own working folder (it would
// lead into the picture's folder from there); the path as it stands when
// that cannot be had.
std::string MovieForFolderRuns(const RunState& run, const std::string& path);

// Runs FFmpeg for the sheet and gives the picture the sheet's name. FFmpeg
// writes into a fresh folder of this run's own beside the movie: it refuses
// to overwrite a file (it is given no -y), so its picture's name must not be
// there when it starts, and a folder made in one step that fails on a name
// already there cannot hold anything planted, where a name only tested
// first could be taken in between. The picture replaces the sheet only when
// FFmpeg ended by itself with status 0, left a picture that is not empty and
// the check agreed; the rename replaces a link of that name itself, never
// what it leads to. Otherwise an earlier sheet stays as it was. Either way
// nothing of the run is left behind: the folder is held from its making
// (see HeldFolder), so one swapped meanwhile for another or for a link is
// never reached, and only the run's own files are removed.
FolderRun RunIntoFreshFolder(const RunState& run, const std::string& movie,
                             const MovieNames& names, const std::string& sheet,
                             const FolderWork& work);

}  // namespace quelmo
