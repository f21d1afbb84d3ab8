// What the fast sheet takes from a movie, the built program with a real
// FFmpeg: its length and start from FFmpeg's own lines whatever a tag
// holds, its decoders by the frame size the probe shows, and a seek to the
// very key frame a tile falls on; each sheet the sheet command's.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fast_sameness.h"
#include "host.h"
#include "platform/env.h"
#include "platform/platform_parts.h"
#include "state/run_state.h"

namespace quelmo {
namespace {

namespace fs = std::filesystem;

// A container's tag whose key holds line breaks: FFmpeg prints the key as
// it stands, so the key adds whole lines in the form of the duration line
// to the report, before FFmpeg's own (here 30 s long, starting at 10 s).
// The length and the fast sheet's start come from FFmpeg's own line.
TEST(FastProbe, ALineBreakInATagKeyForgesNoLength) {
  const std::string forged =
      "x\n  Duration: 00:00:30.00, start: 10.000000, bitrate: 1 kb/s";
  struct Case {
    const char* name;
    std::string key;
    std::vector<std::string> options;
    const char* length;  // the log's length line
  };
  const std::vector<Case> cases = {
      {"forged.mp4",
       forged + "\n    y",
       {"-movflags", "use_metadata_tags"},
       "......Length is: 100"},
      {"forged.flv", forged, {}, "......Length is: 100"},
      // The last frame of the 100 s ends at 00:01:39.96 in NUT.
      {"forged.nut", forged + "\n    y", {}, "......Length is: 99"},
  };
  Host host(Host::kRealEncoder);
  host.DebugOn();
  RunAndWait(RealEncoder(), {"-loglevel", "error", "-version"});
  const std::string log_path =
      host.app() + kPathSeparator + "quelmo_replacement.log";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = host.Movie(c.name);
    fs::create_directories(PathOf(path).parent_path());
    std::vector<std::string> arguments = {
        "-nostdin",  "-loglevel",
        "error",     "-y",
        "-f",        "lavfi",
        "-i",        "testsrc2=size=160x90:rate=25:duration=100",
        "-c:v",      "libx264",
        "-preset",   "ultrafast",
        "-g",        "50",
        "-metadata", c.key + "=val"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back(path);
    ASSERT_EQ(EncodeMovie(arguments), 0);
    const std::string sheet = path.substr(0, path.rfind('.')) + "_s.jpg";
    const std::string options = "-c 2 -r 2 -B 5 -w 320 " + Q(path);
    fs::remove(PathOf(log_path));
    ASSERT_EQ(host.Run(options), kExitDone);
    std::vector<std::string> methods;
    const std::vector<std::string> plain_log = Common(host.Log(), &methods);
    EXPECT_NE(std::find(plain_log.begin(), plain_log.end(), c.length),
              plain_log.end());
    const std::string plain_sheet = ReadFileBytes(sheet);
    fs::remove(PathOf(sheet));
    fs::remove(PathOf(log_path));
    ASSERT_EQ(host.Run("--fast " + options), kExitDone);
    EXPECT_EQ(Common(host.Log(), &methods), plain_log);
    EXPECT_TRUE(ReadFileBytes(sheet) == plain_sheet)
        << "method: " << (methods.empty() ? "" : methods[0]);
    fs::remove(PathOf(sheet));
    fs::remove(PathOf(log_path));
  }
}

// Of its own accord the fast sheet takes several decoders only for work
// enough (the packets its entries decode, by the probe's frame size): a
// corpus movie of 320x180 takes one, a movie of 1920x1080 with as many
// entries, each decoding tens of frames from the only key frame, two where
// the machine has four cores or more; the sheet is the sheet command's
// either way.
TEST(FastDecoders, ChosenFromTheFrameSizeTheProbeShows) {
  ASSERT_FALSE(Corpus().empty()) << "QUELMO_TEST_CORPUS is not set";
  // On two or three cores one run's own threads do as well for three tiles.
  const bool several = PlatformSystemApi(0, nullptr)->CoreCount() >= 4;
  Host host(Host::kRealEncoder);
  host.DebugOn();
  RunAndWait(RealEncoder(), {"-loglevel", "error", "-version"});
  const std::string small = host.Movie("small.mp4");
  fs::copy_file(PathOf(Corpus() + kPathSeparator + "h264_long_gop.mp4"),
                PathOf(small));
  const std::string large = host.Movie("large.mp4");
  ASSERT_EQ(EncodeMovie({"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi",
                         "-i", "testsrc2=size=1920x1080:rate=2:duration=70",
                         "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset",
                         "ultrafast", "-g", "200", large}),
            0);
  const std::string log_path =
      host.app() + kPathSeparator + "quelmo_replacement.log";
  struct Case {
    std::string path;
    std::string method;
  };
  const std::vector<Case> cases = {
      {small, "fast (seek per tile)"},
      {large,
       several ? "fast (seek per tile, 2 decoders)" : "fast (seek per tile)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string sheet = c.path.substr(0, c.path.rfind('.')) + "_s.jpg";
    const std::string options = "-c 3 -r 1 -B 5 -w 640 " + Q(c.path);
    ASSERT_EQ(host.Run(options), kExitDone);
    const std::string plain_sheet = ReadFileBytes(sheet);
    fs::remove(PathOf(sheet));
    fs::remove(PathOf(log_path));
    ASSERT_EQ(host.Run("--fast " + options), kExitDone);
    std::vector<std::string> methods;
    Common(host.Log(), &methods);
    EXPECT_EQ(methods, std::vector<std::string>{c.method});
    EXPECT_FALSE(plain_sheet.empty());
    EXPECT_TRUE(ReadFileBytes(sheet) == plain_sheet)
        << "the fast sheet differs from the sheet command's";
    fs::remove(PathOf(sheet));
    fs::remove(PathOf(log_path));
  }
}

// Movies whose key frames fall on the tile times (libx264's -g 250 at
// 25 fps: a key frame every 10 s, and tiles 20 s apart from 20 s): each
// tile's entry seeks to its key frame's very time, so that the demuxer
// lands on it, however the container's index reads a time (the presentation
// time in Matroska and in MP4 with an edit list, the decoding time in MP4
// without one, frame numbers in AVI) and whatever the decoder puts out after
// it (B-frames shown later, composition offsets below zero). The fast sheet
// is the sheet command's, and so is the key-frame sheet: its key frames are
// the very frames the sheet command takes.
TEST(FastKeyFrameTiles, TheSheetOfTheSheetCommand) {
  struct Case {
    const char* name;
    std::vector<std::string> encoding;
    const char* rate = "25";
  };
  const std::vector<std::string> x264 = {"-c:v",     "libx264", "-preset",
                                         "veryfast", "-g",      "250",
                                         "-pix_fmt", "yuv420p"};
  auto with = [](std::vector<std::string> options,
                 const std::vector<std::string>& more) {
    options.insert(options.end(), more.begin(), more.end());
    return options;
  };
  std::vector<Case> cases = {
      {"x264.mp4", x264},
      {"x264.mkv", x264},
      // 20 s are 599.4 frames: a key frame on every frame select takes.
      {"x264_2997.mp4",
       {"-c:v", "libx264", "-preset", "veryfast", "-g", "1000",
        "-force_key_frames",
        "expr:if(isnan(prev_forced_t),gte(t,20),gte(t-prev_forced_t,20))",
        "-pix_fmt", "yuv420p"},
       "30000/1001"},
      {"x264_negative_offsets.mp4",
       with(x264, {"-movflags", "+negative_cts_offsets"})},
      // The video starts at 0.08 s, its key frames' decoding times 0.08 s
      // before their presentation times.
      {"x264_no_edit_list.mp4", with(x264, {"-use_editlist", "0"})},
      {"mpeg4.avi", {"-c:v", "mpeg4", "-q:v", "5", "-g", "250", "-bf", "0"}},
      {"mpeg2.mkv",
       {"-c:v", "mpeg2video", "-b:v", "400k", "-g", "250", "-bf", "2",
        "-force_key_frames", "expr:gte(t,n_forced*10)"}},
      {"hevc_closed.mkv",
       {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
        "log-level=error:keyint=250:open-gop=0", "-pix_fmt", "yuv420p"}},
  };
  if constexpr (kWindows)  // under Wine: time is dear
    cases = {cases[0], cases[1], cases[2]};
  Host host(Host::kRealEncoder);
  host.DebugOn();
  RunAndWait(RealEncoder(), {"-loglevel", "error", "-version"});
  const std::string log_path =
      host.app() + kPathSeparator + "quelmo_replacement.log";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = host.Movie(c.name);
    std::vector<std::string> arguments = {
        "-nostdin",
        "-loglevel",
        "error",
        "-y",
        "-f",
        "lavfi",
        "-i",
        std::string("testsrc2=size=160x90:rate=") + c.rate + ":duration=100"};
    arguments.insert(arguments.end(), c.encoding.begin(), c.encoding.end());
    arguments.push_back(path);
    ASSERT_EQ(EncodeMovie(arguments), 0);
    const std::string sheet = path.substr(0, path.rfind('.')) + "_s.jpg";
    const std::string options = "-c 3 -r 1 -B 20 -w 480 " + Q(path);
    fs::remove(PathOf(log_path));
    ASSERT_EQ(host.Run(options), kExitDone);
    std::vector<std::string> methods;
    const std::vector<std::string> plain_log = Common(host.Log(), &methods);
    const std::string plain_sheet = ReadFileBytes(sheet);
    ASSERT_FALSE(plain_sheet.empty());
    fs::remove(PathOf(sheet));
    for (const char* fast :
         {kFastOptions, "--fast --decoders 1 ", "--keyframes --decoders 1 "}) {
      SCOPED_TRACE(fast);
      fs::remove(PathOf(log_path));
      ASSERT_EQ(host.Run(fast + options), kExitDone);
      methods.clear();
      EXPECT_EQ(Common(host.Log(), &methods), plain_log);
      ASSERT_EQ(methods.size(), 1u);
      if (fast == kFastOptions)
        ExpectFastMethod({c.name, "", 0}, "fast (seek per tile)", methods[0]);
      else if (fast[2] == 'f')
        EXPECT_EQ(methods[0], "fast (seek per tile)");
      else
        EXPECT_EQ(methods[0], "key frames (0 of 3 tiles exact)");
      EXPECT_TRUE(ReadFileBytes(sheet) == plain_sheet) << "the sheets differ";
      fs::remove(PathOf(sheet));
    }
    fs::remove(PathOf(path));
    fs::remove(PathOf(log_path));
  }
}

}  // namespace
}  // namespace quelmo
