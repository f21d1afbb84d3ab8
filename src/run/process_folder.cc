#include "run/process_folder.h"

#include <set>
#include <string_view>

#include "job/process_movie.h"
#include "state/fatal_end.h"

namespace quelmo {
namespace {

constexpr std::string_view kMovieEndings[] = {
    ".ts",   ".avi",   ".mkv", ".mpg",  ".3gp", ".3g2",  ".asf", ".avs", ".dat",
    ".divx", ".dsm",   ".evo", ".flv",  ".m1v", ".m2ts", ".m2v", ".m4a", ".mj2",
    ".mjpg", ".mjpeg", ".mov", ".moov", ".mp4", ".mpeg", ".mpv", ".nut", ".ogg",
    ".ogm",  ".qt",    ".rm",  ".rmvb", ".swf", ".vob",  ".wmv", ".xvid"};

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

void Walk(const RunState& run, const std::string& path, RunSettings& settings,
          WalkPath& walk_path) {
  FileSystem& files = *run.env.files;
  Log(run, std::string(83, '='));
  Log(run, "Processing folder: " + path);

  // A test that cannot be answered counts as the folder missing. The empty
  // path names no folder, whatever the platform answers for it.
  if (files.FolderExists(path) != Presence::kPresent || path.empty())
    FatalEnd(run, "...ERROR - Folder does not exist: " + path,
             kExitFolderMissing,
             path.empty() ? "a folder of the walk cannot be listed"
                          : "folder not found: " + path);
  run.progress->FolderEntered(path);

  const FolderEntries entries = files.ListFolder(path);
  if (entries.item_ok && entries.files_ok) {
    for (const std::string& file : entries.files)
      if (IsMovieFile(file)) ProcessMovie(run, file, settings, "...");
  }

  // Without the folder or its sub-folders the walk goes on with a folder
  // it cannot have: the empty path, which ends the run.
  if (!entries.item_ok || !entries.folders_ok) {
    Walk(run, std::string(), settings, walk_path);
    return;
  }

  for (const std::string& folder : entries.folders) {
    FolderId id;
    if (!files.GetFolderId(folder, &id)) {
      Walk(run, folder, settings, walk_path);
      continue;
    }
    // A link back to a folder the walk is inside would never end, and one
    // to a folder walked already would do its movies again; that folder's
    // files are done already, or will be when the walk returns.
    if (!walk_path.insert(id).second) continue;
    Walk(run, folder, settings, walk_path);
  }
}

}  // namespace

bool IsMovieFile(const std::string& path) {
  bool movie = false;
  for (std::string_view ending : kMovieEndings)
    if (path.ends_with(ending)) movie = true;
  return movie;
}

void ProcessFolder(const RunState& run, const std::string& path,
                   RunSettings& settings) {
  WalkPath walk_path;
  FolderId id;
  if (run.env.files->GetFolderId(path, &id)) walk_path.insert(id);
  Walk(run, path, settings, walk_path);
  run.progress->WalkDone();
}

}  // namespace quelmo
