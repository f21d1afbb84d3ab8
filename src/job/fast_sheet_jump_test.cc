// The fast sheet's plan on a time line that jumps: two encodings joined
// end to end (a looped movie), the second one's time stamps shifted by what
// the join took for the length of the first.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "job/fast_sheet.h"
#include "made_listing.h"

namespace quelmo {
namespace {

// 25 fps in 1/12800 with B-frames, a key frame every 10 s: 80 s listed from
// a seek to 7 s, then 80 s more of a second encoding whose first frame is
// shown jump ticks after the first one's last frame would end. The time
// stamps are those after the seek (7 s taken off).
std::string JoinedListing(int64_t jump) {
  constexpr int64_t kFrame = 512;
  constexpr int kFrames = 2000;
  const std::string first =
      MadeListing(kFrame, 1, 12800, kFrames, 250, true, 7, 0, 0);
  const int64_t joint = kFrames * kFrame - 7 * 12800 + jump;
  const std::string second =
      MadeListing(kFrame, 1, 12800, kFrames, 250, true, 0, joint, 0);
  return first + second.substr(second.find('\n') + 1);
}

TEST(FastSheet, FallsBackWhereTheTimeStampsGoBackAtAKeyFrame) {
  constexpr char kJumpsBack[] =
      "presentation time stamps that go back at a key frame";
  struct Case {
    const char* name;
    int64_t jump;    // ticks between the first encoding's end and the
                     // second one's first frame
    int64_t tiles;   // from 7 s: the frames at 7, 27, ... s
    size_t entries;  // when the plan holds
    const char* fallback;
  };
  const Case cases[] = {
      {"joined end to end", 0, 4, 5, ""},
      {"a second later", 12800, 4, 5, ""},
      // The decoder puts out the first encoding's frames before the key
      // frame that starts the second, whose frames are shown earlier: the
      // sheet command's time is then no longer the frames' own.
      {"ten frames before the end, the frame at 87 s after it", -5119, 4, 0,
       kJumpsBack},
      {"20 s before the end", -20 * 12800 + 1, 4, 0, kJumpsBack},
      {"ten frames before the end, the joint after the last frame", -5119, 3, 4,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FastPlan plan = PlanFastSheet(
        ReadPacketListing(JoinedListing(c.jump)), 0, 7, c.tiles, std::nullopt);
    EXPECT_EQ(plan.fallback, c.fallback);
    EXPECT_EQ(plan.entries.size(), c.entries);
  }
}

}  // namespace
}  // namespace quelmo
