/*
 * Replaces the blank frames of a sheet's plan with later frames from the same steps. The blank
 * entries that have more than one frame become a small plan of their own, and one command run over
 * it in a fresh folder leaves two prints: the frames it saw and those that are not blank. The time
 * stamps in these prints are turned back into the movie's own, and each blank entry takes its
 * step's first frame that is not blank. Both passes over the blank entries must go in the same
 * order, because the look's entries are matched to them by position alone.
 */
#include "job/blank_steps.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "job/ffmpeg_commands.h"
#include "job/ffmpeg_text.h"
#include "job/fresh_folder_run.h"

namespace quelmo {
namespace {

// The look's print of the frames that are not blank, beside its others.
constexpr char kLitName[] = "s.lit";

// Frame 0 of a step is the one already found blank, so a step with a single frame offers nothing
// to choose from. The entry must be a valid index into the steps.
bool NeedsLook(const FastPlan& plan, int64_t entry) {
  return plan.steps[static_cast<size_t>(entry)].frames.size() > 1;
}

}  // namespace

FastPlan LookThroughPlan(const FastPlan& plan,
                         const std::vector<int64_t>& blank) {
  FastPlan look;
  look.num = plan.num;
  look.den = plan.den;
  look.rotation = plan.rotation;
  for (int64_t entry : blank) {
    if (!NeedsLook(plan, entry)) continue;
    const FastStep& step = plan.steps[static_cast<size_t>(entry)];
    // One entry spans the whole step: it starts at the first frame's inpoint and carries the last
    // frame's time stamp, from which the other frames are later counted back.
    look.entries.push_back(
        {step.frames.front().inpoint_us, step.frames.back().pts});
  }
  return look;
}

// Frame 0 of each step is not counted, so a step of five frames adds four and a step of one adds
// nothing.
int64_t FramesToLookThrough(const FastPlan& plan,
                            const std::vector<int64_t>& blank) {
  int64_t frames = 0;
  for (int64_t entry : blank)
    frames += static_cast<int64_t>(
                  plan.steps[static_cast<size_t>(entry)].frames.size()) -
              1;
  return frames;
}

BlankStepsAnswer ChooseInBlankSteps(const FastPlan& plan,
                                    const std::vector<int64_t>& blank,
                                    const std::string& print,
                                    const std::string& lit) {
  BlankStepsAnswer answer;
  answer.plan = plan;
  // Each look entry's frames by their own time stamps, and whether they are
  // blank: entry k's frames lie in its slot, its last frame at FirstFramePts
  // (k = 0) or k slots and a middle, every other frame as far before it as
  // in the movie.
  const FastPlan through = LookThroughPlan(plan, blank);
  std::vector<std::map<int64_t, bool>> seen(through.entries.size());
  // Without look entries the slot is only a placeholder: seen is empty, so every printed stamp is
  // skipped.
  const int64_t slot = through.entries.empty() ? 1 : SlotTicks(through);
  const auto mark = [&](const std::string& text, bool lit_frames) {
    for (int64_t printed : ReadPickedPts(text)) {
      if (printed == kNoTimeStamp) continue;
      const int64_t k = printed < slot ? 0 : printed / slot;
      if (k >= static_cast<int64_t>(seen.size())) continue;
      const int64_t last =
          k == 0 ? FirstFramePts(through) : k * slot + MiddleTicks(through);
      // With a slot of 100 and a middle of 50, a printed 230 falls in slot 2, whose last frame is
      // at 250. If that entry's pts is 9000, the frame's own stamp is 230 - 250 + 9000 = 8980.
      const int64_t own =
          printed - last + through.entries[static_cast<size_t>(k)].pts;
      std::map<int64_t, bool>& frames = seen[static_cast<size_t>(k)];
      if (!lit_frames)
        frames[own] = false;
      else if (frames.count(own) > 0)
        frames[own] = true;
    }
  };
  // The full print must come first: a lit stamp counts only for a frame already entered, and a
  // later full print would set every frame back to blank.
  mark(print, false);
  mark(lit, true);
  size_t k = 0;
  size_t kept = plan.entries.size();
  for (int64_t entry : blank) {
    const FastStep& step = plan.steps[static_cast<size_t>(entry)];
    // Zero also means that no lit frame was found, which is why the search starts at frame 1.
    size_t chosen = 0;
    if (NeedsLook(plan, entry)) {
      // Advances only for steps that were looked into, just as LookThroughPlan added entries only
      // for those.
      const std::map<int64_t, bool>& frames = seen[k++];
      for (size_t i = 1; i < step.frames.size() && chosen == 0; ++i) {
        const auto found = frames.find(step.frames[i].pts);
        if (found == frames.end()) {
          answer.reason = "the look into a blank step missed a frame";
          return answer;
        }
        if (found->second) chosen = i;
      }
    }
    if (chosen == 0) {
      // Even the last frame is not known to be lit here, so the entry is also reported as possibly
      // blank.
      if (step.ends) {
        chosen = step.frames.size() - 1;
        answer.may_be_blank.push_back(entry);
      } else if (!step.problem.empty()) {
        answer.reason =
            "a blank step's frame cannot be reached: " + step.problem;
        return answer;
      } else if (entry + 1 == static_cast<int64_t>(plan.entries.size())) {
        // The movie ends within the step: it gives no frame.
        kept = static_cast<size_t>(entry);
        continue;
      } else {
        answer.reason = "a blank step without a last frame";
        return answer;
      }
    }
    // The first entry keeps the sheet command's seek, so that its frame has
    // that command's time (the sheet's picture is written with it).
    FastEntry& planned = answer.plan.entries[static_cast<size_t>(entry)];
    if (entry == 0 && chosen > 0) {
      planned.pts = step.frames[chosen].pts;
      answer.plan.first_later = true;
    } else {
      planned = step.frames[chosen];
    }
  }
  answer.plan.entries.resize(kept);
  // The steps described the old choice. Without them LookIntoBlankSteps turns this plan down if it
  // still has entries.
  answer.plan.steps.clear();
  return answer;
}

BlankStepsAnswer LookIntoBlankSteps(const RunState& run,
                                    const SheetRun& sheet_run,
                                    const std::string& movie,
                                    const std::vector<int64_t>& blank) {
  const FastPlan& plan = sheet_run.fast_plan;
  BlankStepsAnswer answer;
  if (plan.steps.size() != plan.entries.size()) {
    answer.reason = "a tile's frame is blank and its step is not planned";
    return answer;
  }
  const int64_t pixels =
      sheet_run.frame_pixels > 0 ? sheet_run.frame_pixels : 1920 * 1080;
  const int64_t frames = FramesToLookThrough(plan, blank);
  // Dividing the pixel limit instead of multiplying the frames gives the same answer and cannot
  // overflow.
  if (frames > kBlankLookFrames || frames > kBlankLookPixels / pixels) {
    answer.reason = "the blank steps hold too many frames to look through";
    return answer;
  }
  const FastPlan through = LookThroughPlan(plan, blank);
  std::string print;
  std::string lit;
  // When every blank step has a single frame no command is run, and the choice below works with
  // empty prints.
  if (!through.entries.empty()) {
    bool printed = false;
    FolderWork work;
    work.own_names = {kListName, kPicksName, kLitName};
    work.inputs = [&] {
      return std::vector<std::pair<std::string, std::string>>{
          {kListName, ConcatListText(movie, through)}};
    };
    work.command = [&](const std::string& picture) {
      return LookThroughCommand(sheet_run.encoder, kListName, kPicksName,
                                kLitName, BlankStatistics(sheet_run.look),
                                NotBlankFilters(sheet_run.look), picture);
    };
    // The look's picture is nobody's sheet: its check takes the print and
    // says no, so that nothing of the run stays.
    work.check = [&](HeldFolder& folder) {
      printed = folder.ReadWholeFile(kPicksName, kLargestPicks, &print) &&
                folder.ReadWholeFile(kLitName, kLargestPicks, &lit);
      return false;
    };
    const FolderRun outcome = RunIntoFreshFolder(
        run, sheet_run.path, sheet_run.names, sheet_run.sheet, work);
    if (!printed) {
      answer.reason = outcome.end == FolderRunEnd::kTimedOut
                          ? "the look into the blank steps did not end in time"
                          : "the look into the blank steps made no print";
      return answer;
    }
  }
  return ChooseInBlankSteps(plan, blank, print, lit);
}

}  // namespace quelmo
