#include "job/fresh_folder_run.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "job/ffmpeg_commands.h"
#include "job/sheet_output.h"
#include "proc/shell_and_wait.h"

namespace quelmo {
namespace {

constexpr int kHidden = 0;

// The runs before a work's command, all at once; how they ended (kMade: each
// by itself with status 0, and the check agreed), the status of the first
// that failed, and the whole seconds of the limit left for the command.
FolderRunEnd RunBefore(const RunState& run, const FolderWork& work,
                       HeldFolder& folder, uint32_t* status,
                       int32_t* time_left) {
  const int64_t start = run.env.clock->NowMicros();
  const StartFolder inside = folder.start_folder();
  std::vector<ProgramEnd> ends(work.before.size());
  std::vector<std::thread> runs;
  for (size_t j = 0; j < work.before.size(); ++j)
    runs.emplace_back([&run, &ends, &inside, j, command = work.before[j]()] {
      ShellAndWait(*run.env.processes, *run.env.clock, command, kSheetTimeLimit,
                   kHidden, true, &ends[j], inside);
    });
  for (std::thread& thread : runs) thread.join();
  if (work.before_ended) work.before_ended();
  for (const ProgramEnd& end : ends) {
    if (!end.by_itself)
      return end.timed_out ? FolderRunEnd::kBeforeTimedOut
                           : FolderRunEnd::kBeforeNotStarted;
    if (end.status != 0) {
      *status = end.status;
      return FolderRunEnd::kBeforeFailed;
    }
  }
  if (!work.before_check(folder)) return FolderRunEnd::kBeforeCheckFailed;
  // What is left of the limit, in whole seconds: the worst case of the whole
  // is one limit, as for a single run.
  const int64_t spent = run.env.clock->NowMicros() - start;
  *time_left = static_cast<int32_t>(
      (int64_t{kSheetTimeLimit} * 1000000 - spent) / 1000000);
  return *time_left >= 1 ? FolderRunEnd::kMade : FolderRunEnd::kTimedOut;
}

}  // namespace

std::string MovieForFolderRuns(const RunState& run, const std::string& path) {
  std::string full;
  return run.env.files->FullPath(path, &full) ? full : path;
}

FolderRun RunIntoFreshFolder(const RunState& run, const std::string& movie,
                             const MovieNames& names, const std::string& sheet,
                             const FolderWork& work) {
  FolderRun outcome;
  auto ended = [&](FolderRunEnd end) {
    outcome.end = end;
    return outcome;
  };
  // The picture's folder lies beside the sheet: the sheet is a name there.
  const std::string folder_start = SheetFolderStart(sheet);
  const std::string sheet_name = sheet.substr(folder_start.size());
  const std::string picture_name = PictureNameOf(run.output.format);
  // A longer name would be cut by FFmpeg's picture writer: not asked for.
  if ((run.output.Standard()
           ? PicturePathLength(names)
           : PicturePathLengthOf(folder_start, picture_name)) >
      kLongestPicturePath)
    return ended(FolderRunEnd::kPathTooLong);
  std::vector<std::string> own_names = {picture_name};
  own_names.insert(own_names.end(), work.own_names.begin(),
                   work.own_names.end());
  for (const std::string& made : FoldersToMake(run.output, sheet))
    run.env.files->MakeFolder(made);
  uint32_t error = 0;
  std::unique_ptr<HeldFolder> folder = run.env.files->HoldNewFolder(
      folder_start + kPictureFolderPrefix, own_names, &error);
  if (folder == nullptr) {
    if (error != 0)
      outcome.why = FolderNotWritableReason(folder_start,
                                            run.env.system->ErrorText(error));
    return ended(FolderRunEnd::kNoFolder);
  }
  bool written = true;
  if (work.inputs)
    for (const auto& [name, text] : work.inputs())
      written = written && folder->WriteNewFile(name, text);
  FolderRunEnd before_end = FolderRunEnd::kMade;
  int32_t time_limit = kSheetTimeLimit;
  if (written && !work.before.empty())
    before_end = RunBefore(run, work, *folder, &outcome.status, &time_limit);
  ProgramEnd end;
  bool checked = false;
  if (written && before_end == FolderRunEnd::kMade) {
    ShellAndWait(*run.env.processes, *run.env.clock,
                 WithPictureArguments(
                     work.command(picture_name), picture_name,
                     QualityArguments(run.output.format, run.output.quality)),
                 time_limit, kHidden, true, &end, folder->start_folder());
    checked = work.check(*folder);
  }
  for (const std::string& name : work.own_names) folder->RemoveFile(name);
  uint64_t size = 0;
  if (!written)
    outcome.end = FolderRunEnd::kInputUnwritten;
  else if (before_end != FolderRunEnd::kMade)
    return ended(before_end);
  else if (!end.by_itself)
    outcome.end =
        end.timed_out ? FolderRunEnd::kTimedOut : FolderRunEnd::kNotStarted;
  else if (end.status != 0)
    outcome.end = FolderRunEnd::kFailed;
  else if (!folder->FileSize(picture_name, &size) || size == 0)
    outcome.end = FolderRunEnd::kNoPicture;
  else if (!checked)
    outcome.end = FolderRunEnd::kCheckFailed;
  // Nobody reads the sheet who may not read the movie.
  else if (!folder->KeepReadersOf(picture_name, movie))
    outcome.end = FolderRunEnd::kNotNarrowed;
  else if (!folder->RenameOut(picture_name, sheet_name))
    outcome.end = FolderRunEnd::kNotRenamed;
  outcome.status = end.status;
  // The folder goes with its own files only (see HeldFolder).
  return outcome;
}

}  // namespace quelmo
