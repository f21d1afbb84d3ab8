// --skip-blank on the fast sheet: the frames each step starts with on the
// grid from the seek, and the sheet command's test of a blank frame read
// from the fast run's print.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "job/fast_sheet.h"
#include "job/ffmpeg_text.h"
#include "job/sheet_look.h"
#include "made_listing.h"

namespace quelmo {
namespace {

std::vector<int64_t> PtsOf(const FastPlan& plan) {
  std::vector<int64_t> pts;
  for (const FastEntry& entry : plan.entries) pts.push_back(entry.pts);
  return pts;
}

// At 29.97 frames a second the grid's steps start at 19.98, 39.98 and
// 59.98 s (floor(t/20+0.001)): three tiles take frames 0, 599 and 1199, and
// 1798 after the last tile; a step after the frame before takes 600, 1200
// and 1800.
TEST(FastSkipBlank, PlansEachStepsFirstFrameOnTheGridFromTheSeek) {
  const PacketListing listing =
      ReadPacketListing(MadeListing(1001, 1, 30000, 2600, 30, true, 0, 0, 0));
  const FastPlan grid = PlanFastSheet(listing, 0, 0, 3, std::nullopt, 20, true);
  ASSERT_EQ(grid.fallback, "");
  EXPECT_EQ(PtsOf(grid),
            (std::vector<int64_t>{0, 599 * 1001, 1199 * 1001, 1798 * 1001}));
  const FastPlan after = PlanFastSheet(listing, 0, 0, 3, std::nullopt, 20);
  ASSERT_EQ(after.fallback, "");
  EXPECT_EQ(PtsOf(after),
            (std::vector<int64_t>{0, 600 * 1001, 1200 * 1001, 1800 * 1001}));
}

// The sheet command keeps a frame whose YMAX is at least 32, whose YMIN is
// at most 224 and whose entropy is at least a millionth (the metadata
// filter's comparisons let equal values pass), on the movie's own scale.
TEST(FastSkipBlank, ABlankFrameIsTheSheetCommandsBlankFrame) {
  struct Case {
    const char* ymin;
    const char* ymax;
    const char* entropy;
    const char* pixel_format;
    bool blank;
  } cases[] = {
      {"16", "235", "0.612000", "yuv420p", false},
      {"16", "31", "0.200000", "yuv420p", true},    // black
      {"16", "32", "0.200000", "yuv420p", false},   // a star at 32
      {"225", "235", "0.200000", "yuv420p", true},  // white
      {"224", "235", "0.200000", "yuv420p", false},
      {"128", "128", "0.000000", "yuv420p", true},  // flat gray
      {"100", "140", "0.000001", "yuv420p", false},
      {"64", "127", "0.300000", "yuv420p10le", true},  // black in 10 bits
      {"64", "128", "0.300000", "yuv420p10le", false},
      {"64", nullptr, "0.300000", "yuv420p", true},  // not measured
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ymin) + " " + (c.ymax ? c.ymax : "-") + " " +
                 c.entropy + " " + c.pixel_format);
    MovieLook look;
    look.pixel_format = c.pixel_format;
    std::map<std::string, std::string> marks = {
        {"lavfi.signalstats.YMIN", c.ymin},
        {"lavfi.entropy.normalized_entropy.normal.Y", c.entropy}};
    if (c.ymax != nullptr) marks["lavfi.signalstats.YMAX"] = c.ymax;
    EXPECT_EQ(IsBlankFrame(marks, look), c.blank);
  }
}

TEST(FastSkipBlank, ReadsEachPrintedFramesMarks) {
  const std::string print =
      "frame:0    pts:0       pts_time:0\nquelmo=1\n"
      "lavfi.signalstats.YMIN=16\r\nlavfi.signalstats.YMAX=235\n"
      "frame:1    pts:20000   pts_time:20\nquelmo=1\n";
  const std::vector<std::map<std::string, std::string>> frames =
      ReadPrintedMarks(print);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], (std::map<std::string, std::string>{
                           {"quelmo", "1"},
                           {"lavfi.signalstats.YMIN", "16"},
                           {"lavfi.signalstats.YMAX", "235"}}));
  EXPECT_EQ(frames[1], (std::map<std::string, std::string>{{"quelmo", "1"}}));
  // The statistics the sheet command's test reads, on the movie's scale.
  MovieLook look;
  EXPECT_EQ(BlankStatistics(look), "signalstats,entropy");
  look.pixel_format = "yuv420p10le";
  EXPECT_EQ(BlankStatistics(look), "format=yuv420p10le,signalstats,entropy");
}

}  // namespace
}  // namespace quelmo
