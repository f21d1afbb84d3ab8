// Under --skip-blank, the fast sheet's look further into the steps whose
// planned frame (each step's first) is blank: one run decodes those steps
// up to their last frames and marks every frame with the blank test's
// statistics; each such tile then takes its step's first frame that is not
// blank, or the step's last frame where it is blank throughout, as the
// sheet command's frame choice does (see FrameChoice).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "job/fast_sheet.h"
#include "job/sheet_look.h"
#include "job/sheet_run.h"
#include "state/run_state.h"

namespace quelmo {

// The most frames the look decodes, whatever their size: its prints hold a
// few dozen bytes a frame.
constexpr int64_t kBlankLookFrames = 10000;
// The most pixels the look decodes of the blank steps' frames, a frame of
// unknown size counted as 1920x1080: some 40 s of a 1080p movie at 25
// frames a second, a small share of the sheet's time limit.
constexpr int64_t kBlankLookPixels = int64_t{1000} * 1920 * 1080;

// What the look leaves the fast sheet.
struct BlankStepsAnswer {
  std::string reason;  // why the sheet command must make the sheet; empty:
                       // none, the plan holds the frames
  FastPlan plan;
  std::vector<int64_t> may_be_blank;  // entries showing a step's last frame
};

// The plan of the look: one entry for each blank entry (blank, in order)
// whose step holds more frames than it, reaching from where that entry's
// seek goes up to the step's last frame listed.
FastPlan LookThroughPlan(const FastPlan& plan,
                         const std::vector<int64_t>& blank);

// The frames the blank entries' steps hold after their first, all told.
int64_t FramesToLookThrough(const FastPlan& plan,
                            const std::vector<int64_t>& blank);

// The answer from the look's prints (empty where the look needed no run):
// of every frame it decoded (print), and of those that are not blank (lit),
// the frames told apart by the time stamps the look's plan gives them.
BlankStepsAnswer ChooseInBlankSteps(const FastPlan& plan,
                                    const std::vector<int64_t>& blank,
                                    const std::string& print,
                                    const std::string& lit);

// The look itself, within kBlankLookPixels: the run of LookThroughPlan's
// list into a fresh folder, its print read back, the answer chosen.
BlankStepsAnswer LookIntoBlankSteps(const RunState& run,
                                    const SheetRun& sheet_run,
                                    const std::string& movie,
                                    const std::vector<int64_t>& blank);

}  // namespace quelmo
