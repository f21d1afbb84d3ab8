// The opt-in sheet options with a real FFmpeg: the tiles' shape and tone and
// the words drawn on the sheet (which frames it holds: sheet_frames_test.cc).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host.h"
#include "platform/env.h"
#include "state/run_state.h"

namespace quelmo {
namespace {

namespace fs = std::filesystem;

// A movie stored 120x90 with pixels 4:3 wide (shown 16:9) holding a circle
// that is round as shown: 30 stored pixels across, 40 down.
void MakeAnamorphicCircle(const std::string& path) {
  const std::string source =
      "nullsrc=s=120x90:r=1:d=70,format=gray,"
      "geq=lum='if(lt(pow((X-60)/30\\,2)+pow((Y-45)/40\\,2)\\,1)\\,235\\,16)',"
      "setsar=4/3";
  ASSERT_EQ(EncodeMovie({"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi",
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

// A movie stored 160x90, its top half light, whose track header turns it a
// quarter clockwise as a phone's does: shown 90x160, its right half light.
// The turn is written into the MP4's track matrix, where a phone writes it.
void MakeTurnedMovie(const std::string& path) {
  ASSERT_EQ(
      EncodeMovie({"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                   "nullsrc=s=160x90:r=1:d=70,format=gray,"
                   "geq=lum='if(lt(Y\\,H/2)\\,235\\,16)'",
                   "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset",
                   "ultrafast", "-f", "mp4", path}),
      0);
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)),
                    std::istreambuf_iterator<char>());
  in.close();
  const size_t box = bytes.find("tkhd");
  ASSERT_NE(box, std::string::npos);
  ASSERT_EQ(bytes[box + 4], 0);  // version 0: 32-bit times
  // After the box's version and flags, times, track, duration and layers.
  const size_t matrix = box + 4 + 4 + 20 + 8 + 8;
  // 0 1 0 / -1 0 0 / 0 0 1, in 16.16 (and 2.30 for the last column).
  const unsigned char turned[36] = {
      0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0,    0, 0, 0,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    0,    0x40, 0, 0, 0};
  bytes.replace(matrix, 36, reinterpret_cast<const char*>(turned), 36);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

TEST(SheetLook, KeepAspectShowsATurnedMovieUpright) {
  Host host(Host::kRealEncoder);
  const std::string movie = host.Movie("phone.mp4");
  MakeTurnedMovie(movie);
  // The standard sheet command, the fast one and the key frames' alike.
  for (const char* options : {"", "--fast ", "--keyframes "}) {
    SCOPED_TRACE(options);
    ASSERT_EQ(
        host.Run(std::string(options) + "--keep-aspect -c 4 -r 3 " + Q(movie)),
        kExitDone);
    const Picture sheet = ReadPicture(host.Movie("phone_s.jpg"));
    EXPECT_EQ(sheet.width, 1272);
    EXPECT_EQ(sheet.height, 3 * 565);  // 318 x 16 / 9
    // The first tile upright: its left half dark, its right half light.
    for (int y : {565 / 4, 565 * 3 / 4}) {
      EXPECT_LT(sheet.At(318 / 4, y), 64) << y;
      EXPECT_GT(sheet.At(318 * 3 / 4, y), 192) << y;
    }
  }
  // Without look options the standard sheet, the upright frame in its tile.
  ASSERT_EQ(host.Run("-c 4 -r 3 " + Q(movie)), kExitDone);
  const Picture standard = ReadPicture(host.Movie("phone_s.jpg"));
  EXPECT_EQ(standard.width, 1272);
  EXPECT_EQ(standard.height, 720);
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
  // lies above y 18, the second at 20, at the times' 10 points).
  auto first_ink = [](const Picture& sheet) {
    for (int x = 0; x < sheet.width; ++x)
      for (int y = 0; y < 18; ++y)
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

// A movie with sound and a title of two lines, stored at 320x240 and shown
// at 16:9: the header shows the shown size and the stored one, the sound's
// details, the title, each line within the sheet; the band lies above the
// tiles, which are those of the sheet without it, and the times on the
// tiles are as large as the header's words.
TEST(SheetLook, TheHeaderShowsTheMoviesFactsAboveTheTiles) {
  Host host(Host::kRealEncoder);
  const std::string movie = host.Movie("titled.mkv");
  const std::string title =
      "Night 50% \"WWW\": a\\b;c=d " + std::string(60, 'W') + "\nsecond";
  ASSERT_EQ(
      EncodeMovie(
          {"-nostdin", "-loglevel", "error",     "-y",
           "-f",       "lavfi",     "-i",        "testsrc=s=320x240:r=5:d=100",
           "-f",       "lavfi",     "-i",        "sine=d=100:sample_rate=48000",
           "-ac",      "2",         "-c:v",      "libx264",
           "-preset",  "ultrafast", "-aspect",   "16:9",
           "-c:a",     "aac",       "-metadata", "title=" + title,
           "-f",       "matroska",  movie}),
      0);
  ASSERT_EQ(host.Run("--timestamps -c 2 -r 2 -w 640 " + Q(movie)), kExitDone);
  const Picture plain = ReadPicture(host.Movie("titled_s.jpg"));
  ASSERT_EQ(host.Run("--header --timestamps -c 2 -r 2 -w 640 " + Q(movie)),
            kExitDone);
  const Picture sheet = ReadPicture(host.Movie("titled_s.jpg"));
  // Tiles of the standard shape, 320x181, and a band of three lines at the
  // times' 20 points above them.
  ASSERT_EQ(plain.width, 640);
  ASSERT_EQ(plain.height, 362);
  ASSERT_EQ(sheet.width, 640);
  const int band = sheet.height - plain.height;
  EXPECT_EQ(band, 98);
  ASSERT_GT(band, 0);
  // Below the band the sheet is the plain one: no word runs into a tile.
  int differ = 0;
  for (int y = 0; y < plain.height; ++y)
    for (int x = 0; x < plain.width; ++x)
      differ += std::abs(sheet.At(x, y + band) - plain.At(x, y)) > 48;
  EXPECT_LT(differ, plain.width * plain.height / 1000);
  // Three lines of white words, none reaching the sheet's right edge
  // though the title is far longer than the sheet is wide.
  int lines = 0;
  bool in_line = false;
  for (int y = 0; y < band; ++y) {
    bool ink = false;
    for (int x = 0; x < sheet.width; ++x) ink = ink || sheet.At(x, y) > 160;
    lines += ink && !in_line;
    in_line = ink;
  }
  EXPECT_EQ(lines, 3);
  int right_ink = 0;
  for (int y = 0; y < band; ++y)
    for (int x = sheet.width - 10; x < sheet.width; ++x)
      right_ink += sheet.At(x, y) > 160;
  EXPECT_EQ(right_ink, 0);
  // The first line runs far to the right: the title follows the name.
  int last_ink = 0;
  for (int y = 0; y < band / 3; ++y)
    for (int x = 0; x < sheet.width; ++x)
      if (sheet.At(x, y) > 160) last_ink = std::max(last_ink, x);
  EXPECT_GT(last_ink, sheet.width * 3 / 4);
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
  ASSERT_EQ(EncodeMovie(args), 0);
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

}  // namespace
}  // namespace quelmo
