#include "job/key_frames.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "job/ffmpeg_commands.h"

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

// HEVC's open groups at one frame a second (time base 1/1000), the key
// frames gop seconds apart from 0: each key frame is followed in decoding
// order by the picture of the second before it (shown before it, decoded
// after it), then by the rest of its group. From the key frame at first,
// after a seek to begin, up to the second last.
std::string OpenGroups(int gop, int first, int begin, int last) {
  std::string text = "#tb 0: 1/1000\n#codec_id 0: hevc\n";
  int dts = 0;
  auto row = [&](int second, bool key) {
    text += "0, " + std::to_string((dts++ - begin) * 1000) + ", " +
            std::to_string((second - begin) * 1000) + ", 1000, 100, 0x0" +
            (key ? ", F=0x1" : ", F=0x0") + "\n";
  };
  dts = first - 1;
  for (int key = first; key <= last; key += gop) {
    row(key, true);
    if (key > first) row(key - 1, false);
    for (int second = key + 1; second < key + gop - 1 && second <= last;
         ++second)
      row(second, false);
  }
  return text;
}

// Where every tile takes a key frame, the plan takes open groups too, and
// says so: each key frame is then decoded alone. A tile that needs the
// exact frame, which a splice into an open group does not give, makes the
// plan fall back.
TEST(KeyFrames, OpenGroupsWhereEveryTileTakesAKeyFrame) {
  struct Case {
    int gop;
    std::vector<int64_t> seconds;  // of the entries: 3 tiles and the next
    std::string fallback;
  } cases[] = {
      {10, {120, 140, 160, 180}, ""},
      {7, {119, 140, 161, 182}, ""},
      {40, {}, kOpenGroupsFallback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gop);
    const KeyFramePlan key_plan = PlanKeyFrameSheet(
        ReadPacketListing(OpenGroups(c.gop, 120 / c.gop * c.gop, 120, 260)),
        5000, 120, 3, 20, 1000 * int64_t{1000000});
    const FastPlan& plan = key_plan.plan;
    EXPECT_EQ(plan.fallback, c.fallback);
    std::vector<int64_t> seconds;
    for (const FastEntry& entry : plan.entries)
      seconds.push_back(entry.pts / 1000);
    EXPECT_EQ(seconds, c.seconds);
    if (!c.fallback.empty()) continue;
    EXPECT_TRUE(plan.open_groups);
    EXPECT_TRUE(plan.only_key_frames);
    EXPECT_EQ(plan.start_us, 5000);
    EXPECT_EQ(key_plan.exact_tiles, 0);
  }
  // The fast plan itself still falls back on them.
  EXPECT_EQ(PlanFastSheet(ReadPacketListing(OpenGroups(10, 120, 120, 260)), 0,
                          120, 3, 1000 * int64_t{1000000})
                .fallback,
            kOpenGroupsFallback);
  // Closed groups are spliced as before: a plan of key frames alone, but
  // not of open groups.
  const KeyFramePlan closed =
      PlanKeyFrameSheet(ReadPacketListing(OneFrameASecond(10, 120, 260)), 0,
                        120, 3, 20, 1000 * int64_t{1000000});
  EXPECT_FALSE(closed.plan.open_groups);
  EXPECT_TRUE(closed.plan.only_key_frames);
  EXPECT_FALSE(
      PlanKeyFrameSheet(ReadPacketListing(OneFrameASecond(40, 120, 260)), 0,
                        120, 3, 20, 1000 * int64_t{1000000})
          .plan.only_key_frames);
}

// Each key frame from a movie source of its own, sought to its time after
// the movie's start (none for one at the start), the path a "file:" URL
// escaped for both levels of the graph; then the sheet command's chain.
TEST(KeyFrames, TheGraphOfKeyFramesAlone) {
  FastPlan plan;
  plan.num = 1;
  plan.den = 1000;
  plan.start_us = 500000;
  plan.entries = {{500000, 500}, {20500000, 20500}, {41000001, 41000}};
  const std::string graph = KeyFramesAloneGraph(
      "/m/a:b's.mp4", plan, TileSize{320, 180}, 2, 1, "", true);
  EXPECT_EQ(graph,
            "movie=file\\\\\\:/m/a\\\\\\:b\\\\\\\'s.mp4:dec_threads=1,"
            "trim=end_frame=1[k0];\n"
            "movie=file\\\\\\:/m/a\\\\\\:b\\\\\\\'s.mp4:dec_threads=1:"
            "seek_point=20.000000,trim=end_frame=1[k1];\n"
            "movie=file\\\\\\:/m/a\\\\\\:b\\\\\\\'s.mp4:dec_threads=1:"
            "seek_point=40.500001,trim=end_frame=1[k2];\n"
            "[k0][k1][k2]concat=n=3:v=1:a=0,yadif=0:-1:0,scale=320:180:flags="
            "bicubic,setsar=1:1,tile=2x1,settb=1/1000,setpts=0[sheet]\n");
  EXPECT_EQ(
      KeyFramesAloneGraph("/m/a.mp4", plan, TileSize{320, 180}, 2, 1, "", false)
          .find("dec_threads"),
      std::string::npos);
}

TEST(KeyFrames, FallsBackWhereTheFastPlanDoes) {
  const KeyFramePlan none = PlanKeyFrameSheet(ReadPacketListing(""), 0, 120, 3,
                                              20, 1000 * int64_t{1000000});
  EXPECT_EQ(none.plan.fallback, "no packet listing");
  EXPECT_TRUE(none.plan.entries.empty());
}

}  // namespace
}  // namespace quelmo
