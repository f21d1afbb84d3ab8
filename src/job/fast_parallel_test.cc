// The fast sheet through several decoders: the batches, their check, the
// choice of decoders and the command lines and list of the runs.
#include "job/fast_parallel.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "job/ffmpeg_commands.h"
#include "job/ffmpeg_text.h"
#include "job/movie_rules.h"
#include "made_listing.h"
#include "platform/conventions.h"

namespace quelmo {

// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the namespace
// of FastBatch and outside the unnamed one below. Without it a failed comparison would show the
// raw bytes of the four fields instead of text such as "[2, 4) decoding [1, 4)".
void PrintTo(const FastBatch& b, std::ostream* out) {
  *out << "[" << b.first << ", " << b.end << ") decoding [" << b.lo << ", "
       << b.hi << ")";
}

namespace {

// The bounds come from j * entries / count in whole numbers, so one batch's end is the next one's
// first and no entry is lost or given twice. For 13 entries and 4 decoders they are 0, 3, 6, 9 and
// 13: the division's remainder makes the last run the longer one.
TEST(FastParallel, CutsTheEntriesIntoBalancedRunsWithTheirNeighbours) {
  struct Case {
    int64_t entries;
    int decoders;
    std::vector<FastBatch> batches;
  };
  // The decoding range goes one entry beyond the run on each side but stops at the ends of the
  // plan: {3, 6} decodes [2, 7), while the first run cannot start before 0 nor the last end after
  // 13.
  const std::vector<Case> cases = {
      {4, 2, {{0, 2, 0, 3}, {2, 4, 1, 4}}},
      {13, 4, {{0, 3, 0, 4}, {3, 6, 2, 7}, {6, 9, 5, 10}, {9, 13, 8, 13}}},
      {5, 3, {{0, 1, 0, 2}, {1, 3, 0, 4}, {3, 5, 2, 5}}},
      // No more batches than entries; a batch of one entry decodes both
      // its neighbours.
      {2, 4, {{0, 1, 0, 2}, {1, 2, 0, 2}}},
      {3, 3, {{0, 1, 0, 2}, {1, 2, 0, 3}, {2, 3, 1, 3}}},
      {1, 2, {{0, 1, 0, 1}}},
      {7, 1, {{0, 7, 0, 7}}},
      {0, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.entries) + " entries, " +
                 std::to_string(c.decoders) + " decoders");
    EXPECT_EQ(FastBatches(c.entries, c.decoders), c.batches);
  }
}

// The frames 120, 140, 160 and 180 s of a 1-fps movie (time base 1/1000):
// three tiles and the frame yadif needs after them.
FastPlan FourFramePlan() {
  // An entry holds its seek point in microseconds, then its frame's time stamp in ticks, here
  // milliseconds. The first seek is the begin itself. The later ones lie midway between the frame
  // before and the one wanted: for 140 s at 1 fps that is between 139 and 140 s, 139500499 after
  // the rounding of ticks.
  FastPlan plan;
  plan.num = 1;
  plan.den = 1000;
  plan.entries = {{120000000, 120000},
                  {139500499, 140000},
                  {159500499, 160000},
                  {179500499, 180000}};
  return plan;
}

TEST(FastParallel, ABatchListStartsAtZeroAsTheWholeListDoes) {
  const FastPlan plan = FourFramePlan();
  // The batch decodes [1, 4), so entry 1 of the plan becomes entry 0 of the part. The time stamps
  // are copied as they are, which is why the time base has to come along.
  const FastPlan part = BatchPlan(plan, {2, 4, 1, 4});
  EXPECT_EQ(part.num, 1);
  EXPECT_EQ(part.den, 1000);
  ASSERT_EQ(part.entries.size(), 3u);
  EXPECT_EQ(part.entries[0].pts, 140000);
  EXPECT_EQ(part.entries[2].pts, 180000);
  const std::string entry =
      ConcatFileLine("/m/a.mkv") + "file_packet_metadata quelmo=1\n";
  // Entry k of the part has to show its frame at k * 1000000 + 500000 ticks, counted from the
  // part's own start. The second entry thus needs a shift of 1500000 - 160000 = 1340000 ticks,
  // which with its inpoint of 159.500499 s gives a start of 1499.500498 s, the first duration. The
  // next start is 1000 s later, and the last entry needs no duration as nothing follows it.
  EXPECT_EQ(ConcatListText("/m/a.mkv", part), "ffconcat version 1.0\n" + entry +
                                                  "inpoint 139.500499\n"
                                                  "outpoint 140.000001\n"
                                                  "duration 1499.500498\n" +
                                                  entry +
                                                  "inpoint 159.500499\n"
                                                  "outpoint 160.000001\n"
                                                  "duration 1000.000000\n" +
                                                  entry +
                                                  "inpoint 179.500499\n"
                                                  "outpoint 180.000001\n");
}

// A batch's first pick is its frame's time stamp less its seek in ticks, and the later ones sit in
// the middle of their slots. For the tail that is 140000 - 139500 = 500, then 1500000 and 2500000;
// the head seeks exactly to its frame and starts at 0.
TEST(FastParallel, ChecksEachBatchsPicksByThePlansRule) {
  const FastPlan plan = FourFramePlan();
  const FastBatch head = {0, 2, 0, 3};
  const FastBatch tail = {2, 4, 1, 4};
  struct Case {
    const char* name;
    FastBatch batch;
    // The tiles of the whole sheet, not of the batch. With 3 tiles and 4 entries the last batch
    // may show 2 of its 3 frames; with 4 tiles it has to show all 3.
    int64_t tiles;
    std::vector<int64_t> picked;
    bool match;
  };
  // A missing frame is forgiven only at the end of the last batch, and the picks that are there
  // have to equal the planned ones exactly, so even one tick too many fails.
  const std::vector<Case> cases = {
      {"the first batch", head, 3, {0, 1500000, 2500000}, true},
      // Its first frame lands 500 ticks after the seek before it.
      {"the last batch", tail, 3, {500, 1500000, 2500000}, true},
      {"the last batch without the frame after the last tile",
       tail,
       3,
       {500, 1500000},
       true},
      {"the first batch without its neighbour", head, 3, {0, 1500000}, false},
      // The movie ends at the last tile: every frame is one.
      {"the last tile missing", tail, 4, {500, 1500000}, false},
      {"a frame too late", tail, 3, {501, 1500000, 2500000}, false},
      {"the whole plan's first frame", tail, 3, {0, 1500000, 2500000}, false},
      {"nothing", head, 3, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BatchPicksMatch(c.picked, plan, c.batch, c.tiles), c.match);
  }
}

// How much each entry decodes tells the rule what the batches would share
// out: the packets from the key frame its seek lands on to its frame, in
// decode order (a key frame every 40 s of 25 fps: every other tile is one).
TEST(FastParallel, EachEntryCountsThePacketsItDecodes) {
  struct Case {
    const char* name;
    bool b_frames;
    std::vector<int64_t> decodes;
  };
  const std::vector<Case> cases = {
      {"no B-frames", false, {1, 501, 1, 501, 1}},
      // Frame 500 of a group is a B-frame, decoded after the anchor at 501.
      {"two B-frames between anchors", true, {1, 502, 1, 502, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FastPlan plan =
        PlanFastSheet(ReadPacketListing(MadeListing(40, 1, 1000, 6000, 1000,
                                                    c.b_frames, 120, 0, 0)),
                      0, 120, 4, std::nullopt);
    ASSERT_EQ(plan.fallback, "");
    std::vector<int64_t> decodes;
    for (const FastEntry& entry : plan.entries)
      decodes.push_back(entry.decodes);
    EXPECT_EQ(decodes, c.decodes);
  }
}

// The batches pay where the entries decode much more than the frame each
// shows (a film's groups): each batch then takes its share and a neighbour
// on each inner side, with FFmpeg's own threads where the cores give it two
// or more. Where every entry is little more than its open (tiles on key
// frames), one run's frame threads do as well without the tiling run after.
// At most three, so that their memory stays within three times the sheet
// command's; --decoders takes as many as asked, the cores shared out.
TEST(FastParallel, ChoosesTheDecodersFromTheCoresTheEntriesAndTheirPackets) {
  constexpr int64_t k180 = 320 * 180, k720 = 1280 * 720, k1080 = 1920 * 1080,
                    k2160 = 3840 * 2160;
  struct Case {
    const char* name;
    int cores;
    int64_t entries;
    int64_t pixels;
    int64_t decodes;
    int asked;  // --decoders (0: not asked)
    int decoders;
    int threads;
  };
  const std::vector<Case> cases = {
      {"no cores known", 0, 13, k720, 754, 0, 1, 1},
      {"one core", 1, 13, k720, 754, 0, 1, 1},
      {"one entry", 8, 1, k1080, 58, 0, 1, 8},
      {"720p 4x3, tiles on key frames", 6, 13, k720, 13, 0, 1, 6},
      {"1080p 4x3, tiles on key frames", 6, 13, k1080, 13, 0, 1, 6},
      {"packets not known: one each", 6, 13, k1080, 0, 0, 1, 6},
      {"1080p 10x10, tiles on key frames", 6, 101, k1080, 101, 0, 3, 3},
      // One run's own three threads on two cores do as well as two
      // batches of one thread, which decode two neighbours more.
      {"film 4x3, 58 packets each, 2 cores", 2, 13, k1080, 754, 0, 1, 2},
      {"film 4x3, 3 cores", 3, 13, k1080, 754, 0, 1, 3},
      {"film 4x3, 6 cores", 6, 13, k1080, 754, 0, 3, 3},
      {"film 10x10, 2 cores", 2, 101, k1080, 5858, 0, 2, 1},
      {"film 10x10, 6 cores", 6, 101, k1080, 5858, 0, 3, 3},
      {"frame size unknown", 6, 13, 0, 754, 0, 3, 3},
      {"2160p 10x10, 15 cores", 15, 101, k2160, 5858, 0, 3, 6},
      {"2160p 3x1, long groups, 2 cores", 2, 4, k2160, 64, 0, 1, 2},
      {"2160p 3x1, long groups, 4 cores", 4, 4, k2160, 64, 0, 2, 3},
      {"2160p 3x1, tiles on key frames", 4, 4, k2160, 4, 0, 1, 4},
      {"asked: past the rule", 15, 4, k180, 4, 2, 2, 7},
      {"asked: one", 15, 101, k2160, 5858, 1, 1, 15},
      {"asked: more than the entries", 15, 4, k180, 4, 8, 4, 3},
      {"asked: more than the cores", 2, 101, k2160, 5858, 8, 2, 1},
      {"asked: one core", 1, 101, k2160, 5858, 8, 1, 1},
      {"asked: more than the rule", 15, 13, k720, 13, 8, 8, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FastDecoders choice =
        ChooseDecoders(c.cores, c.entries, c.pixels, c.decodes, c.asked);
    EXPECT_EQ(choice.decoders, c.decoders);
    EXPECT_EQ(choice.threads, c.threads);
    EXPECT_LE(choice.decoders, kMostDecoders);
  }
}

// Batches that measure every frame they decode (--skip-blank) keep a share
// of the cores each: FFmpeg's extra frame threads there hold more frames
// and gain no time.
TEST(FastParallel, BatchesThatMeasureTheirFramesShareTheCores) {
  constexpr int64_t k1080 = 1920 * 1080;
  struct Case {
    const char* name;
    int cores;
    int64_t entries;
    int64_t decodes;
    int asked;
    int decoders;
    int threads;
  };
  const std::vector<Case> cases = {
      {"film 4x5, 6 cores", 6, 21, 1218, 0, 3, 2},
      {"film 10x10, 6 cores", 6, 101, 5858, 0, 3, 2},
      {"film 10x10, 15 cores", 15, 101, 5858, 0, 3, 5},
      {"film 10x10, 2 cores", 2, 101, 5858, 0, 2, 1},
      {"one run", 6, 13, 13, 0, 1, 6},
      {"asked", 6, 101, 5858, 2, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FastDecoders choice =
        ChooseDecoders(c.cores, c.entries, k1080, c.decodes, c.asked, true);
    EXPECT_EQ(choice.decoders, c.decoders);
    EXPECT_EQ(choice.threads, c.threads);
    // The same decoders as where nothing is measured.
    EXPECT_EQ(
        choice.decoders,
        ChooseDecoders(c.cores, c.entries, k1080, c.decodes, c.asked).decoders);
  }
}

TEST(FastParallel, OnlyEightBitFourTwoZeroFramesGoThroughBatches) {
  for (const char* format : {"yuv420p", "yuvj420p"})
    EXPECT_TRUE(BatchesKeepThePixels(format)) << format;
  // The name has to match as a whole: yuv420p10le begins with an accepted name and is still
  // refused. The empty name is what the probe gives when it shows no format.
  for (const char* format :
       {"yuv420p10le", "yuv422p", "yuv444p", "nv12", "gray", "rgb24", ""})
    EXPECT_FALSE(BatchesKeepThePixels(format)) << format;
}

TEST(FastParallel, ReadsThePixelFormatOfTheFirstVideoStream) {
  struct Case {
    const char* name;
    const char* stream;
    const char* format;
  };
  // The codec's own description can hold commas and brackets, so cutting the line at its first
  // comma would give "odd)" in place of yuv422p.
  const std::vector<Case> cases = {
      {"FFmpeg 5.1, H.264 in MP4",
       "  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), "
       "yuv420p(tv, bt709, progressive), 1280x720 [SAR 1:1 DAR 16:9], "
       "2000 kb/s, 25 fps, 25 tbr, 12800 tbn (default)",
       "yuv420p"},
      {"FFmpeg 5.1, MPEG-2 interlaced",
       "  Stream #0:0: Video: mpeg2video (Main), yuv420p(tv, top first), "
       "720x576 [SAR 16:15 DAR 4:3], 25 fps, 25 tbr, 1k tbn",
       "yuv420p"},
      {"FFmpeg 5.1, 10 bits",
       "  Stream #0:0[0x1](und): Video: h264 (High 10) (avc1 / 0x31637661), "
       "yuv420p10le(progressive), 320x180 [SAR 1:1 DAR 16:9], 246 kb/s, 25 "
       "fps, 25 tbr, 12800 tbn (default)",
       "yuv420p10le"},
      {"FFmpeg 4.1, H.264 in MP4",
       "    Stream #0:0(und): Video: h264 (High) (avc1 / 0x31637661), "
       "yuv420p, 320x180 [SAR 1:1 DAR 16:9], 233 kb/s, 25 fps, 25 tbr, "
       "12800 tbn, 50 tbc (default)",
       "yuv420p"},
      {"FFmpeg 4.1, 10 bits",
       "    Stream #0:0(und): Video: h264 (High 10) (avc1 / 0x31637661), "
       "yuv420p10le, 320x180 [SAR 1:1 DAR 16:9], 246 kb/s, 25 fps, 25 tbr, "
       "12800 tbn, 50 tbc (default)",
       "yuv420p10le"},
      {"FFmpeg 4.1, VP9",
       "    Stream #0:0: Video: vp9 (Profile 0), yuv420p(tv, progressive), "
       "160x90, SAR 1:1 DAR 16:9, 25 fps, 25 tbr, 1k tbn, 1k tbc",
       "yuv420p"},
      {"JPEG range",
       "  Stream #0:0: Video: mjpeg (Baseline), yuvj420p(pc, "
       "bt470bg/unknown/unknown), 320x240, 25 fps",
       "yuvj420p"},
      {"a comma inside the codec's brackets",
       "  Stream #0:0: Video: h264 (High, odd), yuv422p, 320x240", "yuv422p"},
      {"no pixel format shown", "  Stream #0:0: Video: none", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A second video stream with another format follows in each report. It shows that the first
    // stream decides, even for "none", where the answer has to stay empty and not become yuvj444p.
    const std::string report =
        std::string(
            "Input #0, matroska,webm, from 'x.mkv':\n"
            "  Duration: 00:01:30.02, start: 0.000000, bitrate: 290 "
            "kb/s\n") +
        c.stream +
        "\n  Stream #0:1: Video: mjpeg, yuvj444p, 90x90 (attached pic)\n";
    EXPECT_EQ(ReadProbeFacts(report).pixel_format, c.format);
  }
}

// The closing bracket is taken off, the count added and the bracket put back. Fewer than two
// decoders leave the words alone.
TEST(FastParallel, NamesTheDecodersInTheMethod) {
  EXPECT_EQ(WithDecoders("fast (seek per tile)", 3),
            "fast (seek per tile, 3 decoders)");
  EXPECT_EQ(WithDecoders("key frames (2 of 12 tiles exact)", 4),
            "key frames (2 of 12 tiles exact, 4 decoders)");
  EXPECT_EQ(WithDecoders("fast (seek per tile)", 1), "fast (seek per tile)");
}

// Every file of a batch is a name the run's folder may hold.
TEST(FastParallel, EveryBatchFileIsAnOwnName) {
  const std::vector<std::string> names = BatchOwnNames();
  for (int j = 0; j < kMostDecoders; ++j)
    for (const std::string& name :
         {BatchListName(j), BatchPicksName(j), BatchFramesName(j)})
      EXPECT_NE(std::find(names.begin(), names.end(), name), names.end())
          << name;
  EXPECT_NE(std::find(names.begin(), names.end(), kTilesListName), names.end());
  // The loop above only compares the functions with the list made from them, so these literals are
  // what holds the spelling of the names.
  EXPECT_EQ(BatchListName(2), "s2.ffconcat");
  EXPECT_EQ(BatchPicksName(2), "s2.picks");
  EXPECT_EQ(BatchFramesName(2), "s2.nut");
}

TEST(FastParallel, BuildsTheBatchAndTheTilingRun) {
  const FastPlan plan = FourFramePlan();
  // The batch gives entries 2 and 3 but decodes from 1, so its own tiles are frames 1 and 2 of its
  // output: trim runs from first - lo = 1 to end - lo = 3. It has to come after yadif, which needs
  // the neighbour that trim then drops.
  const FastBatch batch = {2, 4, 1, 4};
  const FastPlan part = BatchPlan(plan, batch);
  const TileSize tile = TileSizeOf(960, 1, 3);
  // A seek 10 s before the first frame (a gap in the movie): the sheet
  // bears that frame's time, as the single run's does.
  FastPlan gap = plan;
  // The first frame is at 120000 ticks and the seek now at 110000, so the tiling run stamps the
  // sheet with 10000.
  gap.entries[0].inpoint_us = 110000000;
  // Only the branch of the platform built for is tested. On Windows the paths inside FFmpeg's
  // arguments get forward slashes and the filter's drive colon is escaped; elsewhere it is the
  // apostrophe that needs escaping there.
  if constexpr (kWindows) {
    EXPECT_EQ(
        FastBatchCommand("C:\\q m\\ffmpeg.exe", 3, "D:\\F\\.q\\s1.ffconcat",
                         "D:\\F\\.q\\s1.picks", part, batch, tile,
                         "D:\\F\\.q\\s1.nut"),
        "\"C:\\q m\\ffmpeg.exe\" -threads 3 -copyts -f concat -safe 0 -i "
        "\"D:/F/.q/s1.ffconcat\" -vf \"select=if(gte(pts\\,ld(0))\\,"
        "st(0\\,(floor(pts/1000000)+1)*1000000+500000)),"
        "metadata=mode=add:key=quelmo:value=1,metadata=mode=print:file="
        "D\\\\\\:/F/.q/s1.picks,yadif=0:-1:0,trim=start_frame=1:end_frame=3,"
        "scale=320:544,format=yuvj420p,setsar=1:1\" -vsync 0 -an -c:v "
        "rawvideo -f nut \"D:/F/.q/s1.nut\"");
    EXPECT_EQ(
        FastTilesCommand("C:\\q m\\ffmpeg.exe", "D:\\F\\.q\\s.tiles.ffconcat",
                         gap, 3, 1, "D:\\F\\.q\\s.jpg"),
        "\"C:\\q m\\ffmpeg.exe\" -f concat -safe 0 -i "
        "\"D:/F/.q/s.tiles.ffconcat\" -vf "
        "\"setparams=range=pc,format=yuvj420p,tile=3x1,settb=1/1000,"
        "setpts=10000\" "
        "-vframes 1 -vsync 0 -an \"D:\\F\\.q\\s.jpg\"");
  } else {
    // The select expression keeps the next time to pick in variable 0, which starts at 0. A first
    // frame at 500 passes and stores (0 + 1) * 1000000 + 500000, so the next pick is the first
    // frame at or after 1500000, the middle of the second slot.
    EXPECT_EQ(
        FastBatchCommand("/q m/ffmpeg", 1, "/f/it's/.q/s1.ffconcat",
                         "/f/it's/.q/s1.picks", part, batch, tile,
                         "/f/it's/.q/s1.nut"),
        "\"/q m/ffmpeg\" -threads 1 -copyts -f concat -safe 0 -i "
        "\"/f/it's/.q/s1.ffconcat\" -vf \"select=if(gte(pts\\,ld(0))\\,"
        "st(0\\,(floor(pts/1000000)+1)*1000000+500000)),"
        "metadata=mode=add:key=quelmo:value=1,metadata=mode=print:file="
        "/f/it\\\\\\'s/.q/s1.picks,yadif=0:-1:0,trim=start_frame=1:end_frame="
        "3,scale=320:544,format=yuvj420p,setsar=1:1\" -vsync 0 -an -c:v "
        "rawvideo -f nut \"/f/it's/.q/s1.nut\"");
    // The image's folder holds a %, which FFmpeg's image writer could read as a number pattern;
    // -update 1 makes it take the name literally.
    EXPECT_EQ(FastTilesCommand("/q m/ffmpeg", "/f/it's/.q/s.tiles.ffconcat",
                               gap, 3, 1, "/f/50%/.q/s.jpg"),
              "\"/q m/ffmpeg\" -f concat -safe 0 -i "
              "\"/f/it's/.q/s.tiles.ffconcat\" -vf "
              "\"setparams=range=pc,format=yuvj420p,tile=3x1,settb=1/1000,"
              "setpts=10000\" -vframes 1 "
              "-vsync 0 -an "
              "-update 1 \"/f/50%/.q/s.jpg\"");
  }
  // The first batch keeps its first two frames.
  EXPECT_NE(FastBatchCommand("/f", 1, "/l", "/p", BatchPlan(plan, {0, 2, 0, 3}),
                             {0, 2, 0, 3}, tile, "/n")
                .find(",yadif=0:-1:0,trim=start_frame=0:end_frame=2,"),
            std::string::npos);
}

// The lines' order is the order of the tiles, so the paths have to come in batch order. An
// apostrophe cannot stand inside the quotes: the quote is closed, an escaped apostrophe written
// and the quote opened again.
TEST(FastParallel, ListsTheBatchesFramesInOrder) {
  EXPECT_EQ(TilesListText({"/f/it's/.q/s0.nut", "/f/it's/.q/s1.nut"}),
            "ffconcat version 1.0\n"
            "file 'file:/f/it'\\''s/.q/s0.nut'\n"
            "file 'file:/f/it'\\''s/.q/s1.nut'\n");
}

}  // namespace
}  // namespace quelmo
