/*
 * Builds one step per selected frame by walking forward through its time slot until a frame closes
 * it. plan->entries must already run parallel to selected, as entry s opens step s. A step that
 * fails is still stored, its reason in problem.
 */
#include "job/fast_steps.h"

#include <cmath>

namespace quelmo {

void AddSteps(const PacketListing& listing, const FrameOrder& frames,
              const std::vector<size_t>& selected, Wide shift, int32_t step,
              double last_margin, FastPlan* plan) {
  const double time_base =
      static_cast<double>(listing.num) / static_cast<double>(listing.den);
  const auto slot_of = [&](size_t i) {
    volatile double t = static_cast<double>(frames.q[i]) * time_base;
    // With step 20, a frame at 39.99 s gives 1.9995 + 0.001, so it counts to slot 2, not 1.
    return std::floor(t / static_cast<double>(step) + 0.001);
  };
  const auto is_last = [&](size_t i, double slot) {
    volatile double t = static_cast<double>(frames.q[i]) * time_base;
    volatile double end = (slot + 1) * static_cast<double>(step);
    return t + last_margin >= end;
  };
  for (size_t s = 0; s < selected.size(); ++s) {
    FastStep fast_step;
    fast_step.frames.push_back(plan->entries[s]);
    const double slot = slot_of(selected[s]);
    fast_step.ends = is_last(selected[s], slot);
    for (size_t i = selected[s] + 1;
         !fast_step.ends && i < frames.q.size() && slot_of(i) == slot; ++i) {
      FastEntry entry;
      fast_step.problem = EntryOf(listing, frames, i, shift, *plan, &entry);
      if (!fast_step.problem.empty()) break;
      fast_step.frames.push_back(entry);
      fast_step.ends = is_last(i, slot);
    }
    // The sum is the index of the next frame; where the frames run out, a step may stay open.
    if (fast_step.problem.empty() && !fast_step.ends &&
        selected[s] + fast_step.frames.size() < frames.q.size())
      fast_step.problem = "a step without a last frame";
    plan->steps.push_back(fast_step);
  }
}

}  // namespace quelmo
