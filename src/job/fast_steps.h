// The parts of the fast sheet's plan (job/fast_sheet.h) that the steps of
// --skip-blank's plan share with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "job/fast_sheet.h"
#include "job/ffmpeg_text.h"

namespace quelmo {

// Time stamps meet microseconds and 1000-second slots in products that can
// pass 64 bits for a fine time base; FFmpeg's own arithmetic never wraps
// here, so neither may ours.
__extension__ typedef __int128 Wide;

// The candidates in presentation order: the rows' indices (order) and their
// time stamps (q).
struct FrameOrder {
  std::vector<size_t> order;
  std::vector<int64_t> q;
  bool repeated = false;  // two at or after the seek share a time stamp
};

// The entry that reaches the frame at q[index] (rows[order[index]]) on its
// own, shift the seek's (a frame's own time stamp is q + shift); why not,
// when no seek reaches it alone.
std::string EntryOf(const PacketListing& listing, const FrameOrder& frames,
                    size_t index, Wide shift, const FastPlan& plan,
                    FastEntry* entry);

// Each selected frame's step (see FastStep): the frames after it in its
// slot of the grid of steps, up to the first that lies within last_margin
// of the slot's end, as FrameChoice tells a step's last frame.
void AddSteps(const PacketListing& listing, const FrameOrder& frames,
              const std::vector<size_t>& selected, Wide shift, int32_t step,
              double last_margin, FastPlan* plan);

}  // namespace quelmo
