#include "job/key_frames.h"

#include <algorithm>
#include <vector>

namespace quelmo {
namespace {

// The difference of two 64-bit ticks can need 65 bits, so distances are taken in 128.
__extension__ typedef __int128 Wide;

}  // namespace

KeyFramePlan PlanKeyFrameSheet(const PacketListing& listing, int64_t start_us,
                               int32_t begin, int64_t tiles, int32_t step,
                               std::optional<int64_t> length_us) {
  KeyFramePlan key_plan;
  key_plan.plan = PlanFastSheet(listing, start_us, begin, tiles, length_us,
                                step, /*on_grid=*/false,
                                /*open_groups=*/true);
  FastPlan& plan = key_plan.plan;
  if (!plan.fallback.empty()) return key_plan;
  plan.start_us = start_us;
  // The key frames the decoder puts out after the listing's seek (its own
  // time stamps), in time order: the one it lands on and those after it.
  const int64_t shift =
      SeekShiftTicks(start_us, begin, listing.num, listing.den);
  const int64_t landing = listing.packets[0].pts;
  std::vector<int64_t> keys;
  for (const ListedPacket& row : listing.packets)
    if (row.key && row.pts >= landing) keys.push_back(row.pts + shift);
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

  const std::vector<FastEntry> exact = plan.entries;
  key_plan.tiles = std::min<int64_t>(tiles, static_cast<int64_t>(exact.size()));
  plan.entries.clear();
  int64_t previous_key = 0;
  bool have_previous = false;
  bool all_keys = true;
  for (size_t k = 0; k < exact.size(); ++k) {
    const int64_t wanted = exact[k].pts;
    auto after = std::lower_bound(keys.begin(), keys.end(), wanted);
    std::optional<int64_t> nearest;
    auto distance = [&](int64_t key) {
      return key > wanted ? Wide{key} - wanted : Wide{wanted} - key;
    };
    if (after != keys.end()) nearest = *after;
    if (after != keys.begin() &&
        (!nearest || distance(*(after - 1)) <= distance(*nearest)))
      nearest = *(after - 1);
    // Near enough: |key - wanted| * num / den <= step / 2, in whole numbers.
    std::optional<FastEntry> entry;
    if (nearest &&
        2 * distance(*nearest) * listing.num <= Wide{step} * listing.den &&
        !(have_previous && *nearest == previous_key))
      entry = KeyFrameEntry(plan, *nearest);
    if (entry) {
      previous_key = *nearest;
      have_previous = true;
    } else {
      entry = exact[k];
      if (static_cast<int64_t>(k) < tiles) ++key_plan.exact_tiles;
      have_previous = false;
      all_keys = false;
    }
    plan.entries.push_back(*entry);
  }
  // In an open group only the key frame decodes alone: an exact frame
  // there needs the pictures before it, which a splice does not give.
  if (plan.open_groups && !all_keys) {
    plan.entries.clear();
    plan.fallback = kOpenGroupsFallback;
  }
  plan.only_key_frames = all_keys;
  return key_plan;
}

std::string KeyFrameMethodText(const KeyFramePlan& plan) {
  return "key frames (" + std::to_string(plan.exact_tiles) + " of " +
         std::to_string(plan.tiles) + " tiles exact)";
}

}  // namespace quelmo
