// The opt-in sheet options with a real FFmpeg: which frames a sheet holds,
// the tiles' shape, the words drawn on it and the count of a short sheet.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

// A movie of one frame a second, each frame showing its own second as 12
// black and white stripes (bit 0 leftmost), so that up to 4095 s can be
// read back; MP4 when the path ends so (its report has the start time the
// fast sheet needs), Matroska otherwise.
void MakeLongMovie(const std::string& path, int seconds) {
  const std::string source =
      "nullsrc=s=192x108:r=1:d=" + std::to_string(seconds) +
      ",format=gray,geq=lum='if(bitand(trunc(T)\\,pow(2\\,trunc(X*12/W)))"
      "\\,235\\,16)'";
  ASSERT_EQ(RunAndWait(RealEncoder(),
                       {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi",
                        "-i", source, "-pix_fmt", "yuv420p", "-c:v", "libx264",
                        "-preset", "ultrafast", "-g", "10", "-f",
                        path.ends_with(".mp4") ? "mp4" : "matroska", path}),
            0);
}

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

// A movie stored 120x90 with pixels 4:3 wide (shown 16:9) holding a circle
// that is round as shown: 30 stored pixels across, 40 down.
void MakeAnamorphicCircle(const std::string& path) {
  const std::string source =
      "nullsrc=s=120x90:r=1:d=70,format=gray,"
      "geq=lum='if(lt(pow((X-60)/30\\,2)+pow((Y-45)/40\\,2)\\,1)\\,235\\,16)',"
      "setsar=4/3";
  ASSERT_EQ(RunAndWait(RealEncoder(),
                       {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi",
                        "-i", source, "-pix_fmt", "yuv420p", "-c:v", "libx264",
                        "-preset", "ultrafast", "-f", "matroska", path}),
            0);
}

// Width over height of the light shape in the first tile.
double ShapeAspect(const Picture& sheet, int tile_width, int tile_height) {
  int left = tile_width, right = -1, top = tile_height, bottom = -1;
  for (int y = 0; y < tile_height; ++y)
    for (int x = 0; x < tile_width; ++x)
      if (sheet.At(x, y) > 128) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  return static_cast<double>(right - left + 1) / (bottom - top + 1);
}

TEST(SheetLook, KeepAspectKeepsACircleRound) {
  Host host(Host::kRealEncoder);
  const std::string movie = host.Movie("circle.mkv");
  MakeAnamorphicCircle(movie);
  ASSERT_EQ(host.Run("-c 4 -r 3 " + Q(movie)), kExitDone);
  Picture standard = ReadPicture(host.Movie("circle_s.jpg"));
  ASSERT_EQ(standard.height, 720);
  EXPECT_LT(ShapeAspect(standard, 318, 240), 0.85);  // squeezed upright
  ASSERT_EQ(host.Run("--keep-aspect -c 4 -r 3 " + Q(movie)), kExitDone);
  Picture kept = ReadPicture(host.Movie("circle_s.jpg"));
  EXPECT_EQ(kept.width, 1272);
  EXPECT_EQ(kept.height, 3 * 179);  // 318 x 9 / 16, halves to even
  EXPECT_NEAR(ShapeAspect(kept, 318, 179), 1.0, 0.05);
}

// Mean of the absolute differences of two pictures' region.
double RegionDifference(const Picture& a, int ax, int ay, const Picture& b,
                        int bx, int by, int width, int height) {
  double sum = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      sum += std::abs(a.At(ax + x, ay + y) - b.At(bx + x, by + y));
  return sum / (width * height);
}

std::string FontFile() {
  if constexpr (kWindows)
    return fs::path(PathOf(BuiltProgram())).parent_path().string() +
           "/DejaVuSans.ttf";
  return "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
}

// One frame of the movie with a time drawn as the sheet draws it, by hand.
Picture FrameWithText(const Host& host, const std::string& movie, int second,
                      const std::string& text) {
  std::string font = FontFile();
  std::replace(font.begin(), font.end(), '\\', '/');
  for (size_t at = font.find(':'); at != std::string::npos;
       at = font.find(':', at + 2))
    font.insert(at, "\\");
  const std::string out = host.Movie("by-hand.png");
  std::string escaped;
  for (char c : text)
    escaped += c == ':' ? std::string("\\:") : std::string(1, c);
  EXPECT_EQ(
      RunAndWait(RealEncoder(),
                 {"-nostdin", "-loglevel", "error", "-y", "-ss",
                  std::to_string(second), "-i", movie, "-vframes", "1", "-vf",
                  "scale=320:181,setsar=1:1,drawtext=fontfile='" + font +
                      "':text='" + escaped +
                      "':fontsize=20:fontcolor=white:box=1:boxcolor="
                      "black@0.6:boxborderw=4:x=w-tw-10:y=h-th-10",
                  out}),
      0);
  Picture picture = ReadPicture(out);
  fs::remove(PathOf(out));
  return picture;
}

TEST(SheetLook, TimestampsPutEachFramesTimeOnItsTile) {
  Host host(Host::kRealEncoder);
  const std::string movie = host.Movie("a.mkv");
  MakeLongMovie(movie, 400);
  ASSERT_EQ(host.Run("--timestamps -c 2 -r 2 -w 640 -B 120 " + Q(movie)),
            kExitDone);
  const Picture sheet = ReadPicture(host.Movie("a_s.jpg"));
  ASSERT_EQ(sheet.width, 640);
  ASSERT_EQ(sheet.height, 362);
  // The bottom right corner of each tile against the same frame with its
  // right time, and with a wrong one, drawn by hand.
  const int corner_w = 110, corner_h = 40;
  for (int k = 0; k < 4; ++k) {
    const int second = 120 + 20 * k;
    const int x = (k % 2) * 320 + 320 - corner_w,
              y = (k / 2) * 181 + 181 - corner_h;
    char text[16];
    snprintf(text, sizeof text, "0:%02d:%02d", second / 60, second % 60);
    const Picture right = FrameWithText(host, movie, second, text);
    const Picture wrong = FrameWithText(host, movie, second, "0:05:55");
    const double to_right = RegionDifference(
        sheet, x, y, right, 320 - corner_w, 181 - corner_h, corner_w, corner_h);
    const double to_wrong = RegionDifference(
        sheet, x, y, wrong, 320 - corner_w, 181 - corner_h, corner_w, corner_h);
    EXPECT_LT(to_right, 6) << "tile " << k;
    EXPECT_GT(to_wrong, 2 * to_right + 4) << "tile " << k;
  }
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

TEST(SheetLook, HeaderGapAndBackgroundDrawANameLiterally) {
  if (kWindows)
    GTEST_SKIP() << "open: the Windows FFmpeg 4.1 that reads the sheet back "
                    "fails on this name";
  Host host(Host::kRealEncoder);
  // Every character that means something to a filter graph or to drawtext.
  const std::string name =
      kWindows ? "it's 50% [a,b;c]=d.mkv" : "it's 50%: [a,b;c]=d\e.mkv";
  const std::string movie = host.Movie(name);
  MakeLongMovie(movie, 100);
  ASSERT_EQ(host.Run("--header --gap 8 --background white -c 2 -r 2 -w 320 " +
                     Q(movie)),
            kExitDone);
  const std::string sheet =
      host.Movie(name.substr(0, name.size() - 4) + "_s.jpg");
  const Picture picture = ReadPicture(sheet);
  // Tiles of 160x91, 8 pixels around and between them, a band above.
  EXPECT_EQ(picture.width, 2 * 160 + 3 * 8);
  const int band = picture.height - (2 * 91 + 3 * 8);
  EXPECT_GT(band, 20);
  // The gap is white, and the band holds dark words on white.
  EXPECT_GT(picture.At(3, band + 3), 200);
  EXPECT_GT(picture.At(8 + 160 + 3, band + 50), 200);
  int dark = 0;
  for (int y = 0; y < band; ++y)
    for (int x = 0; x < picture.width; ++x) dark += picture.At(x, y) < 100;
  EXPECT_GT(dark, 100);
}

// A title holding a stream line of FFmpeg's form: the header and the
// tile's shape come from the movie's own stream, 160x90.
TEST(SheetLook, ATitleThatLooksLikeAStreamLineChangesNothing) {
  Host host(Host::kRealEncoder);
  host.DebugOn();
  const std::string movie = host.Movie("titled.mkv");
  MakeMovie(movie, 100,
            {"title=Stream #0:0: Video: fakecodec, yuv420p, 12345x67 [SAR 1:1 "
             "DAR 1:20], 999 fps"});
  const std::string plain = host.Movie("plain.mkv");
  MakeMovie(plain, 100);
  ASSERT_EQ(host.Run("--keep-aspect --header -c 4 -r 3 " + Q(movie)),
            kExitDone);
  ASSERT_EQ(host.Run("--keep-aspect --header -c 4 -r 3 " + Q(plain)),
            kExitDone);
  const Picture titled = ReadPicture(host.Movie("titled_s.jpg"));
  const Picture untitled = ReadPicture(host.Movie("plain_s.jpg"));
  EXPECT_EQ(titled.width, 1272);
  EXPECT_EQ(titled.width, untitled.width);
  ASSERT_EQ(titled.height, untitled.height);
  EXPECT_LT(titled.height, 3 * 179 + 100);
  // The header's words are those of the plain movie but for the name's
  // few letters and the size: the band above the tiles looks alike.
  const int band = titled.height - 3 * 179;
  ASSERT_GT(band, 0);
  int differ = 0;
  for (int y = band / 2; y < band; ++y)
    for (int x = 0; x < titled.width; ++x)
      differ += std::abs(titled.At(x, y) - untitled.At(x, y)) > 64;
  EXPECT_LT(differ, titled.width * band / 20);
}

// A title holding "smpte2084" makes no SDR movie HDR: --tonemap leaves it
// as it is, and the run ends well.
TEST(SheetLook, AnHdrWordInATitleIsNoHdrMovie) {
  Host host(Host::kRealEncoder);
  host.DebugOn();
  const std::string movie = host.Movie("sdr.mkv");
  MakeMovie(movie, 70,
            {"title=Stream #0:0: Video: hevc, yuv420p10le(tv, "
             "bt2020nc/bt2020/smpte2084), 160x90, 1 fps"});
  ASSERT_EQ(host.Run("-c 2 -r 2 -w 320 " + Q(movie)), kExitDone);
  const Picture plain = ReadPicture(host.Movie("sdr_s.jpg"));
  ASSERT_EQ(host.Run("--tonemap -c 2 -r 2 -w 320 " + Q(movie)), kExitDone);
  const Picture asked = ReadPicture(host.Movie("sdr_s.jpg"));
  EXPECT_EQ(asked.gray, plain.gray);
  const std::vector<std::string> log = host.Log();
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& text) {
                            return text.starts_with("......HDR movie") ||
                                   text.find("Tone mapping") !=
                                       std::string::npos;
                          }),
            0);
}

// The header draws a movie's name as it is: its leading blanks too, a line
// break as a blank (so the name stays on the first line and the facts
// line below it), and a byte that is no UTF-8 as the replacement mark.
// Each name is a copy of one movie, so two sheets differ only by the name.
TEST(SheetLook, HeaderDrawsTheWholeNameOnItsOwnLine) {
  Host host(Host::kRealEncoder);
  const std::string made = host.Movie("made.mkv");
  MakeLongMovie(made, 100);
  auto sheet_of = [&](const std::string& name) {
    const std::string movie = host.Movie(name);
    fs::copy_file(PathOf(made), PathOf(movie));
    EXPECT_EQ(host.Run("--header -c 2 -r 2 -w 320 " + Q(movie)), kExitDone)
        << name;
    return ReadPicture(host.Movie(name.substr(0, name.size() - 4) + "_s.jpg"));
  };
  // The leftmost column of the first line's white words on black (the line
  // lies above y 22 in a band of 42 rows at this width).
  auto first_ink = [](const Picture& sheet) {
    for (int x = 0; x < sheet.width; ++x)
      for (int y = 0; y < 22; ++y)
        if (sheet.At(x, y) > 128) return x;
    return sheet.width;
  };
  const Picture plain = sheet_of("ab.mkv");
  const Picture led = sheet_of("      ab.mkv");
  ASSERT_GT(plain.height, 0);
  ASSERT_GT(led.height, 0);
  EXPECT_GT(first_ink(led), first_ink(plain) + 10);
  if (kWindows) return;  // no Windows name holds a line break or a stray byte
  const Picture broken = sheet_of("a\nb.mkv");
  const Picture blank = sheet_of("a b.mkv");
  ASSERT_GT(broken.height, 0);
  EXPECT_TRUE(broken.gray == blank.gray);
  const Picture stray = sheet_of(
      "a\xFF"
      "b.mkv");
  const Picture marked = sheet_of(
      "a\xEF\xBF\xBD"
      "b.mkv");
  ASSERT_GT(stray.height, 0);
  EXPECT_TRUE(stray.gray == marked.gray);
  EXPECT_FALSE(stray.gray == plain.gray);
}

// A movie of FFmpeg's coloured test picture, 10-bit and tagged as HDR10 (PQ
// transfer, BT.2020) when hdr, plain 8-bit BT.709 otherwise.
void MakeTestPictureMovie(const std::string& path, bool hdr) {
  std::vector<std::string> args = {
      "-nostdin", "-loglevel", "error", "-y",
      "-f",       "lavfi",     "-i",    "testsrc2=s=320x180:r=1:d=70"};
  if (hdr)
    args.insert(args.end(),
                {"-pix_fmt", "yuv420p10le", "-color_primaries", "bt2020",
                 "-color_trc", "smpte2084", "-colorspace", "bt2020nc"});
  else
    args.insert(args.end(), {"-pix_fmt", "yuv420p"});
  args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-f",
                           "matroska", path});
  ASSERT_EQ(RunAndWait(RealEncoder(), args), 0);
}

double MeanLuma(const Picture& picture) {
  double sum = 0;
  for (uint8_t value : picture.gray) sum += value;
  return sum / picture.gray.size();
}

TEST(SheetLook, TonemapDarkensAnHdr10MovieAndLeavesOthersAlone) {
  Host host(Host::kRealEncoder);
  host.DebugOn();
  const std::string hdr = host.Movie("hdr.mkv");
  MakeTestPictureMovie(hdr, true);
  ASSERT_EQ(host.Run("-c 2 -r 2 -w 320 " + Q(hdr)), kExitDone);
  const Picture untouched = ReadPicture(host.Movie("hdr_s.jpg"));
  ASSERT_EQ(host.Run("--tonemap -c 2 -r 2 -w 320 " + Q(hdr)), kExitDone);
  const Picture mapped = ReadPicture(host.Movie("hdr_s.jpg"));
  std::vector<std::string> log = host.Log();
  EXPECT_EQ(std::count(log.begin(), log.end(), "......HDR movie: tone-mapped"),
            1);
  // PQ's code values read as SDR look pale; mapped, the picture is darker
  // (by 40 % with FFmpeg 5.1, by 8 % with the Windows tests' 4.1).
  EXPECT_LT(MeanLuma(mapped), 0.95 * MeanLuma(untouched));

  const std::string sdr = host.Movie("sdr.mkv");
  MakeTestPictureMovie(sdr, false);
  ASSERT_EQ(host.Run("-c 2 -r 2 -w 320 " + Q(sdr)), kExitDone);
  const Picture plain = ReadPicture(host.Movie("sdr_s.jpg"));
  ASSERT_EQ(host.Run("--tonemap -c 2 -r 2 -w 320 " + Q(sdr)), kExitDone);
  const Picture asked = ReadPicture(host.Movie("sdr_s.jpg"));
  ASSERT_EQ(asked.gray.size(), plain.gray.size());
  EXPECT_EQ(asked.gray, plain.gray);
  log = host.Log();
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& text) {
                            return text.starts_with("......HDR movie");
                          }),
            1);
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
      RunAndWait(
          RealEncoder(),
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
    EXPECT_EQ(LinesStartingWith(log, "......Method: "),
              *fast ? std::vector<std::string>{"......Method: standard (fast "
                                               "not possible: the frames that "
                                               "are not blank are chosen by "
                                               "the sheet command)"}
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
      RunAndWait(
          RealEncoder(),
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
