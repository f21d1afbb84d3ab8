// The fast sheet through several decoders at once, without platform. The
// plan's entries are cut into runs of consecutive entries; each run (a
// batch) decodes its entries and one neighbour on each side, so that yadif
// sees every frame's neighbours as in the single run, and writes its own
// tiles, deinterlaced and scaled, to a file of raw frames. One tiling run
// then reads those files in order and lays the tiles as the single run does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "job/fast_sheet.h"

namespace quelmo {

// One batch: the entries whose tiles it gives, [first, end), and the ones it
// decodes, [lo, hi): first and end with a neighbour each where there is one.
struct FastBatch {
  int64_t first = 0;
  int64_t end = 0;
  int64_t lo = 0;
  int64_t hi = 0;
  bool operator==(const FastBatch&) const = default;
};

// The most batches a sheet runs at once (each has files of its own).
constexpr int kMostDecoders = 8;

// entries cut into decoders runs whose sizes differ by one at the most.
std::vector<FastBatch> FastBatches(int64_t entries, int decoders);

// The plan of one batch: the plan's entries [lo, hi), in its time base.
FastPlan BatchPlan(const FastPlan& plan, const FastBatch& batch);

// True when a batch's print shows the frames of its entries, by the plan's
// own rule; only the last batch may lack the frame after the last tile.
bool BatchPicksMatch(const std::vector<int64_t>& picked, const FastPlan& plan,
                     const FastBatch& batch, int64_t tiles);

// How many decoders at once, and FFmpeg threads each.
struct FastDecoders {
  int decoders = 1;
  int threads = 1;
};

// The choice for this many cores, plan entries, pixels a frame (0: not
// known) and packets the entries decode in all (FastEntry::decodes; 0: one
// each); asked, when above 0, is the most decoders the run asked for;
// measured: the batches measure every frame they decode (--skip-blank).
FastDecoders ChooseDecoders(int cores, int64_t entries, int64_t frame_pixels,
                            int64_t decodes, int asked = 0,
                            bool measured = false);

// The packets the plan's entries decode in all.
int64_t PlanDecodes(const FastPlan& plan);

// The pixel formats whose tiles the batches give to the byte as the single
// run does (8 bits a sample, 4:2:0).
bool BatchesKeepThePixels(const std::string& pixel_format);

// The method's words with the decoders: "fast (seek per tile)" becomes
// "fast (seek per tile, 3 decoders)"; one decoder leaves them as they are.
std::string WithDecoders(const std::string& method, int decoders);

// The files of batch j in the run's folder: its list, print and frames.
std::string BatchListName(int j);
std::string BatchPicksName(int j);
std::string BatchFramesName(int j);
// The tiling run's list of the batches' frame files.
constexpr char kTilesListName[] = "s.tiles.ffconcat";

// Every name above a folder of a run can hold.
std::vector<std::string> BatchOwnNames();

// The tiling run's list: one file line per batch's frames, in order.
std::string TilesListText(const std::vector<std::string>& frame_paths);

}  // namespace quelmo
