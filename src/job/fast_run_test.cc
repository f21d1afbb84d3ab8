// The fast sheet in one run: each frame reached by a seek of its own, and
// the sheet command wherever the fast way is not possible.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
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

// A signal while the fast run goes on: nothing more is started, the run's
// folder goes with its own files, and the run ends as interrupted.
TEST(ProcessMovie, AnInterruptionEndsTheJobAndLeavesNothingOfIt) {
  FastRun fast;
  fast.interrupt_fast_run = 15;
  fast.fast_writes_sheet = false;
  RunSettings settings = SettingsOf(3, 1, 120, 960);
  EXPECT_EQ(RunJob(fast.fake, fast.movie, settings), 128 + 15);
  EXPECT_EQ(fast.fake.processes.CommandLines().size(), 3u);
  std::vector<std::string> messages = fast.fake.Messages();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[messages.size() - 2],
            "......ERROR - Interrupted by signal 15");
  EXPECT_EQ(fast.fake.system.error, "quelmo: interrupted\n");
  EXPECT_TRUE(fast.fake.files.held_folders.empty());
  EXPECT_EQ(fast.fake.files.Below(TestPath("v")),
            (std::vector<std::string>{fast.movie}));
}

// The largest piece each read of a program's output asked for, by the
// program: the packet listing ("listing") or the length probe ("probe").
class ReadSizes : public ProcessApiWrapper {
 public:
  using ProcessApiWrapper::ProcessApiWrapper;

  std::map<std::string, uint32_t> largest;

  bool MakePipe(PlatformHandle* read_end, PlatformHandle* write_end,
                uint32_t* error) override {
    const bool made = ProcessApiWrapper::MakePipe(read_end, write_end, error);
    std::lock_guard<std::mutex> lock(mutex_);
    if (made) read_end_of_[*write_end] = *read_end;
    return made;
  }
  bool StartProcess(const StartRequest& request, StartedProcess* started,
                    uint32_t* error) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (request.output != kNoHandle)
        program_of_[read_end_of_[request.output]] =
            request.command_line.find("framecrc") != std::string::npos
                ? "listing"
                : "probe";
    }
    return ProcessApiWrapper::StartProcess(request, started, error);
  }
  bool ReadPipe(PlatformHandle handle, char* buffer, uint32_t size,
                uint32_t* count) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      uint32_t& most = largest[program_of_[handle]];
      most = std::max(most, size);
    }
    return ProcessApiWrapper::ReadPipe(handle, buffer, size, count);
  }

 private:
  std::mutex mutex_;
  std::map<PlatformHandle, PlatformHandle> read_end_of_;
  std::map<PlatformHandle, std::string> program_of_;
};

// The packet listing, a megabyte and more of a long movie's, is read in
// large pieces: under Wine each read of a pipe is a call to its server,
// and pieces of 256 bytes made the listing take a quarter longer there.
// The length probe is read as every program's output is, 256 bytes a read.
TEST(ProcessMovie, TheListingIsReadInLargePiecesAndTheProbeInSmallOnes) {
  FastRun fast;
  ReadSizes reads(fast.fake.run.env.processes);
  fast.fake.run.env.processes = &reads;
  RunSettings settings = SettingsOf(3, 1, 120, 960);
  ASSERT_EQ(RunJob(fast.fake, fast.movie, settings), kExitDone);
  EXPECT_EQ(reads.largest, (std::map<std::string, uint32_t>{{"listing", 65536},
                                                            {"probe", 256}}));
}

TEST(ProcessMovie, FastSheetReachesEachFrameByASeekOfItsOwn) {
  FastRun fast;
  RunSettings settings = SettingsOf(3, 1, 120, 960);
  ASSERT_EQ(RunJob(fast.fake, fast.movie, settings), kExitDone);

  const std::string ff = QuoteArgument(fast.fake.encoder);
  // The run's own files by their names in its folder, where it starts.
  const std::string list = "s.ffconcat";
  const std::string picks = "s.picks";
  EXPECT_EQ(fast.fake.processes.CommandLines(),
            (std::vector<std::string>{
                ff + " -i " + QuoteArgument(fast.movie),
                ff + " -v error -ss 120 -i " + QuoteArgument(fast.movie) +
                    " -map 0:v:0 -map 0:v:0 -c copy -bsf:v:1 "
                    "filter_units=pass_types=5 -t 110 -flush_packets 0 "
                    "-f framecrc -",
                ff + " -copyts -f concat -safe 0 -i " + QuoteArgument(list) +
                    " -vf \"select=if(gte(pts\\,ld(0))\\,st(0\\,(floor(pts/"
                    "1000000)+1)*1000000+500000)),metadata=mode=add:key=quelmo:"
                    "value=1,metadata=mode=print:file=" +
                    picks +
                    ",yadif=0:-1:0,scale=320:544,setsar=1:1,tile=3x1\" "
                    "-vframes 1 -vsync 0 -an " +
                    QuoteArgument("s.jpg")}));
  EXPECT_EQ(fast.fake.processes.starts[2].folder.path, fast.folder);
  // The list names the movie by its whole path, as a file: URL.
  const std::string entry = "file 'file:" + EncoderPathForm(fast.movie) + "'\n";
  EXPECT_EQ(fast.lists,
            (std::vector<std::string>{"ffconcat version 1.0\n" + entry +
                                      "file_packet_metadata quelmo=1\n"
                                      "inpoint 120.000000\n"
                                      "outpoint 120.000001\n"
                                      "duration 1499.999999\n" +
                                      entry +
                                      "file_packet_metadata quelmo=1\n"
                                      "inpoint 140.000000\n"
                                      "outpoint 140.000001\n"
                                      "duration 1000.000000\n" +
                                      entry +
                                      "file_packet_metadata quelmo=1\n"
                                      "inpoint 160.000000\n"
                                      "outpoint 160.000001\n"
                                      "duration 1000.000000\n" +
                                      entry +
                                      "file_packet_metadata quelmo=1\n"
                                      "inpoint 180.000000\n"
                                      "outpoint 180.000001\n"}));
  EXPECT_EQ(fast.Tail(),
            (std::vector<std::string>{
                "...Generating thumbnail", "......Method: fast (seek per tile)",
                "......Successfully generated thumbnail: " + fast.sheet}));
  EXPECT_EQ(fast.fake.files.Content(fast.sheet), fast.fast_picture);
  fast.ExpectOnlyTheSheetLeft();
}

// The fast picture, too, replaces an earlier sheet only once it passed.
TEST(ProcessMovie, FastSheetReplacesAnEarlierSheet) {
  FastRun fast;
  fast.fake.files.AddFile(fast.sheet, "old");
  RunSettings settings = SettingsOf(3, 1, 120, 960);
  ASSERT_EQ(RunJob(fast.fake, fast.movie, settings), kExitDone);
  EXPECT_EQ(fast.fake.processes.CommandLines().size(), 3u);
  EXPECT_EQ(fast.Tail()[1], "......Method: fast (seek per tile)");
  EXPECT_EQ(fast.fake.files.Content(fast.sheet), fast.fast_picture);
  fast.ExpectOnlyTheSheetLeft();
}

// Wherever the fast way is not possible or its check fails, the sheet
// command runs exactly as without it, and the log names the reason.
TEST(ProcessMovie, FastSheetFallsBackToTheSheetCommand) {
  struct Case {
    const char* name;
    std::function<void(FastRun&)> arrange;
    std::string reason;
    size_t runs;  // encoder starts in all
    int folder;   // the number of the sheet command's picture folder
  };
  const std::vector<Case> cases = {
      {"raw stream",
       [](FastRun& f) {
         f.fake.reports[f.movie] =
             "Input #0, h264, from 'x':\n  Duration: 00:12:30.04, bitrate: "
             "N/A\n"
             "  Stream #0:0: Video: h264\n";
       },
       "container 'h264' is not sought by an index", 2, 1},
      {"no packets listed", [](FastRun& f) { f.listing = ""; },
       "no packet listing", 3, 1},
      // The fast attempt's folder is made before its list is written.
      {"a frame list that cannot be written",
       [](FastRun& f) { f.fake.files.failing_writes.insert(f.list); },
       "the frame list cannot be written", 3, 2},

      {"other frames taken",
       [](FastRun& f) {
         f.picks =
             "frame:0 pts:0 pts_time:0\nframe:1 pts:1500001 pts_time:1\n"
             "frame:2 pts:2500000 pts_time:2\n";
       },
       "the fast run did not take the planned frames", 4, 2},
      {"no print", [](FastRun& f) { f.picks = ""; },
       "the fast run did not take the planned frames", 4, 2},
      {"no sheet", [](FastRun& f) { f.fast_writes_sheet = false; },
       "the fast run made no sheet", 4, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FastRun fast;
    c.arrange(fast);
    RunSettings settings = SettingsOf(3, 1, 120, 960);
    ASSERT_EQ(RunJob(fast.fake, fast.movie, settings), kExitDone);
    std::vector<std::string> commands = fast.fake.processes.CommandLines();
    ASSERT_EQ(commands.size(), c.runs);
    EXPECT_EQ(commands.back(),
              SheetCommand(fast.fake.encoder, 120, fast.movie,
                           TileSizeOf(960, 1, 3), 3, 1, "s.jpg"));
    EXPECT_EQ(fast.fake.processes.starts.back().folder.path,
              TestPath("v/.quelmo-00000" + std::to_string(c.folder)));
    EXPECT_EQ(
        fast.Tail(),
        (std::vector<std::string>{
            "...Generating thumbnail",
            "......Method: standard (fast not possible: " + c.reason + ")",
            "......Successfully generated thumbnail: " + fast.sheet}));
    // The sheet is the sheet command's; the fast run left nothing.
    EXPECT_EQ(fast.fake.files.Content(fast.sheet), fast.fake.picture);
    fast.ExpectOnlyTheSheetLeft();
  }
}

// A fast run that gets no folder for its picture says so in the log line
// (the sheet command after it then names the same want for a person).
TEST(ProcessMovie, FastSheetWithoutAFolderNamesTheReason) {
  FastRun fast;
  fast.fake.files.temp_folders_fail = true;
  RunSettings settings = SettingsOf(3, 1, 120, 960);
  EXPECT_EQ(RunJob(fast.fake, fast.movie, settings), kExitSheetNotMade);
  const std::vector<std::string> messages = fast.fake.Messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "......Method: standard (fast not possible: no folder "
                      "for its picture could be made)"),
            messages.end());
}

// A fast run stopped at the limit decoded only each tile's own group; the
// sheet command, decoding every frame from the begin, cannot do better: it
// is not started, and the sheet ends with what would make it fit. That
// holds for the single run, the decoders' batches and the tiling run
// after them, which share the one limit.
TEST(ProcessMovie, AFastRunStoppedAtTheLimitEndsTheSheet) {
  struct Case {
    const char* name;
    std::function<void(FastRun&)> arrange;
    std::string method;
    size_t runs;  // encoder starts in all
    std::string fit;
  };
  const std::vector<Case> cases = {
      {"the single run", [](FastRun& f) { f.single_hangs = true; },
       "fast (seek per tile)", 3, "fewer tiles (-c, -r) or --keyframes"},
      {"a batch of several decoders",
       [](FastRun& f) {
         f.fake.system.cores = 4;
         f.LargeFrames();
         f.batches_hanging.insert(0);
       },
       "fast (seek per tile, 2 decoders)", 4,
       "fewer tiles (-c, -r) or --keyframes"},
      {"the tiling run after the batches",
       [](FastRun& f) {
         f.fake.system.cores = 4;
         f.LargeFrames();
         f.batch_seconds = 20;
         f.tiling_hangs = true;
       },
       "fast (seek per tile, 2 decoders)", 5,
       "fewer tiles (-c, -r) or --keyframes"},
      {"the key-frame sheet",
       [](FastRun& f) {
         f.fake.run.fast_sheet = false;
         f.fake.run.key_frames = true;
         f.single_hangs = true;
       },
       "key frames (0 of 3 tiles exact)", 3, "fewer tiles (-c, -r)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FastRun fast;
    c.arrange(fast);
    const double start = fast.fake.processes.clock.Seconds();
    RunSettings settings = SettingsOf(3, 1, 120, 960);
    EXPECT_EQ(RunJob(fast.fake, fast.movie, settings), kExitSheetNotMade);
    // No sheet command after it: one limit in all.
    EXPECT_EQ(fast.fake.processes.CommandLines().size(), c.runs);
    for (const std::string& command : fast.fake.processes.CommandLines())
      EXPECT_EQ(command.find("select=isnan(prev_selected_t)"),
                std::string::npos);
    EXPECT_DOUBLE_EQ(fast.fake.processes.clock.Seconds() - start,
                     double{kSheetTimeLimit});
    const std::vector<std::string> messages = fast.fake.Messages();
    ASSERT_GE(messages.size(), 4u);
    EXPECT_EQ(
        std::vector<std::string>(messages.end() - 4, messages.end()),
        (std::vector<std::string>{
            "...Generating thumbnail",
            "......Method: " + c.method +
                ", stopped at the limit of 50 s: the standard sheet "
                "cannot do better and is not tried",
            "......ERROR - Failed to generate the thumbnail: " + fast.sheet,
            kFinishBanner}));
    EXPECT_EQ(fast.fake.system.error,
              "quelmo: the sheet " + fast.sheet +
                  " was not written: the sheet run was stopped at the limit "
                  "of 50 s; " +
                  c.fit + " would make it fit\n");
    EXPECT_TRUE(fast.fake.processes.open_handles().empty());
    EXPECT_TRUE(fast.fake.files.held_folders.empty());
    EXPECT_EQ(fast.fake.files.Below(TestPath("v")),
              (std::vector<std::string>{fast.movie}));
  }
}

}  // namespace
}  // namespace quelmo
