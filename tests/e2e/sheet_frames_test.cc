// Which frames a sheet holds, with a real FFmpeg: --spread, --every and the
// begin correction, --strict's count of the frames FFmpeg kept, and
// --skip-blank.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "host.h"
#include "platform/env.h"
#include "state/run_state.h"

namespace quelmo {
namespace {

namespace fs = std::filesystem;

int LongSecondShown(const Picture& sheet, int column, int row, int tile_width,
                    int tile_height) {
  int second = 0;
  const int y = row * tile_height + tile_height / 2;
  for (int bit = 0; bit < 12; ++bit) {
    const int x = column * tile_width + (2 * bit + 1) * tile_width / 24;
    if (sheet.At(x, y) > 128) second |= 1 << bit;
  }
  return second;
}

std::vector<int> TilesShown(const Picture& sheet, int columns, int rows) {
  std::vector<int> seconds;
  for (int row = 0; row < rows; ++row)
    for (int column = 0; column < columns; ++column)
      seconds.push_back(LongSecondShown(
          sheet, column, row, sheet.width / columns, sheet.height / rows));
  return seconds;
}

TEST(SheetLook, SpreadCoversAnHourToWithinOneStepOfItsEnd) {
  Host host(Host::kRealEncoder);
  host.DebugOn();
  const std::string movie = host.Movie("hour.mp4");
  MakeLongMovie(movie, 3600);
  for (const char* fast : {"", "--fast "}) {
    ASSERT_EQ(
        host.Run(std::string(fast) + "--spread -c 4 -r 3 -w 640 " + Q(movie)),
        kExitDone)
        << fast;
    // 3600 s over 12 tiles: one every 300 s, the last at 3300.
    std::vector<int> expected;
    for (int k = 0; k < 12; ++k) expected.push_back(300 * k);
    EXPECT_EQ(TilesShown(ReadPicture(host.Movie("hour_s.jpg")), 4, 3), expected)
        << fast;
  }
  const std::vector<std::string> log = host.Log();
  EXPECT_EQ(
      std::count(log.begin(), log.end(), "......Seconds between frames: 300"),
      2);
  EXPECT_EQ(
      std::count(log.begin(), log.end(), "......Method: fast (seek per tile)"),
      1);
}

TEST(SheetLook, EveryTakesItsStepAndTheBeginCorrectionUsesIt) {
  Host host(Host::kRealEncoder);
  host.DebugOn();
  const std::string movie = host.Movie("a.mp4");
  MakeLongMovie(movie, 400);
  // 10 s a frame: 100 + 4 x 10 fits, so 100 stays.
  ASSERT_EQ(host.Run("--every 10 -c 2 -r 2 -w 320 -B 100 " + Q(movie)),
            kExitDone);
  EXPECT_EQ(TilesShown(ReadPicture(host.Movie("a_s.jpg")), 2, 2),
            (std::vector<int>{100, 110, 120, 130}));
  // 150 s a frame: 100 + 4 x 150 runs past the end: begin 200, carried.
  ASSERT_EQ(host.Run("--fast --every 150 -c 2 -r 1 -w 320 -B 300 " + Q(movie)),
            kExitDone);
  EXPECT_EQ(TilesShown(ReadPicture(host.Movie("a_s.jpg")), 2, 1),
            (std::vector<int>{200, 350}));
  const std::vector<std::string> log = host.Log();
  EXPECT_NE(std::find(log.begin(), log.end(),
                      ".........Setting the begin value to: 200"),
            log.end());
  EXPECT_NE(
      std::find(log.begin(), log.end(), "......Method: fast (seek per tile)"),
      log.end());
  if (::testing::Test::HasFailure())
    for (const std::string& line : log) std::cerr << line << "\n";
}

TEST(SheetLook, StrictCountsTheFramesFFmpegKeptAndEndsWithItsStatus) {
  if (kWindows)
    GTEST_SKIP() << "open: under Wine the Windows FFmpeg 4.1's print of the "
                    "standard command reads as no frames";
  Host host(Host::kRealEncoder);
  host.DebugOn();
  // 3 minutes for 12 tiles: begin 90, frames at 90 ... 170.
  const std::string movie = host.Movie("short.mkv");
  MakeLongMovie(movie, 180);
  ASSERT_EQ(host.Run("--strict -c 4 -r 3 -w 640 " + Q(movie)), kExitShortSheet);
  std::vector<std::string> log = host.Log();
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "......Warning - The sheet holds 5 of 12 frames: the "
                      "movie ends at 3:00"),
            log.end());
  EXPECT_EQ(log.back(), kFinishBanner);
  EXPECT_TRUE(fs::exists(PathOf(host.Movie("short_s.jpg"))));

  // A cut file whose header promises 400 s.
  const std::string cut = host.Movie("cut.mkv");
  MakeLongMovie(cut, 400);
  fs::resize_file(PathOf(cut), fs::file_size(PathOf(cut)) / 3);
  fs::remove(PathOf(host.app() + kPathSeparator + "quelmo_replacement.log"));
  ASSERT_EQ(host.Run("--strict -c 4 -r 3 -w 640 " + Q(cut)), kExitShortSheet);
  log = host.Log();
  const auto line =
      std::find_if(log.begin(), log.end(), [](const std::string& text) {
        return text.starts_with("......Warning - The sheet holds ");
      });
  ASSERT_NE(line, log.end());
  // 400 - 240 leaves begin 0: the frames until the cut, every 20 s.
  const Picture sheet = ReadPicture(host.Movie("cut_s.jpg"));
  const std::vector<int> shown = TilesShown(sheet, 4, 3);
  int kept = 0;
  while (kept < 12 && shown[kept] == 20 * kept &&
         (kept == 0 || shown[kept] > 0))
    ++kept;
  ASSERT_GT(kept, 1);
  ASSERT_LT(kept, 12);
  char expected[96];
  snprintf(expected, sizeof expected,
           "......Warning - The sheet holds %d of 12 frames: the movie ends "
           "at %d:%02d",
           kept, 20 * (kept - 1) / 60, 20 * (kept - 1) % 60);
  EXPECT_EQ(*line, expected);

  // Without --strict the same run ends as ever.
  fs::remove(PathOf(host.app() + kPathSeparator + "quelmo_replacement.log"));
  ASSERT_EQ(host.Run("-c 4 -r 3 -w 640 " + Q(cut)), kExitDone);
  log = host.Log();
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& text) {
                            return text.find("Warning - The sheet") !=
                                   std::string::npos;
                          }),
            0);
}

// A movie of one frame a second, each showing its second as MakeLongMovie's
// stripes over a light ramp (so that no frame is flat); with stretches,
// black from 100 to 104 s and from 160 to 179 s (a faint pattern on it, as
// a real movie's black is never quite flat) and a flat gray at 120 and 121 s;
// of pixels of the format given.
void MakeStretchMovie(const std::string& path, bool stretches,
                      const std::string& pixels = "yuv420p") {
  const std::string frame =
      "if(bitand(trunc(T)\\,pow(2\\,trunc(X*12/W)))\\,200\\,16)+Y*40/H";
  const std::string lum =
      stretches ? "if(between(T\\,100\\,104.5)+between(T\\,160\\,179.5)\\,"
                  "mod(X*7+Y*13+trunc(T)*3\\,9)\\,"
                  "if(between(T\\,120\\,121.5)\\,128\\," +
                      frame + "))"
                : frame;
  ASSERT_EQ(
      EncodeMovie(
          {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
           "nullsrc=s=192x108:r=1:d=300,format=gray,geq=lum='" + lum + "'",
           "-pix_fmt", pixels, "-c:v", "libx264", "-preset", "ultrafast", "-g",
           "10", "-f", "matroska", path}),
      0);
}

std::vector<std::string> LinesStartingWith(const std::vector<std::string>& log,
                                           const std::string& start) {
  std::vector<std::string> lines;
  for (const std::string& line : log)
    if (line.starts_with(start)) lines.push_back(line);
  return lines;
}

TEST(SheetLook, SkipBlankMovesATileToTheFirstFrameOfItsStepThatIsNotBlank) {
  Host host(Host::kRealEncoder);
  host.DebugOn();
  const std::string movie = host.Movie("dark.mkv");
  MakeStretchMovie(movie, true);
  // The same movie in 10 bits: its black is as blank.
  const std::string deep = host.Movie("deep.mkv");
  MakeStretchMovie(deep, true, "yuv420p10le");
  ASSERT_EQ(host.Run("--skip-blank -c 2 -r 2 -w 320 -B 100 " + Q(deep)),
            kExitDone);
  EXPECT_EQ(TilesShown(ReadPicture(host.Movie("deep_s.jpg")), 2, 2),
            (std::vector<int>{105, 122, 140, 0}));
  EXPECT_EQ(LinesStartingWith(host.Log(), "......Frame "),
            (std::vector<std::string>{
                "......Frame 1 moved from 0:01:40.00 to 0:01:45.00",
                "......Frame 2 moved from 0:02:00.00 to 0:02:02.00",
                "......Frame 4 moved from 0:02:40.00 to 0:02:59.00"}));
  fs::remove(PathOf(host.app() + kPathSeparator + "quelmo_replacement.log"));
  const std::string options = "-c 2 -r 2 -w 320 -B 100 " + Q(movie);
  ASSERT_EQ(host.Run(options), kExitDone);
  // Standard: black at 100 and 160, gray at 120.
  EXPECT_EQ(TilesShown(ReadPicture(host.Movie("dark_s.jpg")), 2, 2),
            (std::vector<int>{0, 0, 140, 0}));
  EXPECT_TRUE(LinesStartingWith(host.Log(), "......Frame ").empty());
  for (const char* fast : {"", "--fast "}) {
    fs::remove(PathOf(host.app() + kPathSeparator + "quelmo_replacement.log"));
    ASSERT_EQ(host.Run(std::string(fast) + "--skip-blank " + options),
              kExitDone);
    // The step from 160 is black throughout: it shows its last frame.
    EXPECT_EQ(TilesShown(ReadPicture(host.Movie("dark_s.jpg")), 2, 2),
              (std::vector<int>{105, 122, 140, 0}))
        << fast;
    const std::vector<std::string> log = host.Log();
    EXPECT_EQ(LinesStartingWith(log, "......Frame "),
              (std::vector<std::string>{
                  "......Frame 1 moved from 0:01:40.00 to 0:01:45.00",
                  "......Frame 2 moved from 0:02:00.00 to 0:02:02.00",
                  "......Frame 4 moved from 0:02:40.00 to 0:02:59.00"}))
        << fast;
    // Matroska as FFmpeg writes it at one frame a second: no start time.
    EXPECT_EQ(LinesStartingWith(log, "......Method: "),
              *fast ? std::vector<std::string>{"......Method: standard (fast "
                                               "not possible: no start time)"}
                    : std::vector<std::string>{})
        << fast;
  }

  // Without black the same sheet, and no frame moved.
  fs::remove(PathOf(host.app() + kPathSeparator + "quelmo_replacement.log"));
  const std::string lit = host.Movie("lit.mkv");
  MakeStretchMovie(lit, false);
  ASSERT_EQ(host.Run("-c 2 -r 2 -w 320 -B 100 " + Q(lit)), kExitDone);
  const Picture plain = ReadPicture(host.Movie("lit_s.jpg"));
  ASSERT_EQ(host.Run("--skip-blank -c 2 -r 2 -w 320 -B 100 " + Q(lit)),
            kExitDone);
  const Picture skipped = ReadPicture(host.Movie("lit_s.jpg"));
  EXPECT_EQ(TilesShown(skipped, 2, 2), (std::vector<int>{100, 120, 140, 160}));
  EXPECT_EQ(skipped.gray, plain.gray);
  EXPECT_TRUE(LinesStartingWith(host.Log(), "......Frame ").empty());
}

// A movie of two frames a second, a step of 20 s each: a starfield (black
// with a few small bright dots that move), a night scene (a dark ramp with a
// shape a little lighter), black that fades in, stripes that fade out to
// black, black throughout, flat gray throughout, and stripes twice (the
// stripes show each frame's second as MakeLongMovie's do).
void MakeDarkScenesMovie(const std::string& path) {
  const std::string stripes =
      "(if(bitand(trunc(T)\\,pow(2\\,trunc(X*12/W)))\\,200\\,16)+Y*40/H)";
  const std::string stars =
      "if(lt(mod(trunc(X/3)*7+trunc(Y/3)*13+trunc(T*2)*5\\,199)\\,2)\\,235\\,"
      "16)";
  const std::string night =
      "16+X*24/W+if(between(X\\,40\\,90)*between(Y\\,30\\,80)\\,8\\,0)";
  const std::string lum =
      "if(lt(T\\,20)\\," + stars + "\\,if(lt(T\\,40)\\," + night +
      "\\,if(lt(T\\,50)\\,16\\,if(lt(T\\,55)\\,16+(" + stripes +
      "-16)*(T-50)/5\\,if(lt(T\\,70)\\," + stripes + "\\,if(lt(T\\,75)\\,16+(" +
      stripes +
      "-16)*(75-T)/5\\,if(lt(T\\,100)\\,16\\,if(lt(T\\,120)\\,128\\," +
      stripes + "))))))))";
  ASSERT_EQ(
      EncodeMovie(
          {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
           "nullsrc=s=192x108:r=2:d=160,format=gray,geq=lum='" + lum + "'",
           "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast",
           "-g", "10", "-f", "matroska", path}),
      0);
}

// What a tile of a sheet of columns x rows shows: its darkest and lightest
// gray, and how many of its pixels are light.
struct TileGrays {
  int darkest = 255;
  int lightest = 0;
  int light = 0;
  int pixels = 0;
};
TileGrays GraysOf(const Picture& sheet, int columns, int rows, int tile) {
  const int width = sheet.width / columns, height = sheet.height / rows;
  const int left = tile % columns * width, top = tile / columns * height;
  TileGrays grays;
  // The tile's edges are left out: JPEG smears its neighbour into them.
  for (int y = top + 4; y < top + height - 4; ++y)
    for (int x = left + 4; x < left + width - 4; ++x) {
      const int gray = sheet.At(x, y);
      grays.darkest = std::min(grays.darkest, gray);
      grays.lightest = std::max(grays.lightest, gray);
      grays.light += gray > 128 ? 1 : 0;
      ++grays.pixels;
    }
  return grays;
}

// The time of a "Frame N moved from ... to h:mm:ss.cc" line, -1 for none.
double MovedTo(const std::vector<std::string>& log, int tile) {
  const std::string start = "......Frame " + std::to_string(tile) + " moved";
  for (const std::string& line : log) {
    if (!line.starts_with(start)) continue;
    const size_t to = line.rfind(" to ");
    int hours = 0, minutes = 0;
    double seconds = 0;
    if (sscanf(line.c_str() + to + 4, "%d:%d:%lf", &hours, &minutes,
               &seconds) == 3)
      return hours * 3600 + minutes * 60 + seconds;
  }
  return -1;
}

TEST(SheetLook, SkipBlankKeepsDarkScenesAndGivesABlankStepItsOwnFrame) {
  Host host(Host::kRealEncoder);
  host.DebugOn();
  const std::string movie = host.Movie("night.mkv");
  MakeDarkScenesMovie(movie);
  ASSERT_EQ(host.Run("--skip-blank -c 4 -r 2 -w 768 -B 0 " + Q(movie)),
            kExitDone);
  const Picture sheet = ReadPicture(host.Movie("night_s.jpg"));
  const std::vector<std::string> log = host.Log();
  // Every tile has its frame.
  EXPECT_TRUE(
      LinesStartingWith(log, "......Warning - The sheet holds").empty());
  // The starfield's tile is its first frame and shows its stars.
  EXPECT_EQ(MovedTo(log, 1), -1);
  const TileGrays starfield = GraysOf(sheet, 4, 2, 0);
  EXPECT_GT(starfield.light, starfield.pixels / 400);
  EXPECT_LT(starfield.light, starfield.pixels / 20);
  // The night scene's is its first frame: dark, with a ramp and a shape.
  EXPECT_EQ(MovedTo(log, 2), -1);
  const TileGrays night = GraysOf(sheet, 4, 2, 1);
  EXPECT_LT(night.lightest, 80);
  EXPECT_GT(night.lightest - night.darkest, 10);
  // Black that fades in: the first frame of the fade with a light in it.
  EXPECT_GE(MovedTo(log, 3), 50.5);
  EXPECT_LE(MovedTo(log, 3), 52);
  // Stripes that fade out: the step's first frame.
  EXPECT_EQ(MovedTo(log, 4), -1);
  EXPECT_EQ(LongSecondShown(sheet, 3, 0, sheet.width / 4, sheet.height / 2),
            60);
  // Black throughout and gray throughout: each its own last frame.
  EXPECT_EQ(MovedTo(log, 5), 99.5);
  EXPECT_EQ(MovedTo(log, 6), 119.5);
  const TileGrays gray = GraysOf(sheet, 4, 2, 5);
  EXPECT_GT(gray.darkest, 100);
  EXPECT_LT(gray.lightest, 160);
  // The steps after them keep their own frames.
  EXPECT_EQ(LongSecondShown(sheet, 2, 1, sheet.width / 4, sheet.height / 2),
            120);
  EXPECT_EQ(LongSecondShown(sheet, 3, 1, sheet.width / 4, sheet.height / 2),
            140);
  if (::testing::Test::HasFailure())
    for (const std::string& line : log) std::cerr << line << "\n";
}

}  // namespace
}  // namespace quelmo
