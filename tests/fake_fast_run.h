// A run of the movie job asking for the fast sheet, over the fakes behind
// locks, with a scripted encoder that lists packets and plays the fast run,
// the batches of several decoders and their tiling run.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fake_run.h"
#include "locked_doubles.h"
#include "platform/command_line.h"

namespace quelmo {

// The listing of a 1-fps movie after "-ss 120": a key frame every 10 s (or
// every key_seconds), frames up to 70 s after the seek.
inline std::string OneFrameASecondListing(int key_seconds = 10) {
  std::string text = "#tb 0: 1/1000\n";
  for (int s = 0; s <= 70; ++s)
    text += "0, " + std::to_string(s * 1000) + ", " + std::to_string(s * 1000) +
            ", 1000, 99, 0x0" + (s % key_seconds == 0 ? "" : ", F=0x0") + "\n";
  return text;
}

// What the fast run's print shows for the frames 120, 140, 160 (and 180,
// which yadif needs) of that listing: the first at 0, then one in the
// middle of each 1000-s slot.
inline constexpr char kRightPicks[] =
    "frame:0    pts:0       pts_time:0\nquelmo=1\n"
    "frame:1    pts:1500000 pts_time:1500\nquelmo=1\n"
    "frame:2    pts:2500000 pts_time:2500\nquelmo=1\n"
    "frame:3    pts:3500000 pts_time:3500\nquelmo=1\n";

// A path as the run's own files and the fast commands give it, in the
// platform's own form.
inline std::string NativePath(std::string path) {
  if constexpr (kWindows) std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// A run asking for the fast sheet, whose encoder lists packets, and whose
// fast run writes the sheet and the print it is given (picks); lists holds
// each frame list as the fast run found it. Where the run has two cores
// or more, the batches of several decoders write their prints and frames
// (batch_picks, and batch_lists holds their lists) and the tiling run the
// sheet (tiles_lists holds its list). The doubles are reached through
// locks: the batches start from threads of their own.
struct FastRun {
  FakeRun fake;
  LockedFiles locked_files{&fake.files};
  LockedProcesses locked_processes{&fake.processes};
  LockedClock locked_clock{&fake.processes.clock};
  std::string listing = OneFrameASecondListing();
  std::string picks = kRightPicks;
  bool fast_writes_sheet = true;
  // The signal that comes while the fast run goes on (0: none).
  int interrupt_fast_run = 0;
  std::vector<std::string> lists;
  std::map<int, std::string> batch_picks = {
      {0,
       "frame:0 pts:0 pts_time:0\nframe:1 pts:1500000 pts_time:1500\n"
       "frame:2 pts:2500000 pts_time:2500\n"},
      {1,
       "frame:0 pts:0 pts_time:0\nframe:1 pts:1500000 pts_time:1500\n"
       "frame:2 pts:2500000 pts_time:2500\n"}};
  std::map<int, uint32_t> batch_status;
  std::set<int> batches_hanging;
  bool tiling_hangs = false;
  bool single_hangs = false;  // the single fast run, not the sheet command
  int64_t batch_seconds = 0;  // the clock moves on so far in each batch
  std::map<int, std::string> batch_lists;
  std::vector<std::string> tiles_lists;
  std::string movie = TestPath("v/a b.mkv");
  std::string sheet = TestPath("v/a b_s.jpg");
  // The first run's own folder and files (a fallback gets a second folder).
  std::string folder = TestPath("v/.quelmo-000001");
  std::string list = folder + kPathSeparator + "s.ffconcat";
  std::string picture = folder + kPathSeparator + "s.jpg";
  const std::string fast_picture = "\xFF\xD8 fast \xFF\xD9";

  // The batch a command line runs, or -1.
  static int BatchOf(const std::string& command_line) {
    if (command_line.find(" -f nut ") == std::string::npos) return -1;
    // Its frames are s<j>.nut, given by name or by a path to it.
    const std::string out = SplitCommandLine(command_line).back();
    const size_t slash = out.find_last_of("/\\");
    const size_t name = slash == std::string::npos ? 0 : slash + 1;
    return std::atoi(out.c_str() + name + 1);
  }
  static bool IsTiling(const std::string& command_line) {
    return command_line.find("s.tiles.ffconcat") != std::string::npos;
  }

  explicit FastRun(bool hangs = false) {
    fake.run.fast_sheet = true;
    fake.run.env.files = &locked_files;
    fake.run.env.processes = &locked_processes;
    fake.run.env.clock = &locked_clock;
    fake.AddMovie(movie, "00:12:30.04");
    FakeProcessApi::Program program;
    program.report = [this](const StartRequest& request) {
      if (request.command_line.find("framecrc") != std::string::npos)
        return listing;
      return fake.reports[movie];
    };
    program.action = [this](const StartRequest& request) {
      if (request.output != kNoHandle) return;
      std::vector<std::string> arguments =
          SplitCommandLine(request.command_line);
      const std::string written =
          InStartFolder(request, NativePath(arguments.back()), kPathSeparator);
      const std::string own =
          written.substr(0, written.rfind(kPathSeparator) + 1);
      const int batch = BatchOf(request.command_line);
      if (batch >= 0) {
        fake.processes.interruption = interrupt_fast_run;
        fake.processes.clock.now_micros += batch_seconds * 1000000;
        const std::string name = "s" + std::to_string(batch);
        batch_lists[batch] = fake.files.Content(own + name + ".ffconcat");
        if (!batch_picks[batch].empty())
          fake.files.AddFile(own + name + ".picks", batch_picks[batch]);
        fake.files.AddFile(written, "frames");
      } else if (IsTiling(request.command_line)) {
        tiles_lists.push_back(fake.files.Content(own + "s.tiles.ffconcat"));
        if (fast_writes_sheet) fake.files.AddFile(written, fast_picture);
      } else if (request.command_line.find(" -f concat ") !=
                 std::string::npos) {
        fake.processes.interruption = interrupt_fast_run;
        lists.push_back(fake.files.Content(own + "s.ffconcat"));
        if (!picks.empty()) fake.files.AddFile(own + "s.picks", picks);
        if (fast_writes_sheet) fake.files.AddFile(written, fast_picture);
      } else {
        fake.files.AddFile(written, fake.picture);
      }
    };
    program.hangs_of = [this, hangs](const StartRequest& request) {
      const int batch = BatchOf(request.command_line);
      if (batch >= 0) return hangs || batches_hanging.count(batch) > 0;
      if (IsTiling(request.command_line)) return hangs || tiling_hangs;
      if (request.command_line.find(" -f concat ") != std::string::npos)
        return hangs || single_hangs;
      return hangs;
    };
    program.exit_code_of = [this](const StartRequest& request) {
      const int batch = BatchOf(request.command_line);
      return batch >= 0 ? batch_status[batch] : 0u;
    };
    fake.processes.AddProgram(fake.encoder, program);
  }

  // Frames of 1920x1080: work enough for several decoders.
  // Frames and groups large enough for several decoders: 2160p, a key frame
  // every 60 s, so that the tiles at 140 and 160 s decode 21 and 41 packets;
  // the second batch's first frame lands half a second after its seek.
  void LargeFrames() {
    fake.reports[movie] = EncoderReport(movie, "00:12:30.04", "3840x2160");
    listing = OneFrameASecondListing(60);
    batch_picks[1] =
        "frame:0 pts:500 pts_time:0.5\nframe:1 pts:1500000 "
        "pts_time:1500\nframe:2 pts:2500000 pts_time:2500\n";
  }

  std::vector<std::string> Tail() const {
    std::vector<std::string> messages = fake.Messages();
    return std::vector<std::string>(messages.end() - 3, messages.end());
  }
  // Nothing but the movie and its sheet is left in its folder.
  void ExpectOnlyTheSheetLeft() const {
    std::vector<std::string> left = fake.files.Below(TestPath("v"));
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{movie, sheet}));
  }
};

}  // namespace quelmo
