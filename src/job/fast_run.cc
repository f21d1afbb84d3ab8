#include "job/fast_run.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "job/blank_steps.h"
#include "job/fast_batches.h"
#include "job/fast_parallel.h"
#include "job/ffmpeg_commands.h"
#include "job/fresh_folder_run.h"
#include "job/key_frames_run.h"
#include "job/movie_rules.h"
#include "job/sheet_output.h"
#include "state/cores_taken.h"
#include "state/fatal_end.h"

namespace quelmo {
namespace {

// What a sheet of the plan holds once its frames passed the check: the
// planned ones up to the tiles, when the look counts them.
void CountPlanned(const FastPlan& plan, const MovieLook& look, int64_t kept,
                  CountedFrames* counted) {
  if (counted == nullptr || !look.count_frames) return;
  counted->kept = kept;
  if (counted->kept > 0)
    counted->last_time =
        static_cast<double>(plan.entries[counted->kept - 1].pts) * plan.num /
            plan.den -
        look.start_us / 1e6;
}

// Each of the first count entries' frame's time after the seek to begin, as
// the sheet command's print shows it (pts_time, six digits).
std::vector<double> PrintedTimes(const FastPlan& plan, int64_t start_us,
                                 int32_t begin, int64_t count) {
  const int64_t shift = SeekShiftTicks(start_us, begin, plan.num, plan.den);
  const double time_base =
      static_cast<double>(plan.num) / static_cast<double>(plan.den);
  std::vector<double> times;
  for (int64_t k = 0; k < count; ++k) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g",
                  static_cast<double>(plan.entries[k].pts - shift) * time_base);
    times.push_back(std::strtod(text, nullptr));
  }
  return times;
}

// True when every frame of a print (the frames of the plan's entries from
// first on) passes the sheet command's test of a blank frame, but for the
// entries that may be blank; blank gathers the entries that fail it.
bool FramesPass(const std::string& picks, const MovieLook& look, int64_t first,
                const std::vector<int64_t>& may_be_blank,
                std::vector<int64_t>* blank) {
  bool pass = true;
  int64_t entry = first;
  for (const auto& marks : ReadPrintedMarks(picks)) {
    if (IsBlankFrame(marks, look) &&
        std::find(may_be_blank.begin(), may_be_blank.end(), entry) ==
            may_be_blank.end()) {
      blank->push_back(entry);
      pass = false;
    }
    ++entry;
  }
  return pass;
}

// What the look asks of the fast runs (with counted, the look's): the time
// on each tile from its frame's mark, and under --skip-blank the blank
// test's statistics (measure) every frame must pass (blank: set when one
// fails, but for those of may_be_blank).
struct FastRunLook {
  bool timed = false;
  int32_t time_from = -1;  // LookFilters' begin
  bool skip_blank = false;
  std::string measure;
  std::vector<int64_t>* blank = nullptr;
  std::vector<int64_t> may_be_blank;
};

// The single fast run: the plan's list in the folder, a check of the frames
// its print shows against the plan. counted, when given, is the look's: its
// filters go after the frame choice and it takes the count.
FolderRun RunSingleFast(const RunState& run, const SheetRun& sheet_run,
                        const std::string& movie, CountedFrames* counted,
                        const FastRunLook& asked) {
  const RunSettings& settings = sheet_run.settings;
  const FastPlan& plan = sheet_run.fast_plan;
  const MovieLook& look = sheet_run.look;
  const int64_t tiles = int64_t{settings.columns} * settings.rows;
  FolderWork work;
  work.own_names = {kListName, kPicksName};
  work.inputs = [&] {
    return std::vector<std::pair<std::string, std::string>>{
        {kListName, ConcatListText(movie, plan,
                                   asked.timed ? DrawnTimes(plan, look.start_us,
                                                            settings.begin)
                                               : std::vector<std::string>())}};
  };
  work.command = [&](const std::string& picture) {
    return FastSheetCommand(
        sheet_run.encoder, kListName, kPicksName, plan, sheet_run.tile,
        settings.columns, settings.rows, picture,
        counted == nullptr ? std::string()
                           : LookFilters(look, sheet_run.tile, settings.columns,
                                         settings.rows, asked.time_from, ""),
        asked.measure);
  };
  work.check = [&](HeldFolder& folder) {
    std::string picks;
    if (!folder.ReadWholeFile(kPicksName, kLargestPicks, &picks)) return false;
    const std::vector<int64_t> picked = ReadPickedPts(picks);
    if (!PicksMatchPlan(picked, plan, tiles)) return false;
    if (asked.skip_blank &&
        !FramesPass(picks, look, 0, asked.may_be_blank, asked.blank))
      return false;
    const int64_t kept =
        std::min<int64_t>(static_cast<int64_t>(picked.size()), tiles);
    CountPlanned(plan, look, kept, counted);
    if (asked.skip_blank)
      counted->times = PrintedTimes(plan, look.start_us, settings.begin, kept);
    return true;
  };
  return RunIntoFreshFolder(run, sheet_run.path, sheet_run.names,
                            sheet_run.sheet, work);
}

// The fast run (see RunSingleFast). A JPEG sheet of 8-bit 4:2:0 frames goes
// through several decoders where the cores allow (decoders tells how many;
// 1: the single run), the look's filters split between the decoders and the
// tiling run (tone mapping, which such frames never need, keeps the single
// run). With --skip-blank the runs mark each frame with the statistics of
// the sheet command's blank test: blank gathers the entries whose frame
// fails it (the sheet is then not made), but for those of may_be_blank.
FolderRun RunFastSheet(const RunState& run, const SheetRun& sheet_run,
                       const std::string& movie, CountedFrames* counted,
                       int* decoders, std::vector<int64_t>* blank,
                       const std::vector<int64_t>& may_be_blank = {}) {
  const RunSettings& settings = sheet_run.settings;
  const FastPlan& plan = sheet_run.fast_plan;
  const MovieLook& look = sheet_run.look;
  const int64_t tiles = int64_t{settings.columns} * settings.rows;
  FastRunLook asked;
  // The time on each tile comes with its frame (see DrawnTimes).
  asked.timed = counted != nullptr && look.look.timestamps;
  asked.time_from = asked.timed ? kTimeFromMark : -1;
  asked.skip_blank = counted != nullptr && look.look.skip_blank;
  if (asked.skip_blank) asked.measure = BlankStatistics(look);
  asked.blank = blank;
  asked.may_be_blank = may_be_blank;
  *decoders = 1;
  if (plan.open_groups)
    return RunKeyFramesAlone(run, sheet_run, movie, counted, decoders);
  if (run.output.format == SheetFormat::kJpg &&
      BatchesKeepThePixels(sheet_run.pixel_format) &&
      !(counted != nullptr && look.tonemap)) {
    const int64_t entries = static_cast<int64_t>(plan.entries.size());
    const int64_t decodes = PlanDecodes(plan);
    // Under --jobs the sheet run holds a core: the others are taken from
    // the walk's budget, as many as are free.
    const int machine = run.env.system->CoreCount();
    CoresTaken taken(run.cores,
                     ChooseDecoders(machine, entries, sheet_run.frame_pixels,
                                    decodes, run.decoders, asked.skip_blank)
                             .decoders -
                         1);
    const int cores = run.cores != nullptr ? 1 + taken.count() : machine;
    const FastDecoders choice =
        ChooseDecoders(cores, entries, sheet_run.frame_pixels, decodes,
                       run.decoders, asked.skip_blank);
    if (choice.decoders >= 2) {
      *decoders = choice.decoders;
      BatchLook batch_look;
      if (counted != nullptr) {
        const LookParts parts =
            LookFilterParts(look, sheet_run.tile, settings.columns,
                            settings.rows, asked.time_from);
        batch_look = {parts.tile, parts.sheet,
                      asked.timed
                          ? DrawnTimes(plan, look.start_us, settings.begin)
                          : std::vector<std::string>(),
                      asked.measure, nullptr};
        if (asked.skip_blank)
          batch_look.frames_pass = [&look, &asked](const std::string& picks,
                                                   int64_t first) {
            return FramesPass(picks, look, first, asked.may_be_blank,
                              asked.blank);
          };
      }
      FolderRun outcome =
          RunFastBatches(run, sheet_run, movie, choice, taken, batch_look);
      if (outcome.made()) {
        const int64_t kept = std::min(entries, tiles);
        CountPlanned(plan, look, kept, counted);
        if (asked.skip_blank)
          counted->times =
              PrintedTimes(plan, look.start_us, settings.begin, kept);
      }
      return outcome;
    }
  }
  return RunSingleFast(run, sheet_run, movie, counted, asked);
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
          (run.key_frames ? "" : " or --keyframes") + " would make it fit");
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
    std::vector<int64_t> blank;
    fast = RunFastSheet(run, sheet_run, movie, look_asked ? counted : nullptr,
                        &decoders, &blank);
    made = fast.made();
    reason = FastReason(fast);
    if (!blank.empty()) {
      // Those tiles look further into their steps, and the sheet is made
      // once more of the frames they take.
      EndIfInterrupted(run, sheet_run.prefix + "......");
      std::sort(blank.begin(), blank.end());
      const BlankStepsAnswer answer =
          LookIntoBlankSteps(run, sheet_run, movie, blank);
      reason = answer.reason;
      if (reason.empty()) {
        SheetRun further = sheet_run;
        further.fast_plan = answer.plan;
        blank.clear();
        fast = RunFastSheet(run, further, movie, look_asked ? counted : nullptr,
                            &decoders, &blank, answer.may_be_blank);
        made = fast.made();
        reason = blank.empty() ? FastReason(fast)
                               : "a frame taken further into a blank step "
                                 "is blank";
      }
    }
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
