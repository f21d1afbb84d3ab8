#include "run/process_folder.h"

#include <cctype>
#include <deque>
#include <optional>
#include <set>
#include <string_view>

#include "job/movie_rules.h"
#include "job/process_movie.h"
#include "run/movie_endings.h"
#include "run/movie_queue.h"
#include "state/fatal_end.h"

namespace quelmo {
namespace {

// Every folder the walk has entered so far, as far as its identity could be
// had. A folder that links or junctions reach by several routes is walked
// once, by the first route: remembering only the folders above the current
// one would walk a chain of folders that each hold two links to the next
// once per route, 2^n times.
struct FolderIdOrder {
  bool operator()(const FolderId& a, const FolderId& b) const {
    return a.volume != b.volume ? a.volume < b.volume : a.index < b.index;
  }
};
using WalkPath = std::set<FolderId, FolderIdOrder>;

// The last piece of a path.
std::string LastPiece(const std::string& path) {
  const size_t cut = path.rfind(kPathSeparator);
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// unlisted: for the empty path, the folder that could not be listed.
void Walk(const RunState& walk_run, const std::string& path,
          RunSettings& settings, WalkPath& walk_path, MovieQueue* queue,
          const std::string& unlisted = std::string()) {
  // The walk's lines of this folder; once its movies are handed on, run may
  // be written and gone: only files is used after them.
  const RunState& run = queue != nullptr ? queue->WalkRun() : walk_run;
  FileSystem& files = *run.env.files;
  Log(run, std::string(83, '='));
  Log(run, "Processing folder: " + path);

  // A test that cannot be answered counts as the folder missing. The empty
  // path names no folder, whatever the platform answers for it.
  if (files.FolderExists(path) != Presence::kPresent || path.empty())
    FatalEnd(run, "...ERROR - Folder does not exist: " + path,
             kExitFolderMissing,
             path.empty() ? "a folder of the walk cannot be listed: " + unlisted
                          : "folder not found: " + path);
  run.progress->FolderEntered(path);

  const FolderEntries entries = files.ListFolder(path);
  if (entries.item_ok && entries.files_ok) {
    for (const std::string& file : entries.files) {
      if (!IsMovieFile(file, walk_run.library)) continue;
      // Windows opens the device of such a name, never the file.
      if (kWindows && IsReservedDeviceName(LastPiece(file))) {
        const RunState& now = queue != nullptr ? queue->WalkRun() : run;
        Log(now, "...Device name, not a movie - Skipping: " + file);
        now.progress->MovieSkipped(file, "a name Windows keeps for a device");
        continue;
      }
      if (queue != nullptr)
        queue->Movie(file, settings);
      else
        ProcessMovie(run, file, settings, "...");
    }
  }

  // Without the folder or its sub-folders the walk goes on with a folder
  // it cannot have: the empty path, which ends the run.
  if (!entries.item_ok || !entries.folders_ok) {
    Walk(walk_run, std::string(), settings, walk_path, queue, path);
    return;
  }

  for (const std::string& folder : entries.folders) {
    // A picture folder of a run (this one's, another walk's, another user's)
    // is never walked; one that no live run holds is cleared.
    if (IsRunFolderName(LastPiece(folder))) {
      RemoveStaleRunFolder(files, folder);
      continue;
    }
    FolderId id;
    if (!files.GetFolderId(folder, &id)) {
      Walk(walk_run, folder, settings, walk_path, queue);
      continue;
    }
    // A link back to a folder the walk is inside would never end, and one
    // to a folder walked already would do its movies again; that folder's
    // files are done already, or will be when the walk returns.
    if (!walk_path.insert(id).second) continue;
    Walk(walk_run, folder, settings, walk_path, queue);
  }
}

}  // namespace

bool IsMovieFile(const std::string& path) {
  bool movie = false;
  for (std::string_view ending : kMovieEndings)
    if (path.ends_with(ending)) movie = true;
  return movie;
}

bool IsMovieFile(const std::string& path, const LibraryOptions& library) {
  if (!library.any_case && library.also.empty()) return IsMovieFile(path);
  auto ends_in = [&](std::string_view ending) {
    if (path.size() < ending.size()) return false;
    const std::string_view end =
        std::string_view(path).substr(path.size() - ending.size());
    if (!library.any_case) return end == ending;
    for (size_t i = 0; i < end.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(end[i])) !=
          std::tolower(static_cast<unsigned char>(ending[i])))
        return false;
    return true;
  };
  for (std::string_view ending : kMovieEndings)
    if (ends_in(ending)) return true;
  for (const std::string& ending : library.also)
    if (ends_in(ending)) return true;
  return false;
}

namespace {

// One path of a walk: a folder, walked, or a movie.
struct WalkItem {
  std::string path;
  bool folder = true;
};

// The walk of every item in order, as one walk: one settings record, one
// queue, the folders of all of them walked once.
void WalkItems(const RunState& run, const std::vector<WalkItem>& items,
               RunSettings& settings,
               const MovieQueue::WaitWatch& watch = MovieQueue::WaitWatch()) {
  WalkPath walk_path;
  std::deque<RunState> runs;  // each item's, with its own walk root
  for (const WalkItem& item : items) {
    FolderId id;
    if (item.folder && run.env.files->GetFolderId(item.path, &id))
      walk_path.insert(id);
    runs.push_back(run);
    if (!run.output.place.empty()) {
      runs.back().output.place_is_folder = true;
      runs.back().output.walk_root = item.folder ? item.path : std::string();
    }
  }
  auto walk_item = [&](size_t i, MovieQueue* queue) {
    const RunState& item_run = runs[i];
    if (queue != nullptr) queue->SetOutput(item_run.output);
    if (items[i].folder)
      Walk(item_run, items[i].path, settings, walk_path, queue);
    else if (queue != nullptr)
      queue->Movie(items[i].path, settings);
    else
      ProcessMovie(item_run, items[i].path, settings, "...");
  };
  if (run.library.jobs == 1 && !run.library.keep_going) {
    for (size_t i = 0; i < items.size(); ++i) walk_item(i, nullptr);
    run.progress->WalkDone();
    return;
  }
  MovieQueue queue(run, watch);
  try {
    for (size_t i = 0; i < items.size(); ++i) walk_item(i, &queue);
  } catch (const RunEnded&) {
    // Written and ended already, or the walk's own fatal end, in its block:
    // written after those before it.
    if (queue.ended()) throw;
  }
  queue.WriteAll();
  run.progress->WalkDone();
  if (std::optional<ExitStatus> failure = queue.first_failure()) {
    Log(run, kFinishBanner);
    throw RunEnded{*failure};
  }
}

}  // namespace

void ProcessFolder(const RunState& run, const std::string& path,
                   RunSettings& settings) {
  WalkItems(run, {WalkItem{path, true}}, settings);
}

void ProcessFolder(const RunState& run, const std::string& path,
                   RunSettings& settings,
                   const std::function<void(bool waits)>& watch) {
  WalkItems(run, {WalkItem{path, true}}, settings, watch);
}

void ProcessPaths(const RunState& run, const std::vector<std::string>& paths,
                  RunSettings& settings) {
  std::vector<WalkItem> items;
  for (std::string path : paths) {
    const bool folder =
        run.env.files->FolderExists(path) == Presence::kPresent ||
        (!path.empty() && path.back() == kPathSeparator);
    if (folder && path.size() > 1 && path.back() == kPathSeparator &&
        !IsRootFolder(path))
      path.pop_back();
    items.push_back(WalkItem{path, folder});
  }
  WalkItems(run, items, settings);
}

}  // namespace quelmo
