// The fast sheet's rules: what it reads of FFmpeg's texts, the frames it
// picks, the files and command lines it makes.
#include "job/fast_sheet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "job/ffmpeg_commands.h"
#include "job/ffmpeg_text.h"
#include "platform/command_line.h"

namespace quelmo {
namespace {

// ---------------------------------------------------------------- the probe

struct ProbeCase {
  const char* name;
  std::string report;
  std::string container;
  int video_streams;
  std::optional<int64_t> start_us;
  std::string fallback;  // empty: the probe allows the fast sheet
};

TEST(FastSheet, ReadsWhatTheProbeTells) {
  const std::string mp4 =
      "ffmpeg version 5.1.9 Copyright (c) 2000-2026 the FFmpeg developers\n"
      "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from '/m/a, from 'b'.mp4':\n"
      "  Metadata:\n"
      "    major_brand     : isom\n"
      "  Duration: 00:01:40.00, start: 0.000000, bitrate: 288 kb/s\n"
      "  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), "
      "yuv420p(progressive), 320x180, 25 fps, 25 tbr, 12800 tbn (default)\n"
      "  Stream #0:1[0x2](und): Audio: aac (LC), 44100 Hz, mono, fltp\n"
      "At least one output file must be specified\n";
  std::string crlf;
  for (char c : mp4)
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const std::vector<ProbeCase> cases = {
      {"mp4", mp4, "mov,mp4,m4a,3gp,3g2,mj2", 1, 0, ""},
      {"line ends of Windows", crlf, "mov,mp4,m4a,3gp,3g2,mj2", 1, 0, ""},
      {"negative start, Matroska",
       "Input #0, matroska,webm, from 'x.mkv':\n"
       "  Duration: 00:01:30.02, start: -0.021333, bitrate: 290 kb/s\n"
       "    Stream #0:0: Video: h264 (High), yuv420p, 320x180, 25 fps\n",
       "matroska,webm", 1, -21333, ""},
      {"start of many seconds, AVI",
       "Input #0, avi, from 'x.avi':\n"
       "  Duration: 00:01:30.00, start: 12345.678901, bitrate: 690 kb/s\n"
       "  Stream #0:0: Video: mpeg4 (Simple Profile) (FMP4 / 0x34504D46)\n",
       "avi", 1, 12345678901, ""},
      {"cover art counts as a video stream",
       "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'x.mp4':\n"
       "  Duration: 00:10:00.00, start: 0.000000, bitrate: 900 kb/s\n"
       "  Stream #0:0[0x1](und): Video: h264 (High), yuv420p, 1280x720\n"
       "  Stream #0:1[0x2](und): Audio: aac (LC), 48000 Hz, stereo\n"
       "  Stream #0:2[0x0]: Video: mjpeg (Baseline), yuvj420p, 600x600 "
       "(attached pic)\n",
       "mov,mp4,m4a,3gp,3g2,mj2", 2, 0, "2 video streams"},
      {"a raw stream has neither index nor start",
       "Input #0, h264, from 'raw_stream.h264':\n"
       "  Duration: N/A, bitrate: N/A\n"
       "  Stream #0:0: Video: h264 (High), yuv420p(progressive), 320x180\n",
       "h264", 1, std::nullopt, "container 'h264' is not sought by an index"},
      {"a program stream is sought by searching",
       "Input #0, mpeg, from 'mpeg2_bff.mpg':\n"
       "  Duration: 00:01:30.00, start: 0.540000, bitrate: 806 kb/s\n"
       "  Stream #0:0[0x1e0]: Video: mpeg2video (Main), yuv420p(tv, bottom "
       "first)\n"
       "    Side data:\n"
       "      cpb: bitrate max/min/avg: 0/0/0 buffer size: 229376\n",
       "mpeg", 1, 540000, "container 'mpeg' is not sought by an index"},
      {"no start time",
       "Input #0, matroska,webm, from 'x.mkv':\n"
       "  Duration: 00:01:30.02, bitrate: 290 kb/s\n"
       "  Stream #0:0: Video: vp9, yuv420p, 160x90\n",
       "matroska,webm", 1, std::nullopt, "no start time"},
      {"an audio file",
       "Input #0, matroska,webm, from 'x.mka':\n"
       "  Duration: 00:01:30.02, start: 0.000000, bitrate: 290 kb/s\n"
       "  Stream #0:0: Audio: opus, 48000 Hz\n",
       "matroska,webm", 0, 0, "0 video streams"},
      {"no report", "", "", 0, std::nullopt,
       "container '' is not sought by an index"},
      {"a stream line of another input, a start with five digits",
       "Input #0, avi, from 'x.avi':\n"
       "  Duration: 00:01:30.00, start: 0.54000, bitrate: 1 kb/s\n"
       "  Stream #1:0: Video: h264\n"
       " Stream #0:0: Video: h264\n",
       "avi", 0, std::nullopt, "0 video streams"},
      // A tag's key with line breaks: FFmpeg prints it as it stands. The
      // start comes from FFmpeg's own line, the last of the exact form, and
      // a report with more than one such line is not trusted.
      {"a forged duration line before FFmpeg's own",
       "Input #0, nut, from 'x.nut':\n"
       "  Metadata:\n"
       "    x\n"
       "  Duration: 00:00:30.00, start: 10.000000, bitrate: 1 kb/s\n"
       "    y: val\n"
       "  Duration: 00:01:39.96, start: 0.000000, bitrate: 281 kb/s\n"
       "  Stream #0:0: Video: h264 (Constrained Baseline), yuv420p\n",
       "nut", 1, 0, "container 'nut' is not sought by an index"},
      {"a forged duration line before FFmpeg's own, mp4",
       "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'f.mp4':\n"
       "  Metadata:\n"
       "    x\n"
       "  Duration: 00:00:30.00, start: 10.000000, bitrate: 1 kb/s\n"
       "    y: val\n"
       "  Duration: 00:01:40.00, start: 0.000000, bitrate: 281 kb/s\n"
       "  Stream #0:0[0x1](und): Video: h264 (Constrained Baseline)\n",
       "mov,mp4,m4a,3gp,3g2,mj2", 1, 0,
       "the probe report holds 2 duration lines"},
      {"a forged duration line in a stream's tags",
       "Input #0, matroska,webm, from 's.mkv':\n"
       "  Duration: 00:01:40.00, start: 0.000000, bitrate: 281 kb/s\n"
       "  Stream #0:0: Video: h264 (Constrained Baseline), yuv420p\n"
       "    Metadata:\n"
       "      x\n"
       "  Duration: 00:00:30.00, start: 10.000000, bitrate: 1 kb/s\n"
       "    y: val\n",
       "matroska,webm", 1, 10000000, "the probe report holds 2 duration lines"},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeFacts facts = ReadProbeFacts(c.report);
    EXPECT_EQ(facts.container, c.container);
    EXPECT_EQ(facts.video_streams, c.video_streams);
    EXPECT_EQ(facts.start_us, c.start_us);
    EXPECT_EQ(ProbeFallback(facts), c.fallback);
  }
  // The codec of the first video stream, FFmpeg's name of it.
  EXPECT_EQ(ReadProbeFacts(mp4).video_codec, "h264");
  EXPECT_EQ(ReadProbeFacts(crlf).video_codec, "h264");
  EXPECT_EQ(ReadProbeFacts(cases[6].report).video_codec, "mpeg2video");
  EXPECT_EQ(ReadProbeFacts(cases[8].report).video_codec, "");
}

// -------------------------------------------------------------- the listing

TEST(FastSheet, ReadsThePacketListing) {
  const std::string text =
      "#format: frame checksums\r\n"
      "#version: 2\r\n"
      "#hash: CRC32\r\n"
      "#extradata 0:       47, 0x8d8f12a4\r\n"
      "#software: Lavf59.27.100\r\n"
      "#tb 0: 1/12800\r\n"
      "#media_type 0: video\r\n"
      "#codec_id 0: h264\r\n"
      "#dimensions 0: 320x180\r\n"
      "#sar 0: 1/1\r\n"
      "0,      -1024,          0,      512,     6164, 0x3b0a7b3a, S=1,        "
      "8, 0x05a10089\r\n"
      "0,       -512,       2048,      512,      409, 0x4ed3b6cb, F=0x0\r\n"
      "0,          0,       1024,      512,      150, 0xf5ab4bd2, F=0x1\r\n"
      "0,        512, -9223372036854775808,      512,      150, 0xf5ab4bd2, "
      "F=0x2\r\n"
      "1,        512,        512,     1024,      150, 0xf5ab4bd2\r\n"
      "0,       1024,        512,      512,       99, 0x0bad0bad, F=0x0\n";
  PacketListing listing = ReadPacketListing(text);
  ASSERT_TRUE(listing.has_time_base);
  EXPECT_EQ(listing.num, 1);
  EXPECT_EQ(listing.den, 12800);
  EXPECT_EQ(listing.unreadable_lines, 0);
  ASSERT_EQ(listing.packets.size(), 5u);
  const ListedPacket want[] = {{0, -1024, true},
                               {2048, -512, false},
                               {1024, 0, true},
                               {INT64_MIN, 512, false},
                               {512, 1024, false}};
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(listing.packets[i].pts, want[i].pts);
    EXPECT_EQ(listing.packets[i].dts, want[i].dts);
    EXPECT_EQ(listing.packets[i].key, want[i].key);
  }
  // Stream 1: the IDR pictures of H.264 (see ListingCommand).
  ASSERT_EQ(listing.idr.size(), 1u);
  EXPECT_EQ(listing.idr[0].pts, 512);
  EXPECT_EQ(listing.idr[0].dts, 512);

  EXPECT_FALSE(
      ReadPacketListing("#tb 0: 1/0\n0, 0, 0, 1, 1, 0x0\n").has_time_base);
  EXPECT_FALSE(ReadPacketListing("#tb 0: 1/25 \n").has_time_base);
  EXPECT_EQ(ReadPacketListing("#tb 0: 1/25\n0, 0, x, 1, 1, 0x0\n0, 1\n")
                .unreadable_lines,
            2);

  // A listing cut short (the capture keeps only so much) ends in a line
  // cut anywhere, in a number too: "0, 25, 2" is not the packet at 2.
  PacketListing cut =
      ReadPacketListing("#tb 0: 1/25\n0, 0, 0, 1, 1, 0x0\n0, 25, 2");
  ASSERT_EQ(cut.packets.size(), 1u);
  EXPECT_EQ(cut.packets[0].pts, 0);
  EXPECT_EQ(cut.unreadable_lines, 0);
}

// ---------------------------------------------------------- picking frames

// A listing as FFmpeg prints it after "-ss begin": frames d ticks apart
// from o on, a key frame every gop frames (closed groups), with two
// B-frames between anchors when b_frames; the listing starts at the last
// key frame at or before the seek and its time stamps are shifted by it.
std::string MadeListing(int64_t d, int64_t num, int64_t den, int frames,
                        int gop, bool b_frames, int32_t begin, int64_t o,
                        int64_t start_us) {
  std::vector<int> order;
  for (int g = 0; g < frames; g += gop) {
    int end = std::min(g + gop, frames);
    order.push_back(g);
    int last = g;
    for (int a = g + 3; b_frames && a < end; a += 3) {
      order.insert(order.end(), {a, a - 2, a - 1});
      last = a;
    }
    for (int n = last + 1; n < end; ++n) order.push_back(n);
  }
  // av_rescale_q(start + begin, 1/1000000, num/den), halves away from 0.
  __extension__ __int128 a =
      static_cast<__int128>(start_us) + static_cast<__int128>(begin) * 1000000;
  __extension__ __int128 c = static_cast<__int128>(num) * 1000000;
  int64_t shift = static_cast<int64_t>(a < 0 ? -((-a * den + c / 2) / c)
                                             : (a * den + c / 2) / c);
  int key = 0;
  for (int n = 0; n < frames; n += gop)
    if (o + n * d <= shift) key = n;
  size_t first = 0;
  while (order[first] != key) ++first;
  std::string text =
      "#tb 0: " + std::to_string(num) + "/" + std::to_string(den) + "\n";
  for (size_t i = first; i < order.size(); ++i) {
    int n = order[i];
    char line[160];
    std::snprintf(
        line, sizeof line, "0, %10lld, %10lld, %8lld, %8d, 0x%08x%s\n",
        static_cast<long long>(o + (static_cast<int64_t>(i) - 2) * d - shift),
        static_cast<long long>(o + n * d - shift), static_cast<long long>(d),
        100 + n % 7, n, n % gop == 0 ? "" : ", F=0x0");
    text += line;
  }
  return text;
}

// The listing of H.264 with every key frame, or only the first, marked
// an IDR picture (the lines of stream 1).
std::string H264Listing(const std::string& listing, bool every_key) {
  std::string text = "#codec_id 0: h264\n" + listing;
  bool first = true;
  for (size_t at = 0; (at = listing.find("\n0,", at)) != std::string::npos;) {
    const size_t end = listing.find('\n', at + 1);
    const std::string line = listing.substr(at + 1, end - at - 1);
    at = end;
    if (line.find("F=") != std::string::npos || (!every_key && !first))
      continue;
    first = false;
    text += "1" + line.substr(1) + "\n";
  }
  return text;
}

struct PlanCase {
  const char* name;
  std::string listing;
  int64_t start_us;
  int32_t begin;
  int64_t tiles;
  std::vector<FastEntry> entries;  // when the plan holds
  std::vector<int64_t> picks;      // what the slot select then keeps
  std::string fallback;            // otherwise
  std::optional<int64_t> length_us = std::nullopt;  // the probe's length
};

TEST(FastSheet, PicksTheFramesTheSheetCommandTakes) {
  // The expected values come from the design's prototype, run on the same
  // listings; where a frame is a key frame (the 29.97-fps frames after the
  // first, the one at 70 s and the one at 23 s below), its entry seeks to
  // its very time (see SeeksToTheKeyFrameATileFallsOn).
  const std::vector<PlanCase> cases = {
      {"25 fps with B-frames, begin between key frames",
       MadeListing(512, 1, 12800, 2500, 250, true, 7, 0, 0),
       0,
       7,
       4,
       {{7000000, 89600},
        {26980039, 345600},
        {46980039, 601600},
        {66980039, 857600},
        {86980039, 1113600}},
       {0, 19200000, 32000000, 44800000, 57600000},
       ""},
      {"start time of 10 s",
       MadeListing(512, 1, 12800, 2500, 50, true, 5, 128000, 10000000),
       10000000,
       5,
       4,
       {{15000000, 192000},
        {34980039, 448000},
        {54980039, 704000},
        {74980039, 960000},
        {94980039, 1216000}},
       {0, 19200000, 32000000, 44800000, 57600000},
       ""},
      {"29.97 fps in 1/90000",
       MadeListing(3003, 1, 90000, 3000, 60, true, 12, 0, 0),
       0,
       12,
       3,
       {{12000000, 1081080},
        {32032000, 2882880},
        {52052000, 4684680},
        {72072000, 6486480}},
       {1080, 135000000, 225000000, 315000000},
       ""},
      {"the movie ends before the last tile",
       MadeListing(40, 1, 1000, 2000, 25, false, 50, 0, 0),
       0,
       50,
       4,
       {{50000000, 50000}, {70000000, 70000}},
       {0, 1500000},
       "",
       80000000},
      // Fewer frames than tiles in the listing: the movie ends first only
      // when the listing reaches its end; a sparse or broken time line may
      // hold more frames after the listed seconds.
      {"the listing does not reach the end of the movie",
       MadeListing(40, 1, 1000, 2000, 25, false, 50, 0, 0),
       0,
       50,
       4,
       {},
       {},
       "the listing does not reach the end of the movie",
       180000001},
      {"the movie ends first, its length unknown",
       MadeListing(40, 1, 1000, 2000, 25, false, 50, 0, 0),
       0,
       50,
       4,
       {},
       {},
       "the listing does not reach the end of the movie"},
      {"one frame every 15 s, the listing holds 10 of 13",
       MadeListing(15000, 1, 1000, 20, 1, false, 5, 0, 0),
       0,
       5,
       12,
       {},
       {},
       "the listing does not reach the end of the movie",
       600000000},
      // Frames exactly 20 s apart: the doubles of select take the frame
      // after the third one exact arithmetic would take.
      {"select's double rounding decides",
       MadeListing(512, 1, 12800, 3000, 25, false, 3, 0, -39926),
       -39926,
       3,
       3,
       {{2960074, 38400},
        {23000000, 294400},
        {43020039, 550912},
        {63020039, 806912}},
       {511, 19200000, 32000000, 44800000},
       ""},
      // FFmpeg's time bases are fractions of 32-bit numbers: a listing
      // with larger ones is not FFmpeg's, and would take the time
      // arithmetic past 128 bits.
      {"a time base beyond 32 bits",
       MadeListing(3600000000, 1, 90000000000, 3000, 25, false, 3, 0, 0),
       0,
       3,
       3,
       {},
       {},
       "a time base beyond 32 bits"},
      {"a time base beyond 32 bits, far time stamps",
       "#tb 0: 1099511627776/3\n0, 0, 0, 1, 1, 0x0\n"
       "0, 1, 4611686018427387904, 1, 1, 0x0\n",
       0,
       3,
       1,
       {},
       {},
       "a time base beyond 32 bits"},
      // A CRA key frame with a leading picture after the landing one.
      {"HEVC's open groups",
       "#tb 0: 1/1000\n#codec_id 0: hevc\n0, 0, 0, 40, 9, 0x0\n"
       "0, 40, 40, 40, 9, 0x0, F=0x0\n0, 80, 25000, 40, 9, 0x0\n"
       "0, 120, 24960, 40, 9, 0x0, F=0x0\n0, 160, 25040, 40, 9, 0x0, F=0x0\n",
       0,
       0,
       1,
       {},
       {},
       "HEVC key frames with leading pictures (open groups)"},
      {"no time base",
       "0, 0, 0, 1, 1, 0x0\n",
       0,
       0,
       1,
       {},
       {},
       "no packet listing"},
      {"no packets", "#tb 0: 1/1000\n", 0, 0, 1, {}, {}, "no packet listing"},
      {"unreadable",
       "#tb 0: 1/1000\n0, 0, 0x1, 1, 1, 0x0\n",
       0,
       0,
       1,
       {},
       {},
       "the packet listing cannot be read"},
      {"AVI with B-frames has no presentation time stamps",
       "#tb 0: 1/25\n0, 0, 0, 1, 9, 0x0\n"
       "0, 1, -9223372036854775808, 1, 9, 0x0, F=0x0\n",
       0,
       0,
       1,
       {},
       {},
       "packets without presentation time stamps"},
      {"not at a key frame",
       "#tb 0: 1/25\n0, 0, 0, 1, 9, 0x0, F=0x0\n",
       0,
       0,
       1,
       {},
       {},
       "the listing does not start at a key frame"},
      {"repeated time stamps",
       "#tb 0: 1/25\n0, -2, -2, 1, 9, 0x0\n0, -1, 0, 1, 9, 0x0, F=0x0\n"
       "0, 0, 0, 1, 9, 0x0, F=0x0\n",
       0,
       0,
       1,
       {},
       {},
       "repeated time stamps"},
      {"all before the begin",
       "#tb 0: 1/25\n0, -9, -9, 1, 9, 0x0\n",
       0,
       0,
       1,
       {},
       {},
       "no frame at or after the begin"},
      // Key frame at 21 s decoded before the picture at 20 s, which refers
      // to frames before that key frame.
      {"a leading picture",
       "#tb 0: 1/1000\n0, 0, 0, 1000, 9, 0x0\n"
       "0, 1000, 10000, 1000, 9, 0x0, F=0x0\n"
       "0, 2000, 21000, 1000, 9, 0x0\n"
       "0, 3000, 20000, 1000, 9, 0x0, F=0x0\n",
       0,
       0,
       1,
       {},
       {},
       "a sheet frame is a leading picture"},
      // Listed up to 129 s of the 130 asked for with frames missing: the
      // listing was cut, not the movie.
      {"the listing ends early",
       "#tb 0: 1/1000\n0, 0, 0, 1000, 9, 0x0\n"
       "0, 1000, 129000, 1000, 9, 0x0, F=0x0\n",
       0,
       0,
       4,
       {},
       {},
       "the listing ends too early"},
      // H.264's key frames are recovery points too (x264's intra refresh):
      // a splice is exact only at IDR pictures.
      {"H.264, every key frame an IDR picture",
       H264Listing(MadeListing(512, 1, 12800, 2500, 250, true, 7, 0, 0), true),
       0,
       7,
       4,
       {{7000000, 89600},
        {26980039, 345600},
        {46980039, 601600},
        {66980039, 857600},
        {86980039, 1113600}},
       {0, 19200000, 32000000, 44800000, 57600000},
       ""},
      {"H.264, only the first key frame an IDR picture",
       H264Listing(MadeListing(512, 1, 12800, 2500, 250, true, 7, 0, 0), false),
       0,
       7,
       4,
       {},
       {},
       "an H.264 key frame that is no IDR picture"},
      {"H.264, no IDR picture listed",
       "#codec_id 0: h264\n" +
           MadeListing(512, 1, 12800, 2500, 250, true, 7, 0, 0),
       0,
       7,
       4,
       {},
       {},
       "an H.264 key frame that is no IDR picture"},
      {"frames closer than a microsecond",
       "#tb 0: 1/90000000\n0, 0, 45000001, 1, 9, 0x0\n"
       "0, 1, 1845000000, 1, 9, 0x0, F=0x0\n"
       "0, 2, 1845000002, 1, 9, 0x0, F=0x0\n",
       0,
       0,
       1,
       {},
       {},
       "frames closer than a microsecond"},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    FastPlan plan = PlanFastSheet(ReadPacketListing(c.listing), c.start_us,
                                  c.begin, c.tiles, c.length_us);
    EXPECT_EQ(plan.fallback, c.fallback);
    ASSERT_EQ(plan.entries.size(), c.entries.size());
    for (size_t k = 0; k < c.entries.size(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(plan.entries[k].inpoint_us, c.entries[k].inpoint_us);
      EXPECT_EQ(plan.entries[k].pts, c.entries[k].pts);
    }
    if (!c.entries.empty()) {
      EXPECT_TRUE(PicksMatchPlan(c.picks, plan, c.tiles));
    }
  }
}

// Where a tile's frame is itself the key frame it is decoded from, its entry
// seeks to that key frame's very time: the demuxer lands on it (a seek goes
// to the last key frame at or before its time) and decodes nothing of the
// group before. A seek just before the frame would land a whole group
// early. Other frames keep the seek just before them, which lands on their
// key frame already; so does a key frame no microsecond reaches exactly
// (a time base finer than a microsecond: FFmpeg reads the in-point in
// microseconds).
TEST(FastSheet, SeeksToTheKeyFrameATileFallsOn) {
  const std::vector<PlanCase> cases = {
      {"MP4, 25 fps in 1/12800 with B-frames, a key frame every 10 s",
       MadeListing(512, 1, 12800, 6000, 250, true, 120, 0, 0),
       0,
       120,
       4,
       {{120000000, 1536000},
        {140000000, 1792000},
        {160000000, 2048000},
        {180000000, 2304000},
        {200000000, 2560000}},
       {0, 19200000, 32000000, 44800000, 57600000},
       ""},
      {"Matroska, 25 fps in 1/1000 with B-frames, a key frame every 10 s",
       MadeListing(40, 1, 1000, 6000, 250, true, 120, 0, 0),
       0,
       120,
       4,
       {{120000000, 120000},
        {140000000, 140000},
        {160000000, 160000},
        {180000000, 180000},
        {200000000, 200000}},
       {0, 1500000, 2500000, 3500000, 4500000},
       ""},
      // 20 s are 599.4 frames: select takes every 600th frame, 20.02 s on.
      {"29.97 fps in 1/30000, a key frame every 600 frames",
       MadeListing(1001, 1, 30000, 3000, 600, true, 0, 0, 0),
       0,
       0,
       3,
       {{0, 0}, {20020000, 600600}, {40040000, 1201200}, {60060000, 1801800}},
       {0, 45000000, 75000000, 105000000},
       ""},
      {"a start time of 10 s, key frames on the movie's own clock",
       MadeListing(512, 1, 12800, 6000, 250, true, 120, 128000, 10000000),
       10000000,
       120,
       4,
       {{130000000, 1664000},
        {150000000, 1920000},
        {170000000, 2176000},
        {190000000, 2432000},
        {210000000, 2688000}},
       {0, 19200000, 32000000, 44800000, 57600000},
       ""},
      {"a key frame every 40 s: every other tile falls on one",
       MadeListing(512, 1, 12800, 6000, 1000, true, 120, 0, 0),
       0,
       120,
       4,
       {{120000000, 1536000},
        {139980039, 1792000},
        {160000000, 2048000},
        {179980039, 2304000},
        {200000000, 2560000}},
       {0, 19200000, 32000000, 44800000, 57600000},
       ""},
      // Frames 1 s and a third of a microsecond apart: the key frame at 180 s
      // lies on a whole microsecond, those at 140, 160 and 200 s do not.
      {"a time base finer than a microsecond",
       MadeListing(3000001, 1, 3000000, 300, 10, false, 120, 0, 0),
       0,
       120,
       4,
       {{120000000, 360000120},
        {139500046, 420000140},
        {159500053, 480000160},
        {180000060, 540000180},
        {199500066, 600000200}},
       {120, 4500000000, 7500000000, 10500000000, 13500000000},
       ""},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    FastPlan plan = PlanFastSheet(ReadPacketListing(c.listing), c.start_us,
                                  c.begin, c.tiles, c.length_us);
    EXPECT_EQ(plan.fallback, c.fallback);
    ASSERT_EQ(plan.entries.size(), c.entries.size());
    for (size_t k = 0; k < c.entries.size(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(plan.entries[k].inpoint_us, c.entries[k].inpoint_us);
      EXPECT_EQ(plan.entries[k].pts, c.entries[k].pts);
    }
    EXPECT_TRUE(PicksMatchPlan(c.picks, plan, c.tiles));
  }
}

// ------------------------------------------------------- what a plan makes

FastPlan FiveFramePlan() {
  return PlanFastSheet(
      ReadPacketListing(MadeListing(512, 1, 12800, 2500, 250, true, 7, 0, 0)),
      0, 7, 4, std::nullopt);
}

TEST(FastSheet, WritesTheConcatList) {
  FastPlan plan = FiveFramePlan();
  ASSERT_EQ(plan.fallback, "");
  EXPECT_EQ(SlotTicks(plan), 12800000);
  EXPECT_EQ(MiddleTicks(plan), 6400000);
  const std::string entry =
      "file 'file:/m/a?b#c%41/it'\\''s, a film.mp4'\n"
      "file_packet_metadata quelmo=1\n";
  EXPECT_EQ(ConcatListText("/m/a?b#c%41/it's, a film.mp4", plan),
            "ffconcat version 1.0\n" + entry +
                "inpoint 7.000000\n"
                "outpoint 7.000001\n"
                "duration 1499.980039\n" +
                entry +
                "inpoint 26.980039\n"
                "outpoint 27.000001\n"
                "duration 1000.000000\n" +
                entry +
                "inpoint 46.980039\n"
                "outpoint 47.000001\n"
                "duration 1000.000000\n" +
                entry +
                "inpoint 66.980039\n"
                "outpoint 67.000001\n"
                "duration 1000.000000\n" +
                entry +
                "inpoint 86.980039\n"
                "outpoint 87.000001\n");
  EXPECT_EQ(NameFallback("/m/it's, a film.mp4"), "");
  EXPECT_EQ(NameFallback("/m/two\nlines.mp4"),
            "the movie's path holds a line break");
  EXPECT_EQ(NameFallback("/m/two\rlines/a.mp4"),
            "the movie's path holds a line break");
}

TEST(FastSheet, BuildsTheListingAndTheSheetRun) {
  FastPlan plan = FiveFramePlan();
  const TileSize tile = TileSizeOf(1270, 2, 2);
  if constexpr (kWindows) {
    EXPECT_EQ(ListingCommand("C:\\q m\\ffmpeg.exe", 7, "D:\\F\\a b.mp4", 4),
              "\"C:\\q m\\ffmpeg.exe\" -v error -ss 7 -i \"D:\\F\\a b.mp4\" "
              "-map 0:v:0 -c copy -t 130 -f framecrc -");
    EXPECT_EQ(
        FastSheetCommand("C:\\q m\\ffmpeg.exe", "D:\\F\\a b_s.jpg.ffconcat",
                         "D:\\F\\it's [1], x;y_s.jpg.picks", plan, tile, 2, 2,
                         "D:\\F\\50%_s.jpg"),
        "\"C:\\q m\\ffmpeg.exe\" -copyts -f concat -safe 0 -i "
        "\"D:/F/a b_s.jpg.ffconcat\" -vf \"select=if(gte(pts\\,ld(0))\\,"
        "st(0\\,(floor(pts/12800000)+1)*12800000+6400000)),"
        "metadata=mode=add:key=quelmo:value=1,metadata=mode=print:file="
        "D\\\\\\:/F/it\\\\\\'s \\\\\\[1\\\\\\]\\\\\\, x\\\\\\;y_s.jpg.picks,"
        "yadif=0:-1:0,scale=635:360,setsar=1:1,tile=2x2\" -vframes 1 "
        "-vsync 0 -an -update 1 \"D:\\F\\50%_s.jpg\"");
  } else {
    EXPECT_EQ(ListingCommand("/q m/ffmpeg", 7, "/f/a b.mp4", 4),
              "\"/q m/ffmpeg\" -v error -ss 7 -i \"/f/a b.mp4\" -map 0:v:0 "
              "-c copy -t 130 -f framecrc -");
    EXPECT_EQ(
        FastSheetCommand("/q m/ffmpeg", "/f/a b_s.jpg.ffconcat",
                         "/f/it's [1]: x;y\\z_s.jpg.picks", plan, tile, 2, 2,
                         "/f/50%_s.jpg"),
        "\"/q m/ffmpeg\" -copyts -f concat -safe 0 -i "
        "\"/f/a b_s.jpg.ffconcat\" -vf \"select=if(gte(pts\\,ld(0))\\,"
        "st(0\\,(floor(pts/12800000)+1)*12800000+6400000)),"
        "metadata=mode=add:key=quelmo:value=1,metadata=mode=print:file="
        "/f/it\\\\\\'s \\\\\\[1\\\\\\]\\\\\\: x\\\\\\;y\\\\\\\\z_s.jpg.picks,"
        "yadif=0:-1:0,scale=635:360,setsar=1:1,tile=2x2\" -vframes 1 "
        "-vsync 0 -an -update 1 \"/f/50%_s.jpg\"");
  }
  // For H.264 a second copy of the stream keeps only the IDR pictures.
  EXPECT_EQ(ListingCommand("/q m/ffmpeg", 7, "/f/a b.mp4", 4,
                           kSecondsBetweenFrames, "h264"),
            "\"/q m/ffmpeg\" -v error -ss 7 -i \"/f/a b.mp4\""
            " -map 0:v:0 -map 0:v:0 -c copy -bsf:v:1 "
            "filter_units=pass_types=5 -t 130 -f framecrc -");
  EXPECT_EQ(ListingCommand("/q m/ffmpeg", 7, "/f/a.mp4", 4,
                           kSecondsBetweenFrames, "hevc"),
            ListingCommand("/q m/ffmpeg", 7, "/f/a.mp4", 4));
  // The listing covers 20 s for every frame taken and 30 s more.
  EXPECT_EQ(ListingSeconds(1), 70);
  EXPECT_EQ(ListingSeconds(100), 2050);
}

// The listing gives the movie's path by the rule of the probe and the sheet
// command: a relative one that starts with "-" is no option to FFmpeg.
TEST(FastSheet, TheListingTakesARelativePathThatStartsWithADashAsAPath) {
  const std::string dot = std::string(".") + kPathSeparator;
  for (const std::string& path : {std::string("-y.mkv"), std::string("-")}) {
    SCOPED_TRACE(path);
    std::vector<std::string> arguments =
        SplitCommandLine(ListingCommand("/opt/ffmpeg", 7, path, 4));
    ASSERT_GE(arguments.size(), 7u);
    EXPECT_EQ(arguments[5], "-i");
    EXPECT_EQ(arguments[6], dot + path);
  }
  EXPECT_EQ(SplitCommandLine(ListingCommand("/opt/ffmpeg", 7, "a-y.mkv", 4))[6],
            "a-y.mkv");
}

TEST(FastSheet, ChecksThePicksOfTheSheetRun) {
  const std::string print =
      "frame:0    pts:0       pts_time:0\r\n"
      "quelmo=1\r\n"
      "frame:1    pts:19200000 pts_time:1500\n"
      "quelmo=1\n"
      "frame:2    pts:32000000 pts_time:2500\n"
      "quelmo=1\n"
      "frame:3    pts:-5      pts_time:-0.0004\n"
      "frame:4    pts:NOPTS   pts_time:NOPTS\n";
  EXPECT_EQ(ReadPickedPts(print),
            (std::vector<int64_t>{0, 19200000, 32000000, -5, INT64_MIN}));
  EXPECT_EQ(ReadPickedPts(""), std::vector<int64_t>{});

  FastPlan plan = FiveFramePlan();  // 4 tiles and the one yadif needs
  const std::vector<int64_t> all = {0, 19200000, 32000000, 44800000, 57600000};
  struct {
    const char* name;
    std::vector<int64_t> picked;
    bool match;
  } cases[] = {
      {"all of them", all, true},
      {"the tiles only (the run may stop before the last)",
       {0, 19200000, 32000000, 44800000},
       true},
      {"more than planned",
       {0, 19200000, 32000000, 44800000, 57600000, 7},
       true},
      {"one tile short", {0, 19200000, 32000000}, false},
      {"a frame too early", {0, 19199999, 32000000, 44800000, 57600000}, false},
      {"out of order", {0, 32000000, 19200000, 44800000, 57600000}, false},
      {"an extra frame between", {0, 5, 19200000, 32000000, 44800000}, false},
      {"nothing", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PicksMatchPlan(c.picked, plan, 4), c.match);
  }
  // When the movie ends first, the plan is shorter than the tiles.
  FastPlan short_plan = PlanFastSheet(
      ReadPacketListing(MadeListing(40, 1, 1000, 2000, 25, false, 50, 0, 0)), 0,
      50, 4, 80000000);
  EXPECT_TRUE(PicksMatchPlan({0, 1500000}, short_plan, 4));
  EXPECT_FALSE(PicksMatchPlan({0}, short_plan, 4));
}

}  // namespace
}  // namespace quelmo
