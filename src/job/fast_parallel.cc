#include "job/fast_parallel.h"

#include <algorithm>

namespace quelmo {
namespace {

// Below this much work (entries x pixels a frame) the batches' extra runs
// cost more than they share out: 320x180 with 4 entries.
constexpr int64_t kLeastBatchWork = 4194304;
// The frame size taken where the probe gave none.
constexpr int64_t kPixelsUnknown = 1280 * 720;
// A decoder's own memory in pixels of a frame (about 60 MB and 8 frames).
constexpr int64_t kDecoderPixels = 5242880;

}  // namespace

std::vector<FastBatch> FastBatches(int64_t entries, int decoders) {
  std::vector<FastBatch> batches;
  if (entries <= 0 || decoders <= 0) return batches;
  const int64_t count = std::min<int64_t>(decoders, entries);
  for (int64_t j = 0; j < count; ++j) {
    FastBatch batch;
    batch.first = j * entries / count;
    batch.end = (j + 1) * entries / count;
    batch.lo = batch.first > 0 ? batch.first - 1 : batch.first;
    batch.hi = batch.end < entries ? batch.end + 1 : batch.end;
    batches.push_back(batch);
  }
  return batches;
}

FastPlan BatchPlan(const FastPlan& plan, const FastBatch& batch) {
  FastPlan part;
  part.num = plan.num;
  part.den = plan.den;
  part.rotation = plan.rotation;
  part.first_later = plan.first_later && batch.lo == 0;
  part.only_key_frames = plan.only_key_frames;
  part.entries.assign(plan.entries.begin() + batch.lo,
                      plan.entries.begin() + batch.hi);
  return part;
}

bool BatchPicksMatch(const std::vector<int64_t>& picked, const FastPlan& plan,
                     const FastBatch& batch, int64_t tiles) {
  // Every entry's frame, but for the frame after the last tile, which the
  // whole plan's rule lets the last batch lack.
  const int64_t entries = static_cast<int64_t>(plan.entries.size());
  const bool extra_last = batch.hi == entries && entries > tiles;
  return PicksMatchPlan(picked, BatchPlan(plan, batch),
                        batch.hi - batch.lo - (extra_last ? 1 : 0));
}

FastDecoders ChooseDecoders(int cores, int64_t entries, int64_t frame_pixels,
                            int asked) {
  FastDecoders choice;
  const int64_t c = cores, n = entries;
  const int64_t p = frame_pixels > 0 ? frame_pixels : kPixelsUnknown;
  int64_t decoders = 1;
  if (c >= 2 && n >= 2) {
    if (asked > 0) {
      decoders = std::min<int64_t>({asked, n, c, kMostDecoders});
    } else if (n * p >= kLeastBatchWork) {
      // Within 3x the standard command's memory: beyond 3 decoders, what
      // its own FFmpeg threads (a) hold for larger frames pays for more.
      const int64_t a = std::min<int64_t>(c + 1, 16);
      const int64_t extra =
          std::max<int64_t>(0, p * (3 * a - c) / (4 * (p + kDecoderPixels)));
      decoders = std::min<int64_t>(
          {n, std::max<int64_t>(2, (n + 3) / 4), c, 3 + extra, kMostDecoders});
    }
  }
  choice.decoders = static_cast<int>(std::max<int64_t>(decoders, 1));
  choice.threads = std::max(1, cores / choice.decoders);
  return choice;
}

bool BatchesKeepThePixels(const std::string& pixel_format) {
  return pixel_format == "yuv420p" || pixel_format == "yuvj420p";
}

std::string WithDecoders(const std::string& method, int decoders) {
  if (decoders < 2 || !method.ends_with(')')) return method;
  return method.substr(0, method.size() - 1) + ", " + std::to_string(decoders) +
         " decoders)";
}

std::string BatchListName(int j) {
  return "s" + std::to_string(j) + ".ffconcat";
}
std::string BatchPicksName(int j) { return "s" + std::to_string(j) + ".picks"; }
std::string BatchFramesName(int j) { return "s" + std::to_string(j) + ".nut"; }

std::vector<std::string> BatchOwnNames() {
  std::vector<std::string> names;
  for (int j = 0; j < kMostDecoders; ++j)
    for (const std::string& name :
         {BatchListName(j), BatchPicksName(j), BatchFramesName(j)})
      names.push_back(name);
  names.push_back(kTilesListName);
  return names;
}

std::string TilesListText(const std::vector<std::string>& frame_paths) {
  std::string text = "ffconcat version 1.0\n";
  for (const std::string& path : frame_paths) text += ConcatFileLine(path);
  return text;
}

}  // namespace quelmo
