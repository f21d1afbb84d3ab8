#include "job/key_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelmo {
namespace {

// A listing after a seek to begin of a movie of one frame a second (time
// base 1/1000, no reordering), a key frame every gop seconds from 0, up to
// the second last; every key frame an IDR picture.
std::string OneFrameASecond(int gop, int begin, int last) {
  std::string text = "#tb 0: 1/1000\n#codec_id 0: h264\n";
  for (int second = begin / gop * gop; second <= last; ++second) {
    const std::string ticks = std::to_string((second - begin) * 1000);
    text += "0, " + ticks + ", " + ticks + ", 1000, 100, 0x0" +
            (second % gop == 0 ? ", F=0x1" : ", F=0x0") + "\n";
    // Every key frame an IDR picture: the listing's second copy of H.264.
    if (second % gop == 0)
      text += "1, " + ticks + ", " + ticks + ", 1000, 100, 0x0\n";
  }
  return text;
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

TEST(KeyFrames, FallsBackWhereTheFastPlanDoes) {
  const KeyFramePlan none = PlanKeyFrameSheet(ReadPacketListing(""), 0, 120, 3,
                                              20, 1000 * int64_t{1000000});
  EXPECT_EQ(none.plan.fallback, "no packet listing");
  EXPECT_TRUE(none.plan.entries.empty());
}

}  // namespace
}  // namespace quelmo
