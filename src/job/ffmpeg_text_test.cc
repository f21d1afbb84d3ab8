// What is read of FFmpeg's report (ffmpeg_text.h): the stream facts and the
// probe's facts come from FFmpeg's own lines, whatever a movie's tags hold.
#include "job/ffmpeg_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job/fast_sheet.h"

namespace quelmo {
namespace {

// Reports of Debian's FFmpeg 5.1 and of the Windows tests' 4.1 (streams
// four blanks in), real and with hostile tags: a tag's value is printed
// behind its key (its line breaks behind a ": " of their own), so the facts
// come from FFmpeg's own stream lines alone.
TEST(ReadStreamFacts, ReadsFFmpegsOwnStreamLinesNeverATagsValue) {
  // Without blanks in front this is no stream line to AsStreamLine, which wants two or four, so
  // each case decides how it is indented. Codec, size, aspect and rate differ from those of the
  // real lines, so a leak shows; 12345 still fits the five digits the size pattern takes. The
  // pixel format is the same as h264's and can't tell the two apart.
  const std::string fake =
      "Stream #0:0: Video: fakecodec, yuv420p, 12345x67 [SAR 1:1 DAR 1:20], "
      "999 fps";
  // The configuration line must stay without --enable-libzimg: the case with that word in a title
  // expects has_zscale to be false.
  const std::string banner =
      "ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg "
      "developers\n"
      "  configuration: --prefix=/usr --enable-gpl --enable-libx264\n";
  const std::string mkv = "Input #0, matroska,webm, from 't.mkv':\n";
  // This has to match IsDurationLine to the last character, six digits of the start included. Were
  // it not recognised, stream lines among the container's tags would count as well, because
  // StreamLinesOf drops them when it meets a duration line.
  const std::string duration =
      "  Duration: 00:01:10.00, start: 0.000000, bitrate: 63 kb/s\n";
  // Two blanks in front, as FFmpeg 5 prints it; the 4.1 case spells out its own line with four.
  // The brackets after yuv420p check that the pixel format is cut before them.
  const std::string h264 =
      "  Stream #0:0: Video: h264 (Constrained Baseline), "
      "yuv420p(progressive), 320x180 [SAR 1:1 DAR 16:9], 1 fps, 1 tbr, 1k "
      "tbn\n";
  // One report and what both readers must make of it; 0 and "" stand for a fact the report doesn't
  // show.
  struct Case {
    const char* name;
    std::string report;
    int width, height;
    // Both stay 0 when the line has no "[SAR ... DAR ...]", even with a known size, as in the HLG
    // case.
    int64_t dar_num, dar_den;
    const char* fps;
    // Also gives the expected number of video streams: "" means none, any name means one. It must
    // not be null, since its first character is read.
    const char* video;
    const char* audio;
    // Compared with the probe's facts, not with the stream facts.
    const char* pixel_format;
    bool hdr, zscale;
  };
  // The tag cases differ in where the fake line lands. Behind a title's ": " it starts too far in
  // to be a stream line. In a broken key before the duration line it has the right form, but is
  // dropped when that line comes. After a forged duration line it is kept until the real one
  // clears it.
  const std::vector<Case> cases = {
      {"a title holding a stream line",
       banner + mkv + "  Metadata:\n    title           : " + fake +
           "\n    ENCODER         : Lavf59.27.100\n" + duration + h264 +
           "    Metadata:\n      DURATION        : 00:01:10.000000000\n",
       320, 180, 16, 9, "1", "h264", "", "yuv420p", false, false},
      {"a title holding a stream line behind a line break",
       banner + mkv + "  Metadata:\n    title           : x\n" +
           "                    : " + fake + "\n" + duration + h264,
       320, 180, 16, 9, "1", "h264", "", "yuv420p", false, false},
      {"a stream's title holding an HDR stream line, no video of its own",
       banner + mkv + duration +
           "  Stream #0:0: Audio: vorbis, 48000 Hz, stereo, fltp\n"
           "    Metadata:\n      title           : x\n"
           "                      :   Stream #0:1: Video: hevc, "
           "yuv420p10le(tv, bt2020nc/bt2020/smpte2084), 3840x2160, 60 fps\n",
       0, 0, 0, 0, "", "", "vorbis", "", false, false},
      {"HDR words and libzimg in tags only",
       banner + mkv +
           "  Metadata:\n    title           : smpte2084 arib-std-b67 "
           "--enable-libzimg\n" +
           duration +
           "  Stream #0:0: Video: h264 (High), yuv420p(tv, bt709, "
           "progressive), 320x180 [SAR 1:1 DAR 16:9], 1 fps, 1 tbr, 1k tbn\n"
           "    Metadata:\n      comment         : smpte2084\n",
       320, 180, 16, 9, "1", "h264", "", "yuv420p", false, false},
      {"a chapter's title holding a stream line, the movie's after it",
       banner + mkv + duration +
           "  Chapters:\n    Chapter #0:0: start 0.000000, end 2.000000\n"
           "      Metadata:\n        title           :   " +
           fake + "\n" + h264,
       320, 180, 16, 9, "1", "h264", "", "yuv420p", false, false},
      {"a key broken over lines before the duration line",
       banner + mkv + "  Metadata:\n    x\n  " + fake + ": v\n" + duration +
           h264,
       320, 180, 16, 9, "1", "h264", "", "yuv420p", false, false},
      {"a key broken over lines: a duration line and a stream line",
       banner + mkv + "  Metadata:\n    x\n" + duration + "  " + fake +
           "\n    y: v\n" + duration + h264,
       320, 180, 16, 9, "1", "h264", "", "yuv420p", false, false},
      {"FFmpeg 4.1, a title holding a stream line",
       "  configuration: --enable-gpl --enable-libzimg\n"
       "Input #0, matroska,webm, from 't.mkv':\n"
       "  Metadata:\n    title           : " +
           fake + "\n" + duration +
           "    Stream #0:0: Video: h264 (Constrained Baseline), yuv420p, "
           "320x180 [SAR 1:1 DAR 16:9], 1 fps, 1 tbr, 1k tbn, 2 tbc\n",
       320, 180, 16, 9, "1", "h264", "", "yuv420p", false, true},
      {"Debian, HDR10 AV1 in MP4 (hdr10-av1.mp4)",
       "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'hdr10-av1.mp4':\n"
       "  Metadata:\n    major_brand     : isom\n"
       "  Duration: 00:00:04.24, start: 0.000000, bitrate: 989 kb/s\n"
       "  Stream #0:0[0x1](eng): Video: av1 (Main) (av01 / 0x31307661), "
       "yuv420p10le(tv, bt2020nc/bt2020/smpte2084, progressive), 720x1280 "
       "[SAR 1:1 DAR 9:16], 853 kb/s, 29.97 fps, 29.97 tbr, 30k tbn "
       "(default)\n"
       "    Metadata:\n      handler_name    : VideoHandle\n"
       "  Stream #0:1[0x2](eng): Audio: aac (LC) (mp4a / 0x6134706D), 48000 "
       "Hz, stereo, fltp, 128 kb/s (default)\n",
       720, 1280, 9, 16, "29.97", "av1", "aac", "yuv420p10le", true, false},
      {"Debian, HLG after the audio (hlg10-color-test.mp4)",
       "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'hlg.mp4':\n"
       "  Duration: 00:00:00.30, start: 0.000000, bitrate: 9100 kb/s\n"
       "  Stream #0:0[0x1](eng): Audio: aac (LC) (mp4a / 0x6134706D), 48000 "
       "Hz, stereo, fltp, 185 kb/s (default)\n"
       "    Metadata:\n      creation_time   : 2024-02-09T20:23:48.000000Z\n"
       "  Stream #0:1[0x2](eng): Video: hevc (Main 10) (hvc1 / 0x31637668), "
       "yuv420p10le(tv, bt2020nc/bt2020/arib-std-b67), 1920x1080, 8834 kb/s, "
       "29.99 fps, 29.99 tbr, 90k tbn (default)\n",
       1920, 1080, 0, 0, "29.99", "hevc", "aac", "yuv420p10le", true, false},
      {"Debian, MPEG-TS with a program and side data (bbb_2500ms.ts)",
       "Input #0, mpegts, from 'bbb_2500ms.ts':\n"
       "  Duration: 00:00:02.51, start: 1.514089, bitrate: 6099 kb/s\n"
       "  Program 1 \n    Metadata:\n      service_name    : Service01\n"
       "  Stream #0:0[0x100]: Video: mpeg2video (Main) ([2][0][0][0] / "
       "0x0002), yuv420p(tv, progressive), 1920x1080 [SAR 1:1 DAR 16:9], 24 "
       "fps, 24 tbr, 90k tbn\n"
       "    Side data:\n"
       "      cpb: bitrate max/min/avg: 0/0/0 buffer size: 49152 vbv_delay: "
       "N/A\n"
       "  Stream #0:1[0x101]: Audio: mp2 ([3][0][0][0] / 0x0003), 44100 Hz, "
       "stereo, fltp, 384 kb/s\n",
       1920, 1080, 16, 9, "24", "mpeg2video", "mp2", "yuv420p", false, false},
      {"a stream line of another input",
       banner + mkv + duration + "Input #1, matroska,webm, from 'u.mkv':\n" +
           h264,
       0, 0, 0, 0, "", "", "", "", false, false},
  };
  for (const Case& c : cases) {
    // The checks are shared by all cases, so a failure needs the case's name to be traced.
    SCOPED_TRACE(c.name);
    const StreamFacts facts = ReadStreamFacts(c.report);
    EXPECT_EQ(facts.width, c.width);
    EXPECT_EQ(facts.height, c.height);
    EXPECT_EQ(facts.dar_num, c.dar_num);
    EXPECT_EQ(facts.dar_den, c.dar_den);
    // A std::string against a const char*, so the text is compared: "29.97" must come back as
    // printed, not rounded.
    EXPECT_EQ(facts.fps, c.fps);
    EXPECT_EQ(facts.video_codec, c.video);
    EXPECT_EQ(facts.audio_codec, c.audio);
    EXPECT_EQ(facts.hdr, c.hdr);
    EXPECT_EQ(facts.has_zscale, c.zscale);
    // Unlike ReadStreamFacts, this reader keeps the stream lines that follow the first duration
    // line, so the two can differ on the same report.
    const ProbeFacts probe = ReadProbeFacts(c.report);
    // A report with more than one duration line is not trusted for --fast.
    if (probe.duration_lines > 1) {
      // Reached by the case with a duration line inside a broken key, where duration_lines is 2.
      EXPECT_NE(ProbeFallback(probe), "");
      // The probe's stream facts are not compared here: it would report two video streams, with
      // fakecodec first.
      continue;
    }
    EXPECT_EQ(probe.video_codec, c.video);
    EXPECT_EQ(probe.pixel_format, c.pixel_format);
    // Looks at the first character, which is the ending zero for "". A new case with two video
    // streams would need a count of its own.
    EXPECT_EQ(probe.video_streams, *c.video ? 1 : 0);
  }
}

// The major version of FFmpeg's filter library, from the banner before
// the input (5.1's, 4.1's, none); never from a tag's value.
TEST(ReadProbeFacts, ReadsTheFilterLibrarysVersionFromTheBanner) {
  // The tag's 9 differs from each expected version, so reading it would fail the test. The line
  // begins with the key, not with "  libavfilter ", and it comes after the header, where the
  // search has ended.
  const std::string input =
      "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'a.mp4':\n"
      "  Metadata:\n    comment         : libavfilter     9. 1.100\n";
  struct Case {
    std::string report;
    // The number before the first point: "8. 44.100" gives 8, and 0 means no banner line was
    // found.
    int major;
  } cases[] = {
      {"ffmpeg version 5.1.9\n  libavutil      57. 28.100 / 57. 28.100\n"
       "  libavfilter     8. 44.100 /  8. 44.100\n" +
           input,
       8},
      {"ffmpeg version 4.1\n  libavfilter     7. 40.101 /  7. 40.101\n" + input,
       7},
      {input, 0},
  };
  // These cases have no names, so a failure prints the whole report instead.
  for (const Case& c : cases)
    EXPECT_EQ(ReadProbeFacts(c.report).libavfilter_major, c.major) << c.report;
}

}  // namespace
}  // namespace quelmo
