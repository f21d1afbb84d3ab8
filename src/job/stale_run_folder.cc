/*
 * Lists the names a run may leave in its folder and hands them to RemoveAbandonedFolder.
 */
#include "job/stale_run_folder.h"

#include <string>
#include <vector>

#include "job/fast_parallel.h"
#include "job/fresh_folder_run.h"
#include "job/movie_rules.h"
#include "job/sheet_output.h"

namespace quelmo {

void RemoveStaleRunFolder(FileSystem& files, const std::string& folder) {
  // All three picture names are listed, because the folder's path does not tell the format.
  std::vector<std::string> names = {
      kPictureName, PictureNameOf(SheetFormat::kPng),
      PictureNameOf(SheetFormat::kWebp), kListName, kPicksName};
  for (const std::string& name : BatchOwnNames()) names.push_back(name);
  files.RemoveAbandonedFolder(folder, names);
}

}  // namespace quelmo
