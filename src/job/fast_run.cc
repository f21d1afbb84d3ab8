#include "job/fast_run.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "job/fast_batches.h"
#include "job/fast_parallel.h"
#include "job/ffmpeg_commands.h"
#include "job/fresh_folder_run.h"
#include "job/movie_rules.h"
#include "job/sheet_output.h"
#include "state/cores_taken.h"
#include "state/fatal_end.h"

namespace quelmo {
namespace {

// The fast run: the plan's list in the folder, a check of the frames its
// print shows against the plan. counted, when given, is the look's: its
// filters go after the frame choice and it takes the count. Without a look,
// a JPEG sheet of 8-bit 4:2:0 frames goes through several decoders where
// the cores allow (decoders tells how many; 1: the single run).
FolderRun RunFastSheet(const RunState& run, const SheetRun& sheet_run,
                       const std::string& movie, CountedFrames* counted,
                       int* decoders) {
  const RunSettings& settings = sheet_run.settings;
  const FastPlan& plan = sheet_run.fast_plan;
  const MovieLook& look = sheet_run.look;
  const int64_t tiles = int64_t{settings.columns} * settings.rows;
  *decoders = 1;
  if (counted == nullptr && run.output.format == SheetFormat::kJpg &&
      BatchesKeepThePixels(sheet_run.pixel_format)) {
    const int64_t entries = static_cast<int64_t>(plan.entries.size());
    const int64_t decodes = PlanDecodes(plan);
    // Under --jobs the sheet run holds a core: the others are taken from
    // the walk's budget, as many as are free.
    const int machine = run.env.system->CoreCount();
    CoresTaken taken(run.cores,
                     ChooseDecoders(machine, entries, sheet_run.frame_pixels,
                                    decodes, run.decoders)
                             .decoders -
                         1);
    const int cores = run.cores != nullptr ? 1 + taken.count() : machine;
    const FastDecoders choice = ChooseDecoders(
        cores, entries, sheet_run.frame_pixels, decodes, run.decoders);
    if (choice.decoders >= 2) {
      *decoders = choice.decoders;
      return RunFastBatches(run, sheet_run, movie, choice, taken);
    }
  }
  FolderWork work;
  work.own_names = {kListName, kPicksName};
  work.inputs = [&] {
    return std::vector<std::pair<std::string, std::string>>{
        {kListName, ConcatListText(movie, plan)}};
  };
  work.command = [&](const std::string& picture) {
    return FastSheetCommand(
        sheet_run.encoder, kListName, kPicksName, plan, sheet_run.tile,
        settings.columns, settings.rows, picture,
        counted == nullptr ? std::string()
                           : LookFilters(look, sheet_run.tile, settings.columns,
                                         settings.rows, -1, ""));
  };
  work.check = [&](HeldFolder& folder) {
    std::string picks;
    if (!folder.ReadWholeFile(kPicksName, kLargestPicks, &picks)) return false;
    const std::vector<int64_t> picked = ReadPickedPts(picks);
    if (!PicksMatchPlan(picked, plan, tiles)) return false;
    if (counted != nullptr && look.count_frames) {
      counted->kept =
          std::min<int64_t>(static_cast<int64_t>(picked.size()), tiles);
      if (counted->kept > 0)
        counted->last_time =
            static_cast<double>(plan.entries[counted->kept - 1].pts) *
                plan.num / plan.den -
            look.start_us / 1e6;
    }
    return true;
  };
  return RunIntoFreshFolder(run, sheet_run.path, sheet_run.names,
                            sheet_run.sheet, work);
}

// Why the fast run's picture did not become the sheet, for the log.
std::string FastReason(const FolderRun& outcome) {
  switch (outcome.end) {
    case FolderRunEnd::kPathTooLong:
      return "its folder's path is too long for FFmpeg's picture writer";
    case FolderRunEnd::kNoFolder:
      return "no folder for its picture could be made";
    case FolderRunEnd::kInputUnwritten:
      return "the frame list cannot be written";
    case FolderRunEnd::kTimedOut:
      return "the fast run did not end in time";
    case FolderRunEnd::kNotStarted:
      return "the fast run could not be started";
    case FolderRunEnd::kFailed:
      return "the fast run ended with status " + std::to_string(outcome.status);
    case FolderRunEnd::kNoPicture:
      return "the fast run made no sheet";
    case FolderRunEnd::kCheckFailed:
      return "the fast run did not take the planned frames";
    case FolderRunEnd::kBeforeTimedOut:
      return "the decoders did not end in time";
    case FolderRunEnd::kBeforeNotStarted:
      return "a decoder could not be started";
    case FolderRunEnd::kBeforeFailed:
      return "a decoder ended with status " + std::to_string(outcome.status);
    case FolderRunEnd::kBeforeCheckFailed:
      return "a decoder did not take the planned frames";
    case FolderRunEnd::kNotRenamed:
      return "the fast sheet cannot be given its name";
    case FolderRunEnd::kNotNarrowed:
      return "the fast sheet cannot be kept from those who may not read the "
             "movie";
    default:
      return std::string();
  }
}

// A fast run (the single one, its decoders or their tiling run) stopped at
// the limit: it decoded only each tile's own group, and the sheet command,
// which decodes every frame from the begin, cannot do better in a limit of
// its own, so it is not started. The sheet ends with what would make it fit.
// A batch stopped there counts the same: every batch reads its share of the
// same frames from the same seeks, and they share the one limit.
void EndIfFastRunTimedOut(const RunState& run, const SheetRun& sheet_run,
                          const FolderRun& fast, const std::string& method) {
  if (fast.end != FolderRunEnd::kTimedOut &&
      fast.end != FolderRunEnd::kBeforeTimedOut)
    return;
  const std::string limit = std::to_string(kSheetTimeLimit) + " s";
  Log(run, sheet_run.prefix + "......Method: " + method +
               ", stopped at the limit of " + limit +
               ": the standard sheet cannot do better and is not tried");
  FatalEnd(
      run,
      sheet_run.prefix +
          "......ERROR - Failed to generate the thumbnail: " + sheet_run.sheet,
      kExitSheetNotMade,
      "the sheet " + sheet_run.sheet +
          " was not written: the sheet run was stopped at the limit of " +
          limit + "; fewer tiles (-c, -r)" +
          (sheet_run.key_frames ? "" : " or --keyframes") +
          " would make it fit");
}

}  // namespace

bool MakeFastSheet(const RunState& run, const SheetRun& sheet_run,
                   const std::string& movie, CountedFrames* counted) {
  const bool look_asked = !sheet_run.look.Standard() ||
                          sheet_run.look.step != kSecondsBetweenFrames;
  bool made = false;
  std::string reason = sheet_run.fast_plan.fallback;
  int decoders = 1;
  FolderRun fast;
  if (reason.empty()) {
    fast = RunFastSheet(run, sheet_run, movie, look_asked ? counted : nullptr,
                        &decoders);
    made = fast.made();
    reason = FastReason(fast);
  }
  if (!made) EndIfInterrupted(run, sheet_run.prefix + "......");
  const std::string method = WithDecoders(
      sheet_run.key_frames ? sheet_run.key_method : "fast (seek per tile)",
      decoders);
  EndIfFastRunTimedOut(run, sheet_run, fast, method);
  const std::string asked = sheet_run.key_frames ? "key frames" : "fast";
  Log(run, sheet_run.prefix + (made ? "......Method: " + method
                                    : "......Method: standard (" + asked +
                                          " not possible: " + reason + ")"));
  return made;
}

}  // namespace quelmo
