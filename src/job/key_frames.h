// The key-frame sheet's rules, without platform: a draft of the sheet from
// the key frames nearest to the frames the sheet command takes, each decoded
// alone, and the exact frame wherever no key frame lies within half a step.
//
// It is planned from the same packet listing as the fast sheet and run by
// the same command (see job/fast_sheet.h): a key frame's entry seeks to its
// very time, so the decoder starts and ends at it.
#pragma once

#include <cstdint>
#include <optional>

#include "job/fast_sheet.h"

namespace quelmo {

struct KeyFramePlan {
  FastPlan plan;            // its entries: one per frame, in sheet order
  int64_t tiles = 0;        // the sheet's tiles the plan fills
  int64_t exact_tiles = 0;  // of those, the ones given the exact frame
};

// For each frame the fast plan takes (at times begin + k * step from the
// first), the key frame of the listing nearest to it, unless that lies
// farther than step / 2 away (or is the previous tile's already): then the
// exact frame. A fast plan that falls back makes this one fall back alike.
// HEVC's open groups are allowed where every frame is a key frame: each is
// then decoded alone, by a decoder of its own (the plan's open_groups; see
// KeyFramesAloneGraph in job/ffmpeg_commands.h).
KeyFramePlan PlanKeyFrameSheet(const PacketListing& listing, int64_t start_us,
                               int32_t begin, int64_t tiles, int32_t step,
                               std::optional<int64_t> length_us);

// "key frames (N of M tiles exact)", the method's words in the log.
std::string KeyFrameMethodText(const KeyFramePlan& plan);

}  // namespace quelmo
