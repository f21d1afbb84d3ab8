// The frame as it is displayed: the display matrix's turn and the display
// aspect, read from FFmpeg's report, and the tile and header words they give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job/ffmpeg_text.h"
#include "job/sheet_look.h"

namespace quelmo {
namespace {

// The pixels are 64:45 as wide as they are high, so the 720 stored columns are shown as 720 * 64 /
// 45 = 1024, which over 576 rows is 16:9.
constexpr char kAnamorphic51[] =
    "Input #0, matroska,webm, from 'a.mkv':\n"
    "  Duration: 00:00:01.00, start: 0.000000, bitrate: 1053 kb/s\n"
    "  Stream #0:0: Video: mpeg2video (Main), yuv420p(tv, progressive), "
    "720x576 [SAR 64:45 DAR 16:9], 25 fps, 25 tbr, 1k tbn\n";
// Square pixels and no side data: the stored and the displayed size are both 320x240. Its stream
// line ends in a carriage return and a line feed, which must not disturb the reading.
constexpr char kSquare51[] =
    "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'b.mp4':\n"
    "  Stream #0:0[0x1](und): Video: h264 (High 4:4:4 Predictive) (avc1 / "
    "0x31637661), yuv444p(progressive), 320x240 [SAR 1:1 DAR 4:3], 61 kb/s, "
    "25 fps, 25 tbr, 12800 tbn (default)\r\n";

// The displayed shape: the display matrix's rotation from the side data FFmpeg
// prints under the first video stream (5.1: streams two blanks in; 4.1: four,
// with "\r\n" and its own "rotate" tag), and the display aspect.
const char kPhone51[] =
    "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'phone.mp4':\n"
    "  Duration: 00:00:10.01, start: 0.000000, bitrate: 4086 kb/s\n"
    "  Stream #0:0[0x1](eng): Video: h264 (Constrained Baseline) (avc1 / "
    "0x31637661), yuv420p(tv, bt709, progressive), 1280x720, 3950 kb/s, 29.97 "
    "fps, 29.97 tbr, 90k tbn (default)\n"
    "    Metadata:\n"
    "      handler_name    : VideoHandle\n"
    "    Side data:\n"
    "      displaymatrix: rotation of 90.00 degrees\n"
    "  Stream #0:1[0x2](eng): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, "
    "stereo, fltp, 129 kb/s (default)\n";
// The tag and the matrix disagree, 90 against -90. The expected rotation of 270 is the matrix's,
// -90 + 360, so a reader that took the tag would fail here.
const char kReflected41[] =
    "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'r.mp4':\r\n"
    "  Duration: 00:00:06.03, start: 0.000000, bitrate: 796 kb/s\r\n"
    "    Stream #0:0(und): Video: h264 (High) (avc1 / 0x31637661), yuv420p, "
    "1080x720 [SAR 1:1 DAR 3:2], 718 kb/s, 29.97 fps, 29.97 tbr, 30k tbn, "
    "59.94 tbc (default)\r\n"
    "    Metadata:\r\n"
    "      rotate          : 90\r\n"
    "      handler_name    : VideoHandler\r\n"
    "    Side data:\r\n"
    "      displaymatrix: rotation of -90.00 degrees\r\n"
    "    Stream #0:1(und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, "
    "mono, fltp, 74 kb/s (default)\r\n";

// Each report goes through ReadStreamFacts and then DisplayedSize. Negative angles are expected
// back as their positive equals, and a quarter turn swaps width and height while a half turn
// leaves them.
TEST(ReadStreamFacts, ReadsTheDisplayMatrixRotationAndTheDisplayedSize) {
  // Breaks off after the pixel format, so that each case goes on with its own size and whatever
  // follows the stream line.
  const std::string video =
      "Input #0, matroska,webm, from 'm.mkv':\n"
      "  Duration: 00:01:00.00, start: 0.000000, bitrate: 900 kb/s\n"
      "  Stream #0:0: Video: h264 (High), yuv420p(progressive), ";
  const std::string side = "    Side data:\n      displaymatrix: rotation of ";
  struct Case {
    const char* name;
    std::string report;
    int rotation;
    int shown_width, shown_height;
  };
  // The pixel shape counts before the turn: the DVD's 720x576 widens to 1024x576, which -90
  // degrees makes 576x1024. The last two cases hold a rotation that must not count, one as the
  // value of a comment tag, one under stream 0:1, since the facts are those of the first video
  // stream.
  const std::vector<Case> cases = {
      {"5.1, a phone's 90", kPhone51, 90, 720, 1280},
      {"4.1, -90 and a reflection", kReflected41, 270, 720, 1080},
      {"180: upside down, the same shape",
       video + "640x360, 25 fps\n" + side + "180.00 degrees\n", 180, 640, 360},
      {"-180", video + "640x360, 25 fps\n" + side + "-180.00 degrees\n", 180,
       640, 360},
      {"270", video + "640x360, 25 fps\n" + side + "270.00 degrees\n", 270, 360,
       640},
      {"none", video + "640x360, 25 fps\n", 0, 640, 360},
      {"a 16:9 DVD", kAnamorphic51, 0, 1024, 576},
      {"a 16:9 DVD turned",
       video + "720x576 [SAR 64:45 DAR 16:9], 25 fps\n" + side +
           "-90.00 degrees\n",
       270, 576, 1024},
      {"a tag's value is no side data",
       video + "640x360, 25 fps\n    Metadata:\n      comment         : "
               "displaymatrix: rotation of 90.00 degrees\n",
       0, 640, 360},
      {"another video stream's",
       video +
           "640x360, 25 fps\n  Stream #0:1: Video: h264, yuv420p, "
           "360x640\n" +
           side + "90.00 degrees\n",
       0, 640, 360},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StreamFacts facts = ReadStreamFacts(c.report);
    EXPECT_EQ(facts.rotation, c.rotation);
    const FrameSize shown = DisplayedSize(facts);
    EXPECT_EQ(shown.width, c.shown_width);
    EXPECT_EQ(shown.height, c.shown_height);
  }
}

// FFmpeg turns a rotated movie's frames upright before the filters, so the
// tile of --keep-aspect takes the turned shape.
TEST(LookTileSize, TakesTheShapeAsDisplayed) {
  SheetLook keep;
  keep.keep_aspect = true;
  const TileSize standard{318, 240};
  struct Case {
    const char* report;
    int16_t height;
  };
  // With 318 columns the height follows the turned shape: 318 * 1280 / 720 = 565.3 gives 565, and
  // 318 * 1080 / 720 gives 477. The phone's stored 1280x720 would give only about 179.
  for (const Case& c : std::vector<Case>{{kPhone51, 565},         // 9:16
                                         {kReflected41, 477}}) {  // 2:3
    const StreamFacts facts = ReadStreamFacts(c.report);
    EXPECT_EQ(LookTileSize(keep, facts, standard).height, c.height);
    EXPECT_TRUE(IsMovieAspect(facts));
  }
  // Without keep_aspect the standard 240 rows stay, even for an upright movie.
  EXPECT_EQ(
      LookTileSize(SheetLook(), ReadStreamFacts(kPhone51), standard).height,
      240);
  // The turned size is expected unreduced, not as 9:16.
  EXPECT_EQ(AspectText(ReadStreamFacts(kPhone51)), "720:1280");
}

// The size is looked for in the second header line, index 1. The first movie differs from its
// stored size by its pixel shape, the second by its turn, so both causes are covered.
TEST(HeaderLines, TheDisplayedSizeAndTheStoredOneWhereItDiffers) {
  EXPECT_NE(HeaderLines("a.mkv", 0, 60, ReadStreamFacts(kAnamorphic51))[1].find(
                "   1024x576 (stored 720x576)"),
            std::string::npos);
  EXPECT_NE(HeaderLines("p.mp4", 0, 60, ReadStreamFacts(kPhone51))[1].find(
                "   720x1280 (stored 1280x720)"),
            std::string::npos);
  const std::string square =
      HeaderLines("b.mp4", 0, 60, ReadStreamFacts(kSquare51))[1];
  EXPECT_NE(square.find("   320x240"), std::string::npos);
  // The search for the size would also pass with a stored size written after it, so the absence
  // needs its own test.
  EXPECT_EQ(square.find("stored"), std::string::npos);
}

}  // namespace
}  // namespace quelmo
