// The fast sheet's plan: the frames it picks from FFmpeg's packet listing,
// the same ones the sheet command takes, or the reason it falls back.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "job/fast_sheet.h"
#include "made_listing.h"

namespace quelmo {
namespace {

// The listing of H.264 with every key frame, or only the first, marked
// an IDR picture (the lines of stream 1).
std::string H264Listing(const std::string& listing, bool every_key) {
  std::string text = "#codec_id 0: h264\n" + listing;
  bool first = true;
  for (size_t at = 0; (at = listing.find("\n0,", at)) != std::string::npos;) {
    const size_t end = listing.find('\n', at + 1);
    const std::string line = listing.substr(at + 1, end - at - 1);
    at = end;
    if (line.find("F=") != std::string::npos || (!every_key && !first))
      continue;
    first = false;
    text += "1" + line.substr(1) + "\n";
  }
  return text;
}

struct PlanCase {
  const char* name;
  std::string listing;
  int64_t start_us;
  int32_t begin;
  int64_t tiles;
  std::vector<FastEntry> entries;  // when the plan holds
  std::vector<int64_t> picks;      // what the slot select then keeps
  std::string fallback;            // otherwise
  std::optional<int64_t> length_us = std::nullopt;  // the probe's length
};

TEST(FastSheet, PicksTheFramesTheSheetCommandTakes) {
  // The expected values come from the design's prototype, run on the same
  // listings; where a frame is a key frame (the 29.97-fps frames after the
  // first, the one at 70 s and the one at 23 s below), its entry seeks to
  // its very time (see SeeksToTheKeyFrameATileFallsOn).
  const std::vector<PlanCase> cases = {
      {"25 fps with B-frames, begin between key frames",
       MadeListing(512, 1, 12800, 2500, 250, true, 7, 0, 0),
       0,
       7,
       4,
       {{7000000, 89600},
        {26980039, 345600},
        {46980039, 601600},
        {66980039, 857600},
        {86980039, 1113600}},
       {0, 19200000, 32000000, 44800000, 57600000},
       ""},
      {"start time of 10 s",
       MadeListing(512, 1, 12800, 2500, 50, true, 5, 128000, 10000000),
       10000000,
       5,
       4,
       {{15000000, 192000},
        {34980039, 448000},
        {54980039, 704000},
        {74980039, 960000},
        {94980039, 1216000}},
       {0, 19200000, 32000000, 44800000, 57600000},
       ""},
      {"29.97 fps in 1/90000",
       MadeListing(3003, 1, 90000, 3000, 60, true, 12, 0, 0),
       0,
       12,
       3,
       {{12000000, 1081080},
        {32032000, 2882880},
        {52052000, 4684680},
        {72072000, 6486480}},
       {1080, 135000000, 225000000, 315000000},
       ""},
      {"the movie ends before the last tile",
       MadeListing(40, 1, 1000, 2000, 25, false, 50, 0, 0),
       0,
       50,
       4,
       {{50000000, 50000}, {70000000, 70000}},
       {0, 1500000},
       "",
       80000000},
      // Fewer frames than tiles in the listing: the movie ends first only
      // when the listing reaches its end; a sparse or broken time line may
      // hold more frames after the listed seconds.
      {"the listing does not reach the end of the movie",
       MadeListing(40, 1, 1000, 2000, 25, false, 50, 0, 0),
       0,
       50,
       4,
       {},
       {},
       "the listing does not reach the end of the movie",
       180000001},
      {"the movie ends first, its length unknown",
       MadeListing(40, 1, 1000, 2000, 25, false, 50, 0, 0),
       0,
       50,
       4,
       {},
       {},
       "the listing does not reach the end of the movie"},
      {"one frame every 15 s, the listing holds 10 of 13",
       MadeListing(15000, 1, 1000, 20, 1, false, 5, 0, 0),
       0,
       5,
       12,
       {},
       {},
       "the listing does not reach the end of the movie",
       600000000},
      // Frames exactly 20 s apart: the doubles of select take the frame
      // after the third one exact arithmetic would take.
      {"select's double rounding decides",
       MadeListing(512, 1, 12800, 3000, 25, false, 3, 0, -39926),
       -39926,
       3,
       3,
       {{2960074, 38400},
        {23000000, 294400},
        {43020039, 550912},
        {63020039, 806912}},
       {511, 19200000, 32000000, 44800000},
       ""},
      // FFmpeg's time bases are fractions of 32-bit numbers: a listing
      // with larger ones is not FFmpeg's, and would take the time
      // arithmetic past 128 bits.
      {"a time base beyond 32 bits",
       MadeListing(3600000000, 1, 90000000000, 3000, 25, false, 3, 0, 0),
       0,
       3,
       3,
       {},
       {},
       "a time base beyond 32 bits"},
      {"a time base beyond 32 bits, far time stamps",
       "#tb 0: 1099511627776/3\n0, 0, 0, 1, 1, 0x0\n"
       "0, 1, 4611686018427387904, 1, 1, 0x0\n",
       0,
       3,
       1,
       {},
       {},
       "a time base beyond 32 bits"},
      // A CRA key frame with a leading picture after the landing one.
      {"HEVC's open groups",
       "#tb 0: 1/1000\n#codec_id 0: hevc\n0, 0, 0, 40, 9, 0x0\n"
       "0, 40, 40, 40, 9, 0x0, F=0x0\n0, 80, 25000, 40, 9, 0x0\n"
       "0, 120, 24960, 40, 9, 0x0, F=0x0\n0, 160, 25040, 40, 9, 0x0, F=0x0\n",
       0,
       0,
       1,
       {},
       {},
       "HEVC key frames with leading pictures (open groups)"},
      {"no time base",
       "0, 0, 0, 1, 1, 0x0\n",
       0,
       0,
       1,
       {},
       {},
       "no packet listing"},
      {"no packets", "#tb 0: 1/1000\n", 0, 0, 1, {}, {}, "no packet listing"},
      {"unreadable",
       "#tb 0: 1/1000\n0, 0, 0x1, 1, 1, 0x0\n",
       0,
       0,
       1,
       {},
       {},
       "the packet listing cannot be read"},
      {"AVI with B-frames has no presentation time stamps",
       "#tb 0: 1/25\n0, 0, 0, 1, 9, 0x0\n"
       "0, 1, -9223372036854775808, 1, 9, 0x0, F=0x0\n",
       0,
       0,
       1,
       {},
       {},
       "packets without presentation time stamps"},
      {"not at a key frame",
       "#tb 0: 1/25\n0, 0, 0, 1, 9, 0x0, F=0x0\n",
       0,
       0,
       1,
       {},
       {},
       "the listing does not start at a key frame"},
      {"repeated time stamps",
       "#tb 0: 1/25\n0, -2, -2, 1, 9, 0x0\n0, -1, 0, 1, 9, 0x0, F=0x0\n"
       "0, 0, 0, 1, 9, 0x0, F=0x0\n",
       0,
       0,
       1,
       {},
       {},
       "repeated time stamps"},
      {"all before the begin",
       "#tb 0: 1/25\n0, -9, -9, 1, 9, 0x0\n",
       0,
       0,
       1,
       {},
       {},
       "no frame at or after the begin"},
      // Key frame at 21 s decoded before the picture at 20 s, which refers
      // to frames before that key frame.
      {"a leading picture",
       "#tb 0: 1/1000\n0, 0, 0, 1000, 9, 0x0\n"
       "0, 1000, 10000, 1000, 9, 0x0, F=0x0\n"
       "0, 2000, 21000, 1000, 9, 0x0\n"
       "0, 3000, 20000, 1000, 9, 0x0, F=0x0\n",
       0,
       0,
       1,
       {},
       {},
       "a sheet frame is a leading picture"},
      // Listed up to 129 s of the 130 asked for with frames missing: the
      // listing was cut, not the movie.
      {"the listing ends early",
       "#tb 0: 1/1000\n0, 0, 0, 1000, 9, 0x0\n"
       "0, 1000, 129000, 1000, 9, 0x0, F=0x0\n",
       0,
       0,
       4,
       {},
       {},
       "the listing ends too early"},
      // H.264's key frames are recovery points too (x264's intra refresh):
      // a splice is exact only at IDR pictures.
      {"H.264, every key frame an IDR picture",
       H264Listing(MadeListing(512, 1, 12800, 2500, 250, true, 7, 0, 0), true),
       0,
       7,
       4,
       {{7000000, 89600},
        {26980039, 345600},
        {46980039, 601600},
        {66980039, 857600},
        {86980039, 1113600}},
       {0, 19200000, 32000000, 44800000, 57600000},
       ""},
      {"H.264, only the first key frame an IDR picture",
       H264Listing(MadeListing(512, 1, 12800, 2500, 250, true, 7, 0, 0), false),
       0,
       7,
       4,
       {},
       {},
       "an H.264 key frame that is no IDR picture"},
      {"H.264, no IDR picture listed",
       "#codec_id 0: h264\n" +
           MadeListing(512, 1, 12800, 2500, 250, true, 7, 0, 0),
       0,
       7,
       4,
       {},
       {},
       "an H.264 key frame that is no IDR picture"},
      {"frames closer than a microsecond",
       "#tb 0: 1/90000000\n0, 0, 45000001, 1, 9, 0x0\n"
       "0, 1, 1845000000, 1, 9, 0x0, F=0x0\n"
       "0, 2, 1845000002, 1, 9, 0x0, F=0x0\n",
       0,
       0,
       1,
       {},
       {},
       "frames closer than a microsecond"},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    FastPlan plan = PlanFastSheet(ReadPacketListing(c.listing), c.start_us,
                                  c.begin, c.tiles, c.length_us);
    EXPECT_EQ(plan.fallback, c.fallback);
    ASSERT_EQ(plan.entries.size(), c.entries.size());
    for (size_t k = 0; k < c.entries.size(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(plan.entries[k].inpoint_us, c.entries[k].inpoint_us);
      EXPECT_EQ(plan.entries[k].pts, c.entries[k].pts);
    }
    if (!c.entries.empty()) {
      EXPECT_TRUE(PicksMatchPlan(c.picks, plan, c.tiles));
    }
  }
}

// Where a tile's frame is itself the key frame it is decoded from, its entry
// seeks to that key frame's very time: the demuxer lands on it (a seek goes
// to the last key frame at or before its time) and decodes nothing of the
// group before. A seek just before the frame would land a whole group
// early. Other frames keep the seek just before them, which lands on their
// key frame already; so does a key frame no microsecond reaches exactly
// (a time base finer than a microsecond: FFmpeg reads the in-point in
// microseconds).
TEST(FastSheet, SeeksToTheKeyFrameATileFallsOn) {
  const std::vector<PlanCase> cases = {
      {"MP4, 25 fps in 1/12800 with B-frames, a key frame every 10 s",
       MadeListing(512, 1, 12800, 6000, 250, true, 120, 0, 0),
       0,
       120,
       4,
       {{120000000, 1536000},
        {140000000, 1792000},
        {160000000, 2048000},
        {180000000, 2304000},
        {200000000, 2560000}},
       {0, 19200000, 32000000, 44800000, 57600000},
       ""},
      {"Matroska, 25 fps in 1/1000 with B-frames, a key frame every 10 s",
       MadeListing(40, 1, 1000, 6000, 250, true, 120, 0, 0),
       0,
       120,
       4,
       {{120000000, 120000},
        {140000000, 140000},
        {160000000, 160000},
        {180000000, 180000},
        {200000000, 200000}},
       {0, 1500000, 2500000, 3500000, 4500000},
       ""},
      // 20 s are 599.4 frames: select takes every 600th frame, 20.02 s on.
      {"29.97 fps in 1/30000, a key frame every 600 frames",
       MadeListing(1001, 1, 30000, 3000, 600, true, 0, 0, 0),
       0,
       0,
       3,
       {{0, 0}, {20020000, 600600}, {40040000, 1201200}, {60060000, 1801800}},
       {0, 45000000, 75000000, 105000000},
       ""},
      {"a start time of 10 s, key frames on the movie's own clock",
       MadeListing(512, 1, 12800, 6000, 250, true, 120, 128000, 10000000),
       10000000,
       120,
       4,
       {{130000000, 1664000},
        {150000000, 1920000},
        {170000000, 2176000},
        {190000000, 2432000},
        {210000000, 2688000}},
       {0, 19200000, 32000000, 44800000, 57600000},
       ""},
      {"a key frame every 40 s: every other tile falls on one",
       MadeListing(512, 1, 12800, 6000, 1000, true, 120, 0, 0),
       0,
       120,
       4,
       {{120000000, 1536000},
        {139980039, 1792000},
        {160000000, 2048000},
        {179980039, 2304000},
        {200000000, 2560000}},
       {0, 19200000, 32000000, 44800000, 57600000},
       ""},
      // Frames 1 s and a third of a microsecond apart: the key frame at 180 s
      // lies on a whole microsecond, those at 140, 160 and 200 s do not.
      {"a time base finer than a microsecond",
       MadeListing(3000001, 1, 3000000, 300, 10, false, 120, 0, 0),
       0,
       120,
       4,
       {{120000000, 360000120},
        {139500046, 420000140},
        {159500053, 480000160},
        {180000060, 540000180},
        {199500066, 600000200}},
       {120, 4500000000, 7500000000, 10500000000, 13500000000},
       ""},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    FastPlan plan = PlanFastSheet(ReadPacketListing(c.listing), c.start_us,
                                  c.begin, c.tiles, c.length_us);
    EXPECT_EQ(plan.fallback, c.fallback);
    ASSERT_EQ(plan.entries.size(), c.entries.size());
    for (size_t k = 0; k < c.entries.size(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(plan.entries[k].inpoint_us, c.entries[k].inpoint_us);
      EXPECT_EQ(plan.entries[k].pts, c.entries[k].pts);
    }
    EXPECT_TRUE(PicksMatchPlan(c.picks, plan, c.tiles));
  }
}

}  // namespace
}  // namespace quelmo
