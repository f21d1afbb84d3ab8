// The header band's rules: the facts it shows, read from FFmpeg's real
// reports, its lines, its size and the cut that keeps each line on the
// sheet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job/ffmpeg_text.h"
#include "job/sheet_look.h"

namespace quelmo {
namespace {

// Real reports: Debian's FFmpeg 5.1 of a 16:9 DVD-shaped MP4, of an AVI
// with MP3 audio, of a Matroska movie with a title of two lines and two
// audio streams; the Windows tests' FFmpeg 4.1 (streams four blanks in).
constexpr char kDvdNoAudio51[] =
    "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'd.mp4':\n"
    "  Metadata:\n"
    "    major_brand     : avc1\n"
    "    compatible_brands: isomavc1\n"
    "  Duration: 00:00:04.00, start: 0.000000, bitrate: 816 kb/s\n"
    "  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), "
    "yuv420p(progressive), 720x576 [SAR 64:45 DAR 16:9], 812 kb/s, 25 fps, "
    "25 tbr, 12800 tbn (default)\n"
    "    Metadata:\n"
    "      handler_name    : GPAC ISO Video Handler\n";
constexpr char kAvi51[] =
    "Input #0, avi, from 'sample.avi':\n"
    "  Metadata:\n"
    "    software        : Lavf58.76.100\n"
    "  Duration: 00:00:04.09, start: 0.000000, bitrate: 654 kb/s\n"
    "  Stream #0:0: Video: mpeg4 (Simple Profile) (FMP4 / 0x34504D46), "
    "yuv420p, 960x400 [SAR 1:1 DAR 12:5], 499 kb/s, 23.98 fps, 23.98 tbr, "
    "23.98 tbn\n"
    "  Stream #0:1: Audio: mp3 (U[0][0][0] / 0x0055), 48000 Hz, stereo, "
    "fltp, 128 kb/s\n";
constexpr char kTitled51[] =
    "Input #0, matroska,webm, from 't.mkv':\n"
    "  Metadata:\n"
    "    title           : My 50% \"film\": a\\b\n"
    "                    : second\n"
    "    ENCODER         : Lavf59.27.100\n"
    "  Duration: 00:00:01.05, start: 0.000000, bitrate: 519 kb/s\n"
    "  Stream #0:0: Video: mpeg4 (Simple Profile), yuv420p(tv, progressive), "
    "320x240 [SAR 1:1 DAR 4:3], 25 fps, 25 tbr, 1k tbn\n"
    "    Metadata:\n"
    "      title           : Stream #0:9: Audio: fake, 1 Hz, 9 channels\n"
    "  Stream #0:1: Audio: aac (LC), 44100 Hz, mono, fltp (default)\n"
    "  Stream #0:2: Audio: ac3, 22050 Hz, 5.1(side), fltp\n";
constexpr char kTitled41[] =
    "Input #0, matroska,webm, from 't.mkv':\r\n"
    "  Metadata:\r\n"
    "    title           : Film\r\n"
    "  Duration: 00:00:01.05, start: 0.000000, bitrate: N/A\r\n"
    "    Stream #0:0: Video: h264 (Main), yuv420p(progressive), 1920x1080, "
    "[SAR 1:1 DAR 16:9], 23.98 fps, 23.98 tbr, 1k tbn, 47.95 tbc\r\n"
    "    Stream #0:1(eng): Audio: eac3, 48000 Hz, 5.1(side), fltp, 640 "
    "kb/s\r\n";

constexpr char kRaw51[] =
    "Input #0, avi, from 'r.avi':\n"
    "  Duration: 00:01:10.00, start: 0.000000, bitrate: 69120 kb/s\n"
    "    Stream #0:0: Video: rawvideo (I420 / 0x30323449), yuv420p, 640x360, "
    "25 fps, 25 tbr, 25 tbn\n";

TEST(ReadStreamFacts, ReadsTheHeadersFieldsWhereTheReportGivesThem) {
  const struct {
    const char* report;
    const char* profile;
    int64_t kbs;
    const char *audio, *audio_profile, *rate, *channels, *title;
  } cases[] = {
      {kDvdNoAudio51, "High", 816, "", "", "", "", ""},
      {kAvi51, "Simple Profile", 654, "mp3", "", "48000", "stereo", ""},
      {kTitled51, "Simple Profile", 519, "aac", "LC", "44100", "mono",
       "My 50% \"film\": a\\b second"},
      {kTitled41, "Main", 0, "eac3", "", "48000", "5.1(side)", "Film"},
      {kRaw51, "", 69120, "", "", "", "", ""},
  };
  for (const auto& c : cases) {
    const StreamFacts f = ReadStreamFacts(c.report);
    EXPECT_EQ(f.video_profile, c.profile) << c.report;
    EXPECT_EQ(f.bitrate_kbs, c.kbs) << c.report;
    EXPECT_EQ(f.audio_codec, c.audio) << c.report;
    EXPECT_EQ(f.audio_profile, c.audio_profile) << c.report;
    EXPECT_EQ(f.sample_rate, c.rate) << c.report;
    EXPECT_EQ(f.channels, c.channels) << c.report;
    EXPECT_EQ(f.title, c.title) << c.report;
  }
}

TEST(HeaderLines, ShowTheFieldsTheReportGivesAndNoOthers) {
  const struct {
    const char* report;
    std::vector<std::string> lines;
  } cases[] = {
      {kDvdNoAudio51,
       {"d.mp4", "1.5 MB   0:01:10   816 kb/s   1024x576 (stored 720x576)",
        "video h264 (High)   25 fps"}},
      {kAvi51,
       {"d.mp4", "1.5 MB   0:01:10   654 kb/s   960x400",
        "video mpeg4 (Simple Profile)   23.98 fps   audio mp3   48000 Hz   "
        "stereo"}},
      {kTitled51,
       {"d.mp4   title: My 50% \"film\": a\\b second",
        "1.5 MB   0:01:10   519 kb/s   320x240",
        "video mpeg4 (Simple Profile)   25 fps   audio aac (LC)   44100 Hz   "
        "mono"}},
      {kTitled41,
       {"d.mp4   title: Film", "1.5 MB   0:01:10   1920x1080",
        "video h264 (Main)   23.98 fps   audio eac3   48000 Hz   5.1(side)"}},
      {"", {"d.mp4", "1.5 MB   0:01:10", ""}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HeaderLines("d.mp4", 1500000, 70, ReadStreamFacts(c.report)),
              c.lines)
        << c.report;
}

TEST(LookFilters, TheHeaderIsAsLargeAsTheTimesAndCutToTheSheet) {
  MovieLook movie;
  movie.look.header = true;
  movie.look.timestamps = true;
  movie.font = "f.ttf";
  movie.header = {std::string(300, 'W'), "short", ""};
  const TileSize tile{200, 112};
  const std::string filters = LookFilters(movie, tile, 2, 2, 0, "");
  // The times' size on the tiles, the header's too.
  const int size = 112 / 9;
  EXPECT_NE(filters.find(":fontsize=" + std::to_string(size) +
                         ":fontcolor=white:box"),
            std::string::npos);
  EXPECT_NE(filters.find("text=short:fontsize=" + std::to_string(size)),
            std::string::npos)
      << filters;
  // A line too long for the sheet is cut, with a mark; an empty one is not
  // drawn.
  EXPECT_EQ(filters.find(std::string(300, 'W')), std::string::npos);
  EXPECT_NE(filters.find("WWW\xE2\x80\xA6"), std::string::npos);
  EXPECT_EQ(filters.find("text=:"), std::string::npos);
  size_t drawn = 0;
  for (size_t at = filters.find("expansion=none"); at != std::string::npos;
       at = filters.find("expansion=none", at + 1))
    ++drawn;
  EXPECT_EQ(drawn, 2u);
}

TEST(HeaderWidth, NoCutLineIsWiderThanTheSheet) {
  for (const std::string& text :
       {std::string(300, 'W'), std::string(300, 'm'), std::string(300, 'i'),
        std::string("\xE6\x98\xA0\xE7\x94\xBB") + std::string(100, 'M')}) {
    for (int width : {100, 320, 1600}) {
      const std::string cut = CutToWidth(text, 20, width);
      EXPECT_LE(TextWidth(cut, 20), width) << text << " " << width;
      EXPECT_GT(cut.size(), 0u);
    }
  }
  EXPECT_EQ(CutToWidth("fits", 20, 1600), "fits");
}

}  // namespace
}  // namespace quelmo
