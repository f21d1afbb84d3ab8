#include "job/fast_parallel.h"

#include <algorithm>

namespace quelmo {
namespace {

// An entry's open of the movie, its probe and its seek cost about what
// decoding this many pixels does (20 ms: three 1080p frames).
constexpr int64_t kOpenPixels = 6291456;
// The batches' own starts and the tiling run after them, the same way
// (0.2 s).
constexpr int64_t kBatchesPixels = 67108864;
// The frame size taken where the probe gave none.
constexpr int64_t kPixelsUnknown = 1280 * 720;
// Each batch with FFmpeg's own threads holds about what the sheet command
// holds: three stay within three times its memory.
constexpr int64_t kMostChosen = 3;
// FFmpeg's own most threads of a decoder.
constexpr int kMostThreads = 16;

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
                            int64_t decodes, int asked, bool measured) {
  FastDecoders choice;
  const int64_t c = cores, n = entries;
  const int64_t p = frame_pixels > 0 ? frame_pixels : kPixelsUnknown;
  int64_t decoders = 1;
  if (c >= 2 && n >= 2) {
    if (asked > 0) {
      decoders = std::min<int64_t>({asked, n, c, kMostDecoders});
    } else {
      // What an entry costs (its open and its packets) and what the longest
      // batch then reads: its share and a neighbour on each inner side,
      // after the starts and before the tiling run the batches add.
      const int64_t packets = p * std::max(decodes, n);
      const int64_t entry = kOpenPixels + packets / n;
      // Batches of one thread each go without the frame threads of the one
      // run, which share its decoding out (its opens stay one after the
      // other): about two thirds of a core each beyond the first.
      const int64_t threaded = n * kOpenPixels + packets * 3 / (2 * c + 1);
      int64_t fastest = n * entry;
      for (int64_t k = 2; k <= std::min<int64_t>({c, n, kMostChosen}); ++k) {
        const int64_t longest = (n + k - 1) / k + (k == 2 ? 1 : 2);
        const int64_t batches = longest * entry + kBatchesPixels;
        const int64_t one_run = c / k >= 2 ? n * entry : threaded;
        if (batches < std::min(fastest, one_run)) {
          fastest = batches;
          decoders = k;
        }
      }
    }
  }
  choice.decoders = static_cast<int>(decoders);
  choice.threads = std::max(1, cores / choice.decoders);
  // One FFmpeg thread more than its share of the cores in each batch where
  // that share is two or more: a decoder's threads wait on each other's
  // rows, and the one more keeps the cores busy meanwhile. As many as the
  // machine's cores each held a fifth more memory for at most 3 % of the
  // time (a 90-minute 1080p film on six cores: 4x5 330 MB against 425 in
  // 1.57 s; 10x10 329 MB against 418, 4.38 s against 4.26).
  // Not where each batch measures its frames (--skip-blank): the extra
  // thread then holds more frames and gains no time (a film's 4x5 on six
  // cores, 473 MB against 368 MB in the same 3.85 s).
  if (asked <= 0 && choice.decoders >= 2 && choice.threads >= 2 && !measured)
    choice.threads = std::min(choice.threads + 1, kMostThreads);
  return choice;
}

int64_t PlanDecodes(const FastPlan& plan) {
  int64_t decodes = 0;
  for (const FastEntry& entry : plan.entries) decodes += entry.decodes;
  return decodes;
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
