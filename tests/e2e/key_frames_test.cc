// The key-frame sheet with a real FFmpeg: which frames its tiles hold and
// what its log line counts, on movies whose frames show their own second.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

#include "host.h"
#include "platform/platform_parts.h"
#include "state/run_state.h"

namespace quelmo {
namespace {

namespace fs = std::filesystem;

// rate frames a second, each showing its whole second as 12 black and
// white stripes (bit 0 leftmost).
std::string StripesSource(int seconds, int rate) {
  return "nullsrc=s=192x108:r=1:d=" + std::to_string(seconds) +
         ",format=gray,geq=lum='if(bitand(trunc(T)\\,pow(2\\,trunc(X*12/W)))"
         "\\,235\\,16)',fps=" +
         std::to_string(rate);
}

// A movie of stripes (see StripesSource), a key frame every gop frames; at
// more than one a second with B-frames (x264's veryfast).
void MakeKeyFrameMovie(const std::string& path, int seconds, int gop,
                       int rate = 1) {
  const std::string source = StripesSource(seconds, rate);
  ASSERT_EQ(EncodeMovie({"-nostdin",
                         "-loglevel",
                         "error",
                         "-y",
                         "-f",
                         "lavfi",
                         "-i",
                         source,
                         "-pix_fmt",
                         "yuv420p",
                         "-c:v",
                         "libx264",
                         "-preset",
                         rate == 1 ? "ultrafast" : "veryfast",
                         "-g",
                         std::to_string(gop),
                         "-keyint_min",
                         std::to_string(gop),
                         "-sc_threshold",
                         "0",
                         path}),
            0);
}

std::vector<int> SecondsShown(const Picture& sheet, int columns, int rows) {
  std::vector<int> seconds;
  const int width = sheet.width / columns, height = sheet.height / rows;
  for (int row = 0; row < rows; ++row)
    for (int column = 0; column < columns; ++column) {
      int second = 0;
      const int y = row * height + height / 2;
      for (int bit = 0; bit < 12; ++bit)
        if (sheet.At(column * width + (2 * bit + 1) * width / 24, y) > 128)
          second |= 1 << bit;
      seconds.push_back(second);
    }
  return seconds;
}

TEST(KeyFrames, EveryTileWithinHalfAStepAndTheExactOnesCounted) {
  struct Case {
    int gop, rate;
    std::string options;  // besides --keyframes, the grid and the begin
    int columns, rows, step;
    std::vector<int> shown;
    std::string method;
  } cases[] = {
      {7,
       1,
       "",
       3,
       2,
       20,
       {119, 140, 161, 182, 203, 217},
       "key frames (0 of 6 tiles exact)"},
      {40,
       1,
       "",
       3,
       2,
       20,
       {120, 140, 160, 180, 200, 220},
       "key frames (3 of 6 tiles exact)"},
      {1000,
       1,
       "",
       3,
       2,
       20,
       {120, 140, 160, 180, 200, 220},
       "key frames (6 of 6 tiles exact)"},
      {40,
       1,
       "--every 50 ",
       2,
       1,
       50,
       {120, 160},
       "key frames (0 of 2 tiles exact)"},
      // Key frames 10 s and 40 s apart at 25 frames a second.
      {250,
       25,
       "",
       3,
       2,
       20,
       {120, 140, 160, 180, 200, 220},
       "key frames (0 of 6 tiles exact)"},
      {1000,
       25,
       "",
       3,
       2,
       20,
       {120, 140, 160, 180, 200, 220},
       "key frames (3 of 6 tiles exact)"},
      // 280 s over 4 tiles: 70 s apart; 260 lies between 240 and 280.
      {1000,
       25,
       "--spread ",
       2,
       2,
       70,
       {120, 200, 240, 320},
       "key frames (0 of 4 tiles exact)"},
  };
  for (const Case& c : cases) {
    Host host(Host::kRealEncoder);
    host.DebugOn();
    const std::string movie = host.Movie("a.mp4");
    MakeKeyFrameMovie(movie, 400, c.gop, c.rate);
    ASSERT_EQ(host.Run("--keyframes " + c.options + "-c " +
                       std::to_string(c.columns) + " -r " +
                       std::to_string(c.rows) + " -w 640 -B 120 " + Q(movie)),
              kExitDone)
        << c.gop;
    const std::vector<int> shown =
        SecondsShown(ReadPicture(host.Movie("a_s.jpg")), c.columns, c.rows);
    EXPECT_EQ(shown, c.shown) << c.gop;
    for (size_t k = 0; k < shown.size(); ++k)
      EXPECT_LE(std::abs(shown[k] - (120 + c.step * static_cast<int>(k))),
                c.step / 2)
          << c.gop << " tile " << k;
    const std::vector<std::string> log = host.Log();
    // Frames this small are too little work for several decoders unless
    // they are asked for: one decoder, and the method says nothing of them.
    EXPECT_NE(std::find(log.begin(), log.end(), "......Method: " + c.method),
              log.end())
        << c.gop;
    if (::testing::Test::HasFailure())
      for (const std::string& line : log) std::cerr << line << "\n";
  }
}

// Runs job with this process, and so every program it starts, on one core.
void OnOneCore(const std::function<void()>& job) {
#ifdef _WIN32
  HANDLE self = GetCurrentProcess();
  DWORD_PTR mask = 0, system = 0;
  ASSERT_TRUE(GetProcessAffinityMask(self, &mask, &system));
  ASSERT_TRUE(SetProcessAffinityMask(self, mask & (~mask + 1)));
  job();
  SetProcessAffinityMask(self, mask);
#else
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  job();
  sched_setaffinity(0, sizeof all, &all);
#endif
}

// Through several decoders the key-frame sheet is the one a single run
// makes, to the byte: key frames alone, exact frames alone, and both.
TEST(KeyFrames, SeveralDecodersMakeTheSheetOfOne) {
  if (PlatformSystemApi(0, nullptr)->CoreCount() < 2)
    GTEST_SKIP() << "one core: there are no several decoders";
  struct Case {
    int gop, rate;
    const char* exact;  // the method's count
  } cases[] = {{250, 25, "0 of 6"}, {1000, 25, "3 of 6"}, {1000, 1, "6 of 6"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exact);
    Host host(Host::kRealEncoder);
    host.DebugOn();
    const std::string movie = host.Movie("a.mp4");
    MakeKeyFrameMovie(movie, 400, c.gop, c.rate);
    const std::string options =
        "--keyframes --decoders 3 -c 3 -r 2 -w 640 -B 120 " + Q(movie);
    const std::string sheet = host.Movie("a_s.jpg");
    const std::string log_path =
        host.app() + kPathSeparator + "quelmo_replacement.log";
    auto method = [&] {
      const std::vector<std::string> log = host.Log();
      auto line = std::find_if(
          log.begin(), log.end(),
          [](const std::string& l) { return l.starts_with("......Method: "); });
      return line == log.end() ? std::string() : line->substr(14);
    };
    ASSERT_EQ(host.Run(options), kExitDone);
    const std::string several = ReadFileBytes(sheet);
    const std::string several_method = method();
    fs::remove(PathOf(sheet));
    fs::remove(PathOf(log_path));
    OnOneCore([&] { ASSERT_EQ(host.Run(options), kExitDone); });
    const std::string one = ReadFileBytes(sheet);
    EXPECT_EQ(method(),
              "key frames (" + std::string(c.exact) + " tiles exact)");
    EXPECT_TRUE(several_method.starts_with(
                    "key frames (" + std::string(c.exact) + " tiles exact, ") &&
                several_method.ends_with(" decoders)"))
        << several_method;
    EXPECT_FALSE(one.empty());
    EXPECT_TRUE(several == one) << "the sheets differ: " << several.size()
                                << " bytes against " << one.size();
  }
}

// HEVC with open groups (x265's own way): a key frame decodes alone; only
// the pictures that lead it (decoded after it, shown before it) need the
// group before. The sheet takes the key frames themselves, each read back by
// the second it shows: a leading picture of the key frames at 120 s, 140 s,
// ... shows the second before. Where a tile needs the exact frame, which a
// splice into an open group does not give, the sheet command makes it.
TEST(KeyFrames, OpenGroupsOfHevcGiveTheirKeyFrames) {
  struct Case {
    int gop;  // at 25 frames a second
    std::vector<int> shown;
    std::string method;
  } cases[] = {
      {250, {120, 140, 160, 180, 200, 220}, "key frames (0 of 6 tiles exact)"},
      // Key frames 6.8 s apart: 122.4, 142.8, 163.2, 176.8, 197.2, 217.6.
      {170, {122, 142, 163, 176, 197, 217}, "key frames (0 of 6 tiles exact)"},
      {1000,
       {120, 140, 160, 180, 200, 220},
       "standard (key frames not possible: HEVC key frames with leading "
       "pictures (open groups))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gop);
    Host host(Host::kRealEncoder);
    host.DebugOn();
    const std::string movie = host.Movie("a.mp4");
    ASSERT_EQ(
        EncodeMovie({"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi",
                     "-i", StripesSource(300, 25), "-pix_fmt", "yuv420p",
                     "-c:v", "libx265", "-x265-params",
                     "log-level=error:keyint=" + std::to_string(c.gop) +
                         ":min-keyint=" + std::to_string(c.gop) + ":scenecut=0",
                     movie}),
        0);
    ASSERT_EQ(host.Run("--keyframes -c 3 -r 2 -w 640 -B 120 " + Q(movie)),
              kExitDone);
    EXPECT_EQ(SecondsShown(ReadPicture(host.Movie("a_s.jpg")), 3, 2), c.shown);
    const std::vector<std::string> log = host.Log();
    EXPECT_NE(std::find(log.begin(), log.end(), "......Method: " + c.method),
              log.end());
    if (::testing::Test::HasFailure())
      for (const std::string& line : log) std::cerr << line << "\n";
  }
}

// x265's defaults at 25 frames a second: open groups, a key frame every
// 10 s, so on the tiles' times. Each tile is its key frame as FFmpeg decodes
// it, to the byte the sheet command's (which decodes it in its course, from
// the key frame before on: a key frame needs no picture but itself).
TEST(KeyFrames, OpenGroupsOfHevcOnTheTileTimesMakeTheSheetCommandsSheet) {
  Host host(Host::kRealEncoder);
  host.DebugOn();
  const std::string movie = host.Movie("a.mp4");
  ASSERT_EQ(EncodeMovie({"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi",
                         "-i", "testsrc2=size=160x90:rate=25:duration=100",
                         "-c:v", "libx265", "-x265-params", "log-level=error",
                         "-pix_fmt", "yuv420p", movie}),
            0);
  const std::string sheet = host.Movie("a_s.jpg");
  const std::string options = "-c 3 -r 1 -B 20 -w 480 " + Q(movie);
  ASSERT_EQ(host.Run(options), kExitDone);
  const std::string plain = ReadFileBytes(sheet);
  ASSERT_FALSE(plain.empty());
  // Through one graph, and through several at once, each with its share.
  const struct {
    const char* options;
    const char* method;
  } runs[] = {{"--keyframes --decoders 1 ", "key frames (0 of 3 tiles exact)"},
              {"--keyframes --decoders 2 ",
               "key frames (0 of 3 tiles exact, 2 decoders)"}};
  for (const auto& r : runs) {
    SCOPED_TRACE(r.options);
    fs::remove(PathOf(sheet));
    fs::remove(PathOf(host.app() + kPathSeparator + "quelmo_replacement.log"));
    ASSERT_EQ(host.Run(r.options + options), kExitDone);
    const std::vector<std::string> log = host.Log();
    EXPECT_NE(std::find(log.begin(), log.end(),
                        std::string("......Method: ") + r.method),
              log.end());
    EXPECT_TRUE(ReadFileBytes(sheet) == plain) << "the sheets differ";
    if (::testing::Test::HasFailure())
      for (const std::string& line : log) std::cerr << line << "\n";
  }
}

TEST(KeyFrames, FallsBackToTheStandardSheetWhenNotPossible) {
  Host host(Host::kRealEncoder);
  host.DebugOn();
  const std::string movie = host.Movie("a.ts");
  MakeKeyFrameMovie(movie, 200, 10);
  ASSERT_EQ(host.Run("--keyframes -c 2 -r 1 -w 320 -B 60 " + Q(movie)),
            kExitDone);
  EXPECT_EQ(SecondsShown(ReadPicture(host.Movie("a_s.jpg")), 2, 1),
            (std::vector<int>{60, 80}));
  const std::vector<std::string> log = host.Log();
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "......Method: standard (key frames not possible: "
                      "container 'mpegts' is not sought by an index)"),
            log.end());
}

}  // namespace
}  // namespace quelmo
