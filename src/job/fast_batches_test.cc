// The fast sheet through several decoders at once: the batches, the tiling
// run over their frames, and one decoder where batches do not apply.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fake_fast_run.h"
#include "fake_run.h"
#include "job/ffmpeg_commands.h"
#include "job/movie_rules.h"
#include "job/process_movie.h"
#include "movie_job_support.h"
#include "platform/command_line.h"

namespace quelmo {
namespace {

// With four cores the four frames go through two batches, each decoding its
// own and its neighbour's with FFmpeg's own threads for the four cores, then
// one tiling run over their frames.
TEST(ProcessMovie, FastSheetGoesThroughSeveralDecodersWhereTheCoresAllow) {
  FastRun fast;
  fast.fake.system.cores = 4;
  fast.LargeFrames();
  RunSettings settings = SettingsOf(3, 1, 120, 960);
  ASSERT_EQ(RunJob(fast.fake, fast.movie, settings), kExitDone);

  std::vector<std::string> commands = fast.fake.processes.CommandLines();
  ASSERT_EQ(commands.size(), 5u);
  // The batches start at once, in either order.
  std::sort(commands.begin() + 2, commands.begin() + 4);
  for (int j = 0; j < 2; ++j) {
    SCOPED_TRACE(j);
    const std::string& batch = commands[2 + j];
    EXPECT_EQ(FastRun::BatchOf(batch), j);
    const std::vector<std::string> arguments = SplitCommandLine(batch);
    ASSERT_GE(arguments.size(), 10u);
    // Its share of the four cores and one thread more.
    EXPECT_EQ(arguments[1], "-threads");
    EXPECT_EQ(arguments[2], "3");
    EXPECT_EQ(arguments[9], "s" + std::to_string(j) + ".ffconcat");
    EXPECT_NE(batch.find(j == 0 ? ",trim=start_frame=0:end_frame=2,"
                                : ",trim=start_frame=1:end_frame=3,"),
              std::string::npos);
  }
  EXPECT_EQ(commands[4],
            QuoteArgument(fast.fake.encoder) + " -f concat -safe 0 -i " +
                QuoteArgument("s.tiles.ffconcat") +
                " -vf \"setparams=range=pc,format=yuvj420p,tile=3x1,"
                "settb=1/1000,setpts=0\" -vframes 1 -vsync 0 -an " +
                QuoteArgument("s.jpg"));
  for (size_t i = 2; i < 5; ++i)
    EXPECT_EQ(fast.fake.processes.starts[i].folder.path, fast.folder) << i;
  const std::string entry = "file 'file:" + EncoderPathForm(fast.movie) +
                            "'\nfile_packet_metadata quelmo=1\n";
  EXPECT_EQ(fast.batch_lists,
            (std::map<int, std::string>{
                {0, "ffconcat version 1.0\n" + entry +
                        "inpoint 120.000000\noutpoint 120.000001\n"
                        "duration 1499.500498\n" +
                        entry +
                        "inpoint 139.500499\noutpoint 140.000001\n"
                        "duration 1000.000000\n" +
                        entry + "inpoint 159.500499\noutpoint 160.000001\n"},
                {1, "ffconcat version 1.0\n" + entry +
                        "inpoint 139.500499\noutpoint 140.000001\n"
                        "duration 1499.500498\n" +
                        entry +
                        "inpoint 159.500499\noutpoint 160.000001\n"
                        "duration 1000.499501\n" +
                        entry + "inpoint 180.000000\noutpoint 180.000001\n"}}));
  EXPECT_EQ(fast.tiles_lists,
            (std::vector<std::string>{
                "ffconcat version 1.0\nfile 'file:s0.nut'\nfile "
                "'file:s1.nut'\n"}));
  EXPECT_EQ(fast.Tail(),
            (std::vector<std::string>{
                "...Generating thumbnail",
                "......Method: fast (seek per tile, 2 decoders)",
                "......Successfully generated thumbnail: " + fast.sheet}));
  EXPECT_EQ(fast.fake.files.Content(fast.sheet), fast.fast_picture);
  fast.ExpectOnlyTheSheetLeft();
}

// Whatever one batch does wrong, no tiling run starts (or its picture is
// not taken) and the sheet command runs as without the fast sheet; the log
// names the reason. The last batch may lack the frame after the last tile,
// as the single run may.
TEST(ProcessMovie, SeveralDecodersFallBackToTheSheetCommand) {
  struct Case {
    const char* name;
    std::function<void(FastRun&)> arrange;
    std::string reason;  // empty: the fast sheet is made
    bool tiled;          // the tiling run started
  };
  const std::vector<Case> cases = {
      {"the last batch without the frame after the last tile",
       [](FastRun& f) {
         f.batch_picks[1] = "frame:0 pts:500\nframe:1 pts:1500000\n";
       },
       "", true},
      {"a batch that ends with a status",
       [](FastRun& f) { f.batch_status[1] = 1; },
       "a decoder ended with status 1", false},
      {"a batch that takes other frames",
       [](FastRun& f) {
         f.batch_picks[0] =
             "frame:0 pts:0\nframe:1 pts:1500001\n"
             "frame:2 pts:2500000\n";
       },
       "a decoder did not take the planned frames", false},
      {"a batch without the neighbour its last tile needs",
       [](FastRun& f) {
         f.batch_picks[0] = "frame:0 pts:0\nframe:1 pts:1500000\n";
       },
       "a decoder did not take the planned frames", false},
      {"a batch without a print", [](FastRun& f) { f.batch_picks[1] = ""; },
       "a decoder did not take the planned frames", false},
      {"a tiling run without a sheet",
       [](FastRun& f) { f.fast_writes_sheet = false; },
       "the fast run made no sheet", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FastRun fast;
    fast.fake.system.cores = 4;
    fast.LargeFrames();
    c.arrange(fast);
    RunSettings settings = SettingsOf(3, 1, 120, 960);
    ASSERT_EQ(RunJob(fast.fake, fast.movie, settings), kExitDone);
    const std::vector<std::string> commands =
        fast.fake.processes.CommandLines();
    EXPECT_EQ(fast.tiles_lists.size(), c.tiled ? 1u : 0u);
    if (c.reason.empty()) {
      EXPECT_EQ(commands.size(), 5u);
      EXPECT_EQ(fast.Tail()[1],
                "......Method: fast (seek per tile, 2 decoders)");
      EXPECT_EQ(fast.fake.files.Content(fast.sheet), fast.fast_picture);
    } else {
      ASSERT_EQ(commands.size(), c.tiled ? 6u : 5u);
      EXPECT_EQ(commands.back(),
                SheetCommand(fast.fake.encoder, 120, fast.movie,
                             TileSizeOf(960, 1, 3), 3, 1, "s.jpg"));
      EXPECT_EQ(fast.fake.processes.starts.back().folder.path,
                TestPath("v/.quelmo-000002"));
      EXPECT_EQ(fast.Tail()[1],
                "......Method: standard (fast not possible: " + c.reason + ")");
      EXPECT_EQ(fast.fake.files.Content(fast.sheet), fast.fake.picture);
    }
    fast.ExpectOnlyTheSheetLeft();
    EXPECT_TRUE(fast.fake.processes.open_handles().empty());
  }
}

// The batches and the tiling run share the one limit of a sheet run: what
// the batches took is not given to the tiling run again.
TEST(ProcessMovie, SeveralDecodersKeepTheTimeLimitOfOneRun) {
  FastRun fast;
  fast.fake.system.cores = 4;
  fast.LargeFrames();
  fast.batch_seconds = 20;
  fast.tiling_hangs = true;
  const double start = fast.fake.processes.clock.Seconds();
  RunSettings settings = SettingsOf(3, 1, 120, 960);
  EXPECT_EQ(RunJob(fast.fake, fast.movie, settings), kExitSheetNotMade);
  // Twice 20 s in the batches, the 10 s left in the tiling run, which is
  // then stopped: no sheet command after it.
  EXPECT_DOUBLE_EQ(fast.fake.processes.clock.Seconds() - start,
                   double{kSheetTimeLimit});
  EXPECT_EQ(fast.fake.processes.kills.size(), 1u);
  EXPECT_EQ(fast.fake.processes.CommandLines().size(), 5u);
}

// A signal while the batches go on: no tiling run, no sheet command, and
// nothing of the run left behind.
TEST(ProcessMovie, AnInterruptionOfTheDecodersLeavesNothing) {
  FastRun fast;
  fast.fake.system.cores = 4;
  fast.LargeFrames();
  fast.interrupt_fast_run = 15;
  fast.batch_status = {{0, 137}, {1, 137}};
  RunSettings settings = SettingsOf(3, 1, 120, 960);
  EXPECT_EQ(RunJob(fast.fake, fast.movie, settings), 128 + 15);
  EXPECT_EQ(fast.fake.processes.CommandLines().size(), 4u);
  EXPECT_TRUE(fast.tiles_lists.empty());
  EXPECT_EQ(fast.fake.Messages()[fast.fake.Messages().size() - 2],
            "......ERROR - Interrupted by signal 15");
  EXPECT_TRUE(fast.fake.files.held_folders.empty());
  EXPECT_EQ(fast.fake.files.Below(TestPath("v")),
            (std::vector<std::string>{fast.movie}));
}

// One decoder where the batches would not give the single run's bytes or
// the cores do not allow more: tone mapping asked for (of 8-bit frames, as
// no movie has them), frames of other than 8-bit 4:2:0, a sheet of another
// format, one core.
TEST(ProcessMovie, FastSheetKeepsOneDecoderWhereBatchesDoNotApply) {
  // Frames large enough for several decoders, of another pixel format.
  auto large = [](const char* codec, const char* format) {
    return std::string(
               "Input #0, matroska,webm, from 'x':\n  Duration: "
               "00:12:30.04, start: 0.000000, bitrate: 58 kb/s\n  "
               "Stream #0:0: Video: ") +
           codec + ", " + format + "(tv), 1920x1080, 5 fps\n";
  };
  struct Case {
    const char* name;
    std::function<void(FastRun&)> arrange;
    std::string method;
  };
  const std::vector<Case> cases = {
      {"tone mapping",
       [](FastRun& f) {
         f.fake.run.look.tonemap = true;
         f.fake.reports[f.movie] =
             "  configuration: --enable-libzimg\n" +
             std::string(f.fake.reports[f.movie])
                 .replace(f.fake.reports[f.movie].find("yuv420p"), 7,
                          "yuv420p(tv, bt2020nc/bt2020/smpte2084)");
       },
       "fast (seek per tile)"},
      {"10 bits",
       [&](FastRun& f) {
         f.fake.reports[f.movie] = large("hevc (Main 10)", "yuv420p10le");
       },
       "fast (seek per tile)"},
      {"4:2:2",
       [&](FastRun& f) {
         f.fake.reports[f.movie] = large("h264 (High 4:2:2)", "yuv422p");
       },
       "fast (seek per tile)"},
      {"PNG", [](FastRun& f) { f.fake.run.output.format = SheetFormat::kPng; },
       "fast (seek per tile)"},
      {"one core", [](FastRun& f) { f.fake.system.cores = 1; },
       "fast (seek per tile)"},
      {"small frames",
       [](FastRun& f) {
         f.fake.reports[f.movie] = EncoderReport(f.movie, "00:12:30.04");
       },
       "fast (seek per tile)"},
      {"one decoder asked for", [](FastRun& f) { f.fake.run.decoders = 1; },
       "fast (seek per tile)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FastRun fast;
    fast.fake.system.cores = 4;
    fast.LargeFrames();
    c.arrange(fast);
    RunSettings settings = SettingsOf(3, 1, 120, 960);
    ASSERT_EQ(RunJob(fast.fake, fast.movie, settings), kExitDone);
    EXPECT_EQ(fast.fake.processes.CommandLines().size(), 3u);
    EXPECT_TRUE(fast.batch_lists.empty());
    EXPECT_EQ(fast.lists.size(), 1u);
    EXPECT_EQ(fast.Tail()[1], "......Method: " + c.method);
  }
}

// --decoders: as many decoders as asked, however small the work, the cores
// shared out between them; never more than the entries or the cores.
TEST(ProcessMovie, FastSheetTakesTheDecodersAskedFor) {
  struct Case {
    int cores, asked, decoders;
    const char* threads;
  };
  for (const Case& c : std::vector<Case>{{4, 2, 2, "2"}, {2, 3, 2, "1"}}) {
    SCOPED_TRACE(c.asked);
    FastRun fast;
    fast.fake.system.cores = c.cores;
    fast.fake.run.decoders = c.asked;
    RunSettings settings = SettingsOf(3, 1, 120, 960);
    ASSERT_EQ(RunJob(fast.fake, fast.movie, settings), kExitDone);
    const std::vector<std::string> commands =
        fast.fake.processes.CommandLines();
    ASSERT_EQ(commands.size(), 3u + c.decoders);
    EXPECT_EQ(SplitCommandLine(commands[2])[2], c.threads);
    EXPECT_EQ(fast.Tail()[1], "......Method: fast (seek per tile, " +
                                  std::to_string(c.decoders) + " decoders)");
    EXPECT_EQ(fast.fake.files.Content(fast.sheet), fast.fast_picture);
  }
}

// The look through several decoders: each batch's list carries its
// entries' times and its frames get the time drawn after their scale; the
// tiling run lays them with the gaps on the background and the header.
TEST(ProcessMovie, FastSheetSplitsTheLookBetweenTheDecodersAndTheTiles) {
  FastRun fast;
  fast.fake.system.cores = 4;
  fast.LargeFrames();
  fast.fake.run.look.timestamps = true;
  fast.fake.run.look.header = true;
  fast.fake.run.look.gap = 6;
  fast.fake.run.look.background = "0x404040";
  RunSettings settings = SettingsOf(3, 1, 120, 960);
  ASSERT_EQ(RunJob(fast.fake, fast.movie, settings), kExitDone);
  EXPECT_EQ(fast.Tail()[1], "......Method: fast (seek per tile, 2 decoders)");
  ASSERT_EQ(fast.batch_lists.size(), 2u);
  // The frames at 120, 140 and 160 s, and 180 s after the last tile.
  EXPECT_NE(fast.batch_lists[0].find("quelmo_time=0:02:00\n"),
            std::string::npos)
      << fast.batch_lists[0];
  EXPECT_NE(fast.batch_lists[1].find("quelmo_time=0:03:00\n"),
            std::string::npos)
      << fast.batch_lists[1];
  int batches = 0, tiling = 0;
  for (const std::string& line : fast.fake.processes.CommandLines()) {
    if (FastRun::BatchOf(line) >= 0) {
      ++batches;
      EXPECT_NE(line.find("setsar=1:1,drawtext="), std::string::npos) << line;
      EXPECT_NE(line.find("quelmo_time"), std::string::npos) << line;
    } else if (FastRun::IsTiling(line)) {
      ++tiling;
      EXPECT_NE(line.find("format=yuvj420p,tile=3x1:margin=6:padding=6:color="
                          "0x404040,pad="),
                std::string::npos)
          << line;
      EXPECT_NE(line.find(",drawtext="), std::string::npos) << line;
    }
  }
  EXPECT_EQ(batches, 2);
  EXPECT_EQ(tiling, 1);
  EXPECT_EQ(fast.fake.files.Content(fast.sheet), fast.fast_picture);
  fast.ExpectOnlyTheSheetLeft();
}

// The key-frame sheet is its own plan run through the same fast run: it
// reaches several decoders as well.
TEST(ProcessMovie, KeyFrameSheetGoesThroughSeveralDecodersToo) {
  FastRun fast;
  fast.fake.run.fast_sheet = false;
  fast.fake.run.key_frames = true;
  fast.fake.system.cores = 2;
  // Three key frames are little more than their opens, which one run's
  // frame threads overlap: the decoders are asked for.
  fast.fake.run.decoders = 2;
  // Every frame of the plan is a key frame, reached by a seek to its time.
  fast.batch_picks[1] =
      "frame:0 pts:0\nframe:1 pts:1500000\nframe:2 pts:2500000\n";
  RunSettings settings = SettingsOf(3, 1, 120, 960);
  ASSERT_EQ(RunJob(fast.fake, fast.movie, settings), kExitDone);
  EXPECT_EQ(fast.fake.processes.CommandLines().size(), 5u);
  EXPECT_EQ(fast.Tail()[1],
            "......Method: key frames (0 of 3 tiles exact, 2 decoders)");
  EXPECT_EQ(fast.fake.files.Content(fast.sheet), fast.fast_picture);
  fast.ExpectOnlyTheSheetLeft();
}

}  // namespace
}  // namespace quelmo
