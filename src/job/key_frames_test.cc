#include "job/key_frames.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace quelmo {
namespace {

// A listing after a seek to begin of a movie of one frame a second (time
// base 1/1000, no reordering), from the key frame at first up to the second
// last, a key frame wherever key says; every key frame an IDR picture.
std::string OneFrameASecond(const std::function<bool(int)>& key, int first,
                            int begin, int last) {
  std::string text = "#tb 0: 1/1000\n#codec_id 0: h264\n";
  for (int second = first; second <= last; ++second) {
    const std::string ticks = std::to_string((second - begin) * 1000);
    text += "0, " + ticks + ", " + ticks + ", 1000, 100, 0x0" +
            (key(second) ? ", F=0x1" : ", F=0x0") + "\n";
    // Every key frame an IDR picture: the listing's second copy of H.264.
    if (key(second))
      text += "1, " + ticks + ", " + ticks + ", 1000, 100, 0x0\n";
  }
  return text;
}

// The same with a key frame every gop seconds from 0.
std::string OneFrameASecond(int gop, int begin, int last) {
  return OneFrameASecond([gop](int second) { return second % gop == 0; },
                         begin / gop * gop, begin, last);
}

TEST(KeyFrames, TakesTheNearestKeyFrameWithinHalfAStep) {
  struct Case {
    const char* what;
    int gop;
    std::vector<int64_t> seconds;  // of the entries: 3 tiles and the next
    int64_t exact;
  } cases[] = {
      {"every tile near a key frame", 7, {119, 140, 161, 182}, 0},
      {"key frames a step apart, half of the tiles between them",
       40,
       {120, 140, 160, 180},
       1},
      {"no key frame near any tile", 1000, {120, 140, 160, 180}, 3},
      {"a key frame exactly half a step away, taken by one tile only",
       30,
       {120, 150, 160, 180},
       1},
  };
  for (const Case& c : cases) {
    const KeyFramePlan key_plan =
        PlanKeyFrameSheet(ReadPacketListing(OneFrameASecond(c.gop, 120, 260)),
                          0, 120, 3, 20, 1000 * int64_t{1000000});
    const FastPlan& plan = key_plan.plan;
    ASSERT_EQ(plan.fallback, "") << c.what;
    std::vector<int64_t> seconds;
    for (const FastEntry& entry : plan.entries)
      seconds.push_back(entry.pts / 1000);
    EXPECT_EQ(seconds, c.seconds) << c.what;
    EXPECT_EQ(key_plan.exact_tiles, c.exact) << c.what;
    EXPECT_EQ(key_plan.tiles, 3) << c.what;
    // A key frame's entry seeks to its very time; an exact one at or before it.
    for (const FastEntry& entry : plan.entries) {
      if (entry.pts / 1000 % c.gop == 0)
        EXPECT_EQ(entry.inpoint_us, entry.pts * 1000) << c.what;
      else
        EXPECT_LE(entry.inpoint_us, entry.pts * 1000) << c.what;
    }
  }
  EXPECT_EQ(KeyFrameMethodText(PlanKeyFrameSheet(
                ReadPacketListing(OneFrameASecond(40, 120, 260)), 0, 120, 3, 20,
                1000 * int64_t{1000000})),
            "key frames (1 of 3 tiles exact)");
}

// Half a step is the bound, whatever the step: with a 45-s step a key frame
// 15 s or 20 s away is taken, one 30 s away is not; of two key frames as
// near, the earlier.
TEST(KeyFrames, HalfAStepOfFortyFiveSecondsAndTies) {
  struct Case {
    const char* what;
    std::set<int> keys;            // the first is where the seek lands
    std::vector<int64_t> seconds;  // of the entries: 3 tiles and the next
    int64_t exact;
  } cases[] = {
      {"key frames 15 s and 20 s away", {30, 110}, {30, 110, 135, 180}, 1},
      {"a key frame 30 s away", {15, 105}, {45, 105, 135, 180}, 2},
      {"two key frames 15 s away, before and after",
       {45, 75, 105},
       {45, 75, 135, 180},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string listing =
        OneFrameASecond([&c](int second) { return c.keys.count(second) > 0; },
                        *c.keys.begin(), 45, 300);
    const KeyFramePlan key_plan = PlanKeyFrameSheet(
        ReadPacketListing(listing), 0, 45, 3, 45, 1000 * int64_t{1000000});
    ASSERT_EQ(key_plan.plan.fallback, "");
    std::vector<int64_t> seconds;
    for (const FastEntry& entry : key_plan.plan.entries)
      seconds.push_back(entry.pts / 1000);
    EXPECT_EQ(seconds, c.seconds);
    EXPECT_EQ(key_plan.exact_tiles, c.exact);
  }
}

TEST(KeyFrames, FallsBackWhereTheFastPlanDoes) {
  const KeyFramePlan none = PlanKeyFrameSheet(ReadPacketListing(""), 0, 120, 3,
                                              20, 1000 * int64_t{1000000});
  EXPECT_EQ(none.plan.fallback, "no packet listing");
  EXPECT_TRUE(none.plan.entries.empty());
}

}  // namespace
}  // namespace quelmo
