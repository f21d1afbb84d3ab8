// The look options on the fast sheet and the key-frame sheet, with a real
// FFmpeg: where the fast ways take the frames the sheet command takes, the
// look's filters make the same sheet of them, the time on each tile
// included.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "fast_sameness.h"
#include "host.h"
#include "platform/env.h"
#include "platform/platform_parts.h"
#include "state/run_state.h"

namespace quelmo {
namespace {

namespace fs = std::filesystem;

// The look a newcomer asks for first: every tile's time, the header, gaps
// on a background, the movie's shape, spread over the whole movie.
constexpr char kNewcomersLook[] =
    "--spread --keep-aspect --timestamps --header --gap 6 --background "
    "darkgray -c 4 -r 5 -w 1600 -B 60 ";

struct LookCase {
  const char* movie;
  const char* why;
};

// Movies of the corpus whose fast sheet is the sheet command's to the byte.
std::vector<LookCase> LookCases() {
  std::vector<LookCase> cases = {
      {"h264_long_gop.mp4", "its sound starts before its video"},
      {"mpeg2_tff.mkv", "interlaced"},
      {"start_offset.mp4", "its time line starts at 10 s"},
      {"ntsc_2997.mp4", "29.97 frames a second"},
      {"vfr.mp4", "frames of three lengths"},
  };
  if constexpr (kWindows) cases.resize(2);  // under Wine: time is dear
  return cases;
}

TEST(FastLook, TheNewcomersSheetIsTheSheetCommandsWithEveryTimeOnIt) {
  ASSERT_FALSE(Corpus().empty()) << "QUELMO_TEST_CORPUS is not set";
  Host host(Host::kRealEncoder);
  host.DebugOn();
  RunAndWait(RealEncoder(), {"-loglevel", "error", "-version"});
  const std::string log_path =
      host.app() + kPathSeparator + "quelmo_replacement.log";
  for (const LookCase& c : LookCases()) {
    SCOPED_TRACE(std::string(c.movie) + ": " + c.why);
    const std::string path = host.Movie(c.movie);
    fs::copy_file(PathOf(Corpus() + kPathSeparator + c.movie), PathOf(path));
    const std::string sheet = path.substr(0, path.rfind('.')) + "_s.jpg";
    fs::remove(PathOf(log_path));
    ASSERT_EQ(host.Run(kNewcomersLook + Q(path)), kExitDone);
    std::vector<std::string> methods;
    const std::vector<std::string> plain_log = Common(host.Log(), &methods);
    EXPECT_TRUE(methods.empty());
    const std::string plain_sheet = ReadFileBytes(sheet);
    ASSERT_FALSE(plain_sheet.empty());
    fs::remove(PathOf(sheet));

    // One decoder, and several: the batches lay the same tiles.
    for (const char* fast : {"--fast --decoders 1 ", kFastOptions}) {
      SCOPED_TRACE(fast);
      fs::remove(PathOf(log_path));
      ASSERT_EQ(host.Run(fast + (kNewcomersLook + Q(path))), kExitDone);
      methods.clear();
      const std::vector<std::string> fast_log = Common(host.Log(), &methods);
      EXPECT_EQ(fast_log, plain_log);
      ASSERT_EQ(methods.size(), 1u);
      if (fast == kFastOptions)
        ExpectFastMethod({c.movie, "", 0}, "fast (seek per tile)", methods[0]);
      else
        EXPECT_EQ(methods[0], "fast (seek per tile)");
      EXPECT_TRUE(ReadFileBytes(sheet) == plain_sheet)
          << "the fast sheet differs from the sheet command's";
      fs::remove(PathOf(sheet));
      if (::testing::Test::HasFailure())
        for (const std::string& line : fast_log) std::cerr << line << "\n";
    }
    fs::remove(PathOf(path));
  }
}

// --skip-blank: each step's first frame on the grid from the seek (at 29.97
// frames a second another frame than a step after the tile before), where
// none is blank; the fast sheet is the sheet command's. Where a tile's
// frame is blank (black from 39 s to the end: from the begin of 50 s each
// step shows its last frame, and the step the movie ends in none), the fast
// sheet looks further into its step and is the sheet command's too.
TEST(FastLook, SkipBlankTakesEachStepsFirstFrameWhereItIsNotBlank) {
  ASSERT_FALSE(Corpus().empty()) << "QUELMO_TEST_CORPUS is not set";
  Host host(Host::kRealEncoder);
  host.DebugOn();
  RunAndWait(RealEncoder(), {"-loglevel", "error", "-version"});
  const std::string faded = host.Movie("faded.mp4");
  ASSERT_EQ(EncodeMovie({"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi",
                         "-i", "testsrc2=size=192x108:rate=25:duration=100",
                         "-vf", "fade=out:st=38:d=1", "-c:v", "libx264",
                         "-preset", "veryfast", "-pix_fmt", "yuv420p", faded}),
            0);
  const std::string log_path =
      host.app() + kPathSeparator + "quelmo_replacement.log";
  const struct {
    const char* movie;
    const char* method;
  } cases[] = {
      {"ntsc_2997.mp4", "fast (seek per tile)"},
      {"h264_long_gop.mp4", "fast (seek per tile)"},
      {"faded.mp4", "fast (seek per tile)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.movie);
    const std::string path = host.Movie(c.movie);
    if (!fs::exists(PathOf(path)))
      fs::copy_file(PathOf(Corpus() + kPathSeparator + c.movie), PathOf(path));
    const std::string sheet = path.substr(0, path.rfind('.')) + "_s.jpg";
    const std::string options =
        "--skip-blank --timestamps -c 3 -r 2 -w 960 -B 5 " + Q(path);
    fs::remove(PathOf(log_path));
    ASSERT_EQ(host.Run(options), kExitDone);
    std::vector<std::string> methods;
    const std::vector<std::string> plain_log = Common(host.Log(), &methods);
    const std::string plain_sheet = ReadFileBytes(sheet);
    ASSERT_FALSE(plain_sheet.empty());
    fs::remove(PathOf(sheet));
    // One decoder, and several: each batch's frames are measured too. Key
    // frames are not chosen by whether they are blank: --keyframes takes
    // the fast sheet's frames here, the sheet command's.
    for (const char* fast :
         {"--fast --decoders 1 ", kFastOptions, "--keyframes --decoders 1 "}) {
      SCOPED_TRACE(fast);
      fs::remove(PathOf(log_path));
      ASSERT_EQ(host.Run(fast + options), kExitDone);
      methods.clear();
      const std::vector<std::string> fast_log = Common(host.Log(), &methods);
      EXPECT_EQ(fast_log, plain_log);
      ASSERT_EQ(methods.size(), 1u);
      if (fast == kFastOptions)
        ExpectFastMethod({c.movie, "", 0}, c.method, methods[0]);
      else
        EXPECT_EQ(methods[0], c.method);
      EXPECT_TRUE(ReadFileBytes(sheet) == plain_sheet)
          << "the fast sheet differs from the sheet command's";
      fs::remove(PathOf(sheet));
      if (::testing::Test::HasFailure())
        for (const std::string& line : fast_log) std::cerr << line << "\n";
    }
    fs::remove(PathOf(path));
  }
}

// A movie of 180 s at two frames a second, a step of 20 s each from 0, in
// MP4 (a start time the fast sheet can seek from): black up to 6 s, then a
// starfield (black with a few small bright dots) to 40 s; stripes that fade
// to black from 55 s; black throughout; flat gray throughout; black that
// fades in from 103 s; stripes; a night scene (a dark ramp with a shape a
// little lighter); black up to 165 s, then stripes.
void MakeBlankStepsMovie(const std::string& path) {
  const std::string stripes =
      "(if(bitand(trunc(T)\\,pow(2\\,trunc(X*12/W)))\\,200\\,16)+Y*40/H)";
  const std::string stars =
      "if(lt(mod(trunc(X/3)*7+trunc(Y/3)*13+trunc(T*2)*5\\,199)\\,2)\\,"
      "235\\,16)";
  const std::string night =
      "16+X*24/W+if(between(X\\,40\\,90)*between(Y\\,30\\,80)\\,8\\,0)";
  // Each stretch as (end, luma), the last one open.
  const std::vector<std::pair<std::string, std::string>> stretches = {
      {"6", "16"},      {"40", stars},
      {"55", stripes},  {"57", "16+(" + stripes + "-16)*(57-T)/2"},
      {"80", "16"},     {"100", "128"},
      {"103", "16"},    {"105", "16+(" + stripes + "-16)*(T-103)/2"},
      {"140", stripes}, {"160", night},
      {"165", "16"},
  };
  std::string lum = stripes;
  for (auto it = stretches.rbegin(); it != stretches.rend(); ++it)
    lum = "if(lt(T\\," + it->first + ")\\," + it->second + "\\," + lum + ")";
  ASSERT_EQ(
      EncodeMovie(
          {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
           "nullsrc=s=192x108:r=2:d=180,format=gray,geq=lum='" + lum + "'",
           "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast",
           "-g", "10", path}),
      0);
}

// --skip-blank where tiles' first frames are blank: the fast sheet looks
// further into those steps, takes the first frame that is not blank (or a
// step's last frame where it is blank throughout), and is the sheet
// command's, with one decoder and with several; the starfield and the
// night scene keep their first frames.
TEST(FastLook, SkipBlankLooksFurtherIntoTheBlankSteps) {
  Host host(Host::kRealEncoder);
  host.DebugOn();
  const std::string path = host.Movie("blanks.mp4");
  MakeBlankStepsMovie(path);
  const std::string log_path =
      host.app() + kPathSeparator + "quelmo_replacement.log";
  const std::string sheet = host.Movie("blanks_s.jpg");
  const std::string options =
      "--skip-blank --timestamps -c 4 -r 2 -w 768 -B 0 " + Q(path);
  ASSERT_EQ(host.Run(options), kExitDone);
  std::vector<std::string> methods;
  const std::vector<std::string> plain_log = Common(host.Log(), &methods);
  EXPECT_TRUE(methods.empty());
  // Tiles 1 (black lead-in), 4 (black), 5 (gray), 6 (fade-in) and the frame
  // after the last tile move; the starfield and the night scene do not.
  std::vector<std::string> moved;
  for (const std::string& line : plain_log)
    if (line.find("......Frame ") != std::string::npos) moved.push_back(line);
  EXPECT_EQ(moved.size(), 4u);
  const std::string plain_sheet = ReadFileBytes(sheet);
  ASSERT_FALSE(plain_sheet.empty());
  fs::remove(PathOf(sheet));
  for (const char* fast : {"--fast --decoders 1 ", kFastOptions}) {
    SCOPED_TRACE(fast);
    fs::remove(PathOf(log_path));
    ASSERT_EQ(host.Run(fast + options), kExitDone);
    methods.clear();
    const std::vector<std::string> fast_log = Common(host.Log(), &methods);
    EXPECT_EQ(fast_log, plain_log);
    ASSERT_EQ(methods.size(), 1u);
    if (fast == kFastOptions)
      ExpectFastMethod({"blanks.mp4", "", 0}, "fast (seek per tile)",
                       methods[0]);
    else
      EXPECT_EQ(methods[0], "fast (seek per tile)");
    EXPECT_TRUE(ReadFileBytes(sheet) == plain_sheet)
        << "the fast sheet differs from the sheet command's";
    fs::remove(PathOf(sheet));
    if (::testing::Test::HasFailure())
      for (const std::string& line : fast_log) std::cerr << line << "\n";
  }
}

// A movie of 100 s at 25 frames a second with a key frame every 10 s on the
// second.
void MakeTenSecondKeys(const std::string& path) {
  ASSERT_EQ(EncodeMovie({"-nostdin",
                         "-loglevel",
                         "error",
                         "-y",
                         "-f",
                         "lavfi",
                         "-i",
                         "testsrc2=size=192x108:rate=25:duration=100",
                         "-c:v",
                         "libx264",
                         "-preset",
                         "veryfast",
                         "-g",
                         "250",
                         "-keyint_min",
                         "250",
                         "-sc_threshold",
                         "0",
                         "-pix_fmt",
                         "yuv420p",
                         path}),
            0);
}

// From 7 s the key-frame sheet shows the key frames at 10, 30, 50 and 70 s
// (and 90 s, the frame after the last tile) and draws their times: with
// every look option, the sheet command's sheet from 10 s.
TEST(FastLook, KeyFramesDrawTheTimeOfTheFrameTheyShow) {
  const std::vector<std::string> looks = {
      "--timestamps --header ",
      "--format png --timestamps --gap 6 --background navy --keep-aspect "
      "--every 20 --tonemap ",
      "--format webp --timestamps --header --gap 2 ",
  };
  Host host(Host::kRealEncoder);
  host.DebugOn();
  RunAndWait(RealEncoder(), {"-loglevel", "error", "-version"});
  const std::string path = host.Movie("keys.mp4");
  MakeTenSecondKeys(path);
  const std::string log_path =
      host.app() + kPathSeparator + "quelmo_replacement.log";
  for (const std::string& look : looks) {
    SCOPED_TRACE(look);
    const std::string ending = look.starts_with("--format png")    ? ".png"
                               : look.starts_with("--format webp") ? ".webp"
                                                                   : ".jpg";
    const std::string sheet = host.Movie("keys_s" + ending);
    const std::string grid = look + "-c 2 -r 2 -w 640 ";
    ASSERT_EQ(host.Run(grid + "-B 10 " + Q(path)), kExitDone);
    const std::string plain_sheet = ReadFileBytes(sheet);
    ASSERT_FALSE(plain_sheet.empty());
    fs::remove(PathOf(sheet));
    // One decoder, and three where the sheet is a JPEG: as many as the
    // machine has cores, when that is fewer.
    const int cores = PlatformSystemApi(0, nullptr)->CoreCount();
    const int asked = std::min(3, cores);
    const bool jpeg = ending == ".jpg" && asked >= 2;
    for (const char* decoders : {"--decoders 1 ", "--decoders 3 "}) {
      SCOPED_TRACE(decoders);
      fs::remove(PathOf(log_path));
      ASSERT_EQ(
          host.Run("--keyframes " + (decoders + grid) + "-B 7 " + Q(path)),
          kExitDone);
      std::vector<std::string> methods;
      Common(host.Log(), &methods);
      const bool several = jpeg && decoders[11] == '3';
      EXPECT_EQ(methods, std::vector<std::string>{
                             several ? "key frames (0 of 4 tiles exact, " +
                                           std::to_string(asked) + " decoders)"
                                     : "key frames (0 of 4 tiles exact)"});
      EXPECT_TRUE(ReadFileBytes(sheet) == plain_sheet)
          << "the key-frame sheet differs from the sheet command's from 10 s";
      fs::remove(PathOf(sheet));
    }
  }
}

}  // namespace
}  // namespace quelmo
