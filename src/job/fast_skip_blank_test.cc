// --skip-blank on the fast sheet: the frames each step starts with on the
// grid from the seek, and the sheet command's test of a blank frame read
// from the fast run's print.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "job/blank_steps.h"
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

// Two frames a second, a key frame every 5 s, steps of 5 s: each step holds
// ten frames, the last of them 0.5 s before its end (within one and a half
// frames, 0.75 s).
FastPlan TwoFramesASecond() {
  const PacketListing listing =
      ReadPacketListing(MadeListing(1, 1, 2, 100, 10, false, 0, 0, 0));
  return PlanFastSheet(listing, 0, 0, 3, std::nullopt, 5, true, false, 0.75);
}

TEST(FastSkipBlank, PlansEachStepsFramesUpToItsLastFrame) {
  const FastPlan plan = TwoFramesASecond();
  ASSERT_EQ(plan.fallback, "");
  ASSERT_EQ(plan.steps.size(), 4u);
  for (size_t k = 0; k < plan.steps.size(); ++k) {
    SCOPED_TRACE(k);
    const FastStep& step = plan.steps[k];
    EXPECT_TRUE(step.ends);
    EXPECT_EQ(step.problem, "");
    std::vector<int64_t> pts;
    for (const FastEntry& entry : step.frames) pts.push_back(entry.pts);
    std::vector<int64_t> want;
    for (int64_t n = 0; n < 10; ++n) want.push_back(10 * int64_t(k) + n);
    EXPECT_EQ(pts, want);
  }
  // Each frame is reached on its own: its key frame at its very time, any
  // other just after the frame before it.
  EXPECT_EQ(plan.steps[1].frames[0].inpoint_us, 5000000);
  EXPECT_EQ(plan.steps[1].frames[3].inpoint_us, 6499999);
}

// A print of the look: the frames with these time stamps in its run.
std::string LookPrint(const std::vector<int64_t>& frames) {
  std::string text;
  int n = 0;
  for (int64_t pts : frames)
    text += "frame:" + std::to_string(n++) + " pts:" + std::to_string(pts) +
            " pts_time:0\nquelmo=1\n";
  return text;
}

TEST(FastSkipBlank, ABlankStepTakesItsFirstFrameNotBlankElseItsLast) {
  const FastPlan plan = TwoFramesASecond();
  const std::vector<int64_t> blank = {0, 2};
  const FastPlan through = LookThroughPlan(plan, blank);
  ASSERT_EQ(through.entries.size(), 2u);
  EXPECT_EQ(FramesToLookThrough(plan, blank), 18);
  // Step 0's frames lie at their own times, its last at 9; step 2's last
  // at one slot (2000 ticks) and a middle (1000), the others before it.
  std::vector<int64_t> frames;
  for (int64_t n = 0; n < 10; ++n) frames.push_back(n);
  for (int64_t n = 20; n < 30; ++n) frames.push_back(3000 - 29 + n);
  // Step 0 is not blank from 2 s (frame 4) on, step 2 blank throughout.
  const std::string lit = LookPrint({4, 5, 6, 7, 8, 9});
  const BlankStepsAnswer answer =
      ChooseInBlankSteps(plan, blank, LookPrint(frames), lit);
  ASSERT_EQ(answer.reason, "");
  ASSERT_EQ(answer.plan.entries.size(), 4u);
  // Tile 1 takes the frame at 2 s, from the sheet command's own seek.
  EXPECT_EQ(answer.plan.entries[0].pts, 4);
  EXPECT_EQ(answer.plan.entries[0].inpoint_us, 0);
  EXPECT_TRUE(answer.plan.first_later);
  // Tile 3 is blank throughout: its step's last frame, at 14.5 s.
  EXPECT_EQ(answer.plan.entries[2].pts, 29);
  EXPECT_EQ(answer.plan.entries[2].inpoint_us, 14499999);
  EXPECT_EQ(answer.may_be_blank, std::vector<int64_t>{2});
  EXPECT_EQ(answer.plan.entries[1].pts, plan.entries[1].pts);
  // A frame the look did not decode leaves the sheet to the sheet command.
  frames.erase(frames.begin() + 2);
  EXPECT_EQ(ChooseInBlankSteps(plan, blank, LookPrint(frames), lit).reason,
            "the look into a blank step missed a frame");
}

}  // namespace
}  // namespace quelmo
