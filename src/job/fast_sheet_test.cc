// The fast sheet's rules: what it reads of FFmpeg's texts, and the files and
// command lines its plan makes (the frames it picks: fast_sheet_plan_test.cc).
#include "job/fast_sheet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "job/fast_parallel.h"
#include "job/ffmpeg_commands.h"
#include "job/ffmpeg_text.h"
#include "made_listing.h"
#include "platform/command_line.h"

namespace quelmo {
namespace {

// ---------------------------------------------------------------- the probe

struct ProbeCase {
  // Shown by SCOPED_TRACE when an expectation fails, since the cases share one loop and the same
  // expectation lines.
  const char* name;
  std::string report;
  // The text between "Input #0, " and the first ", from '". The mp4 case has a path that itself
  // contains ", from '", so a search for the last one would take part of the path into the
  // container.
  std::string container;
  // Counts the video lines of input 0 only, and by their indent: two and four leading spaces both
  // count, while " Stream #0:0" with one space and "Stream #1:0" do not. Attached pictures are
  // counted like any other video stream.
  int video_streams;
  // Microseconds; nullopt when the report gives no start or one without exactly six decimals.
  // "0.54000" has five and so gives nullopt rather than 540000.
  std::optional<int64_t> start_us;
  // Only one reason is reported, so the order of the checks shows here. The container comes first:
  // the raw h264 case also lacks a start, and the nut case also has two duration lines, yet both
  // name the container. The number of video streams comes before a missing start time.
  std::string fallback;  // empty: the probe allows the fast sheet
};

// Each report is parsed by ReadProbeFacts and the facts then judged by ProbeFallback. The facts
// are compared for refused reports too, so a case shows whether the reading or the judging
// changed.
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
  // Built from the mp4 report so that the two differ in nothing but line ends, and must give the
  // same facts.
  std::string crlf;
  for (char c : mp4)
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // The order matters: cases[6] and cases[8] are picked by index after the loop, so new cases
  // belong after those two or the indexes must move. Starts are exact to the microsecond, with
  // their sign: -0.021333 gives -21333, and 12345.678901 gives 12345678901, which needs more than
  // 32 bits.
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
    // Compares optionals, so a start of 0 and no start at all are different results.
    EXPECT_EQ(facts.start_us, c.start_us);
    EXPECT_EQ(ProbeFallback(facts), c.fallback);
  }
  // The codec of the first video stream, FFmpeg's name of it.
  EXPECT_EQ(ReadProbeFacts(mp4).video_codec, "h264");
  EXPECT_EQ(ReadProbeFacts(crlf).video_codec, "h264");
  // The program stream is refused for its container, but its codec is read all the same.
  EXPECT_EQ(ReadProbeFacts(cases[6].report).video_codec, "mpeg2video");
  // The audio file has a stream line but no video one, so the codec stays empty instead of
  // becoming "opus".
  EXPECT_EQ(ReadProbeFacts(cases[8].report).video_codec, "");
}

// -------------------------------------------------------------- the listing

TEST(FastSheet, ReadsThePacketListing) {
  // The fields of a packet line are stream, dts, pts, duration, size and checksum, with dts before
  // pts. The optional ones at the end vary on purpose: the first line has side data (S=1) and no
  // F= field, the others F=0x0, 0x1 and 0x2. The last line ends in a bare "\n", so both line ends
  // occur in one text.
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
  // One tick is 1/12800 s, so the 512 ticks between packets are 0.04 s, or 25 frames a second.
  EXPECT_EQ(listing.num, 1);
  EXPECT_EQ(listing.den, 12800);
  EXPECT_EQ(listing.unreadable_lines, 0);
  // Six packet lines were given; the one of stream 1 goes to listing.idr and must not be mixed in
  // with the pictures of stream 0.
  ASSERT_EQ(listing.packets.size(), 5u);
  // Written as pts, dts, key, the reverse of the text's order for the two times. A packet is a key
  // frame when it has no F= field or when F has bit 0x1 set, so F=0x2 is not one. The smallest
  // 64-bit number is FFmpeg's mark for a missing pts; it must be read as INT64_MIN, not counted as
  // an unreadable line.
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

  // A zero denominator would make every conversion to seconds a division by zero, so such a time
  // base counts as none.
  EXPECT_FALSE(
      ReadPacketListing("#tb 0: 1/0\n0, 0, 0, 1, 1, 0x0\n").has_time_base);
  // The line must match exactly: one trailing space is enough to leave the listing without a time
  // base.
  EXPECT_FALSE(ReadPacketListing("#tb 0: 1/25 \n").has_time_base);
  // Both bad lines end in a line break, so they are whole and are counted: one has "x" for its
  // pts, the other has too few fields.
  EXPECT_EQ(ReadPacketListing("#tb 0: 1/25\n0, 0, x, 1, 1, 0x0\n0, 1\n")
                .unreadable_lines,
            2);

  // A listing cut short (the capture keeps only so much) ends in a line
  // cut anywhere, in a number too: "0, 25, 2" is not the packet at 2.
  PacketListing cut =
      ReadPacketListing("#tb 0: 1/25\n0, 0, 0, 1, 1, 0x0\n0, 25, 2");
  ASSERT_EQ(cut.packets.size(), 1u);
  EXPECT_EQ(cut.packets[0].pts, 0);
  // The line cut off is dropped without being counted, so a capture that reached its limit still
  // leaves a usable listing.
  EXPECT_EQ(cut.unreadable_lines, 0);
}

// ------------------------------------------------------- what a plan makes

FastPlan FiveFramePlan() {
  // Seeks to 7 s and asks for 4 tiles. The plan has a fifth entry, and its frames lie at 7, 27,
  // 47, 67 and 87 s.
  return PlanFastSheet(
      ReadPacketListing(MadeListing(512, 1, 12800, 2500, 250, true, 7, 0, 0)),
      0, 7, 4, std::nullopt);
}

TEST(FastSheet, WritesTheConcatList) {
  FastPlan plan = FiveFramePlan();
  ASSERT_EQ(plan.fallback, "");
  // Each entry gets a slot of 1000 s in the joined timeline: 1000 * 12800 ticks. After the first,
  // frames are put in the middle of their slot, 500 s in, far from either border.
  EXPECT_EQ(SlotTicks(plan), 12800000);
  EXPECT_EQ(MiddleTicks(plan), 6400000);
  // A single quote cannot be escaped inside single quotes, so the name is closed, followed by an
  // escaped quote and opened again. With the "file:" prefix FFmpeg takes the rest as a plain file
  // name, so "?", "#" and "%41" stay as they are.
  const std::string entry =
      "file 'file:/m/a?b#c%41/it'\\''s, a film.mp4'\n"
      "file_packet_metadata quelmo=1\n";
  // The durations place each frame in its slot. The second entry starts at 1499.980039 and its
  // frame lies 27 - 26.980039 = 0.019961 s after its inpoint, so it comes out at 1500 s, the
  // middle of slot 1. The next starts 1000 s later and its frame comes out at 2500 s. An outpoint
  // is exclusive, hence the one microsecond past the frame. The last entry needs no duration
  // because nothing follows it.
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
  // The list is read line by line, so a name with a line break cannot be written in it, quoted or
  // not. A lone "\r" is refused as well.
  EXPECT_EQ(NameFallback("/m/two\nlines.mp4"),
            "the movie's path holds a line break");
  EXPECT_EQ(NameFallback("/m/two\rlines/a.mp4"),
            "the movie's path holds a line break");
}

// Each entry's frame carries the time the sheet command draws on it, and
// its mark the time into the concat list.
TEST(FastSheet, EachEntryCarriesTheTimeTheSheetCommandDraws) {
  const FastPlan plan = FiveFramePlan();
  ASSERT_EQ(plan.fallback, "");
  const std::vector<std::string> times = DrawnTimes(plan, 0, 7);
  EXPECT_EQ(times, (std::vector<std::string>{"0:00:07", "0:00:27", "0:00:47",
                                             "0:01:07", "0:01:27"}));
  // A movie that starts at 10 s: the time from its start.
  EXPECT_EQ(DrawnTimes(plan, 10000000, 7)[1], "0:00:17");
  const std::string list = ConcatListText("/m/a.mp4", plan, times);
  const std::string entry =
      "file 'file:/m/a.mp4'\n"
      "file_packet_metadata quelmo=1\n"
      "file_packet_metadata quelmo_time=";
  // 21 is the length of "ffconcat version 1.0" and its line break: the first entry follows the
  // header directly, with the time mark between the file line and the inpoint.
  EXPECT_EQ(list.find(entry + "0:00:07\ninpoint 7.000000\n"), 21u) << list;
  EXPECT_NE(list.find(entry + "0:01:27\ninpoint 86.980039\n"),
            std::string::npos)
      << list;
  // Without times the list is as it was.
  EXPECT_EQ(ConcatListText("/m/a.mp4", plan, {}),
            ConcatListText("/m/a.mp4", plan));
}

TEST(FastSheet, BuildsTheListingAndTheSheetRun) {
  FastPlan plan = FiveFramePlan();
  // Two columns share the sheet's width of 1270, which gives the 635 in the scale filter below.
  const TileSize tile = TileSizeOf(1270, 2, 2);
  if constexpr (kWindows) {
    EXPECT_EQ(ListingCommand("C:\\q m\\ffmpeg.exe", 7, "D:\\F\\a b.mp4", 4),
              "\"C:\\q m\\ffmpeg.exe\" -v error -ss 7 -i \"D:\\F\\a b.mp4\" "
              "-map 0:v:0 -c copy -t 130 -flush_packets 0 -f framecrc -");
    // The select expression keeps one frame a slot. Register 0 starts at 0, so the frame at pts 0
    // passes and stores (0+1)*12800000+6400000 = 19200000. The frame at that pts passes next and
    // stores 32000000. st() returns the stored value, which is not zero and so selects the frame;
    // an earlier frame gets 0 and is dropped. -copyts keeps the list's time stamps, on which this
    // rests.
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
              "-c copy -t 130 -flush_packets 0 -f framecrc -");
    // The picks path is unescaped twice, first by the filter graph and then by the filter's
    // options, so each special character is escaped for both. A quote or colon ends up behind
    // three backslashes, and a backslash becomes four. On Windows the path's own backslashes are
    // turned into slashes first.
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
  // A turned movie's frames are turned by the filters: the concat demuxer
  // of some FFmpeg builds (4.1) drops the display matrix it turns them by.
  struct Turn {
    int rotation;
    // Ends in a comma because it is put in front of the yadif filter as it stands.
    const char* filters;
  };
  for (const Turn& turn : std::vector<Turn>{{90, "transpose=cclock,"},
                                            {270, "transpose=clock,"},
                                            {180, "hflip,vflip,"}}) {
    // A copy, since the check after the loop needs the plan without a rotation.
    FastPlan turned = plan;
    turned.rotation = turn.rotation;
    const std::string command =
        FastSheetCommand("/f", "/l", "/p", turned, tile, 2, 2, "/s.jpg");
    // Without -noautorotate, a build that does keep the display matrix would turn the frames a
    // second time.
    EXPECT_NE(command.find(" -noautorotate -copyts -f concat"),
              std::string::npos);
    // The turn comes before the scale filter, so the tile's size applies to the upright picture.
    EXPECT_NE(command.find(std::string("file=/p,") + turn.filters + "yadif"),
              std::string::npos)
        << command;
    // The batch command builds its own filter chain and has to turn the frames in the same place.
    EXPECT_NE(
        FastBatchCommand("/f", 1, "/l", "/p", BatchPlan(turned, {0, 2, 0, 3}),
                         {0, 2, 0, 3}, tile, "/n")
            .find(std::string("file=/p,") + turn.filters + "yadif"),
        std::string::npos);
  }
  EXPECT_EQ(FastSheetCommand("/f", "/l", "/p", plan, tile, 2, 2, "/s.jpg")
                .find("autorotate"),
            std::string::npos);
  // For H.264 a second copy of the stream keeps only the IDR pictures.
  EXPECT_EQ(ListingCommand("/q m/ffmpeg", 7, "/f/a b.mp4", 4,
                           kSecondsBetweenFrames, "h264"),
            "\"/q m/ffmpeg\" -v error -ss 7 -i \"/f/a b.mp4\""
            " -map 0:v:0 -map 0:v:0 -c copy -bsf:v:1 "
            "filter_units=pass_types=5 -t 130 -flush_packets 0 -f framecrc -");
  // Other codecs get no second stream: the command is the same as without a codec.
  EXPECT_EQ(ListingCommand("/q m/ffmpeg", 7, "/f/a.mp4", 4,
                           kSecondsBetweenFrames, "hevc"),
            ListingCommand("/q m/ffmpeg", 7, "/f/a.mp4", 4));
  // The listing covers 20 s for every frame taken and 30 s more.
  EXPECT_EQ(ListingSeconds(1), 70);
  // One more frame than tiles is taken, so 100 tiles need 20 * 101 + 30 = 2050 s, and the 4 tiles
  // above 20 * 5 + 30 = 130 s.
  EXPECT_EQ(ListingSeconds(100), 2050);
}

// Where FFmpeg's noise filter takes an expression (FFmpeg 5 on), the IDR
// copy of H.264 drops every packet but the key frames first: the IDR
// filter then parses those alone, and only a key frame is asked whether it
// is one.
TEST(FastSheet, TheListingsIdrFilterParsesKeyFramesAlone) {
  EXPECT_EQ(ListingCommand("/q m/ffmpeg", 7, "/f/a b.mp4", 4,
                           kSecondsBetweenFrames, "h264", true),
            "\"/q m/ffmpeg\" -v error -ss 7 -i \"/f/a b.mp4\""
            " -map 0:v:0 -map 0:v:0 -c copy -bsf:v:1 "
            "noise=drop=not(key),filter_units=pass_types=5 -t 130 "
            "-flush_packets 0 -f framecrc -");
  // The flag for the noise filter changes nothing when there is no IDR copy to filter.
  EXPECT_EQ(ListingCommand("/q m/ffmpeg", 7, "/f/a.mp4", 4,
                           kSecondsBetweenFrames, "hevc", true),
            ListingCommand("/q m/ffmpeg", 7, "/f/a.mp4", 4));
}

// The listing gives the movie's path by the rule of the probe and the sheet
// command: a relative one that starts with "-" is no option to FFmpeg.
TEST(FastSheet, TheListingTakesARelativePathThatStartsWithADashAsAPath) {
  const std::string dot = std::string(".") + kPathSeparator;
  // A lone "-" is the harder case: as an input FFmpeg takes it for standard input, not for a file
  // of that name.
  for (const std::string& path : {std::string("-y.mkv"), std::string("-")}) {
    SCOPED_TRACE(path);
    std::vector<std::string> arguments =
        SplitCommandLine(ListingCommand("/opt/ffmpeg", 7, path, 4));
    // Guards the indexes below. The path is argument 6, after the program, -v error, -ss 7 and -i.
    ASSERT_GE(arguments.size(), 7u);
    EXPECT_EQ(arguments[5], "-i");
    EXPECT_EQ(arguments[6], dot + path);
  }
  // A dash further into the name is harmless, so the path is passed on unchanged.
  EXPECT_EQ(SplitCommandLine(ListingCommand("/opt/ffmpeg", 7, "a-y.mkv", 4))[6],
            "a-y.mkv");
}

TEST(FastSheet, ChecksThePicksOfTheSheetRun) {
  // Holds both kinds of line end, and frames with and without a mark line after them: the pts
  // comes from the "frame:" line alone.
  const std::string print =
      "frame:0    pts:0       pts_time:0\r\n"
      "quelmo=1\r\n"
      "frame:1    pts:19200000 pts_time:1500\n"
      "quelmo=1\n"
      "frame:2    pts:32000000 pts_time:2500\n"
      "quelmo=1\n"
      "frame:3    pts:-5      pts_time:-0.0004\n"
      "frame:4    pts:NOPTS   pts_time:NOPTS\n";
  // NOPTS becomes INT64_MIN, the same value a missing pts has in the packet listing. The frame
  // keeps its place, so the comparison with the plan does not shift.
  EXPECT_EQ(ReadPickedPts(print),
            (std::vector<int64_t>{0, 19200000, 32000000, -5, INT64_MIN}));
  EXPECT_EQ(ReadPickedPts(""), std::vector<int64_t>{});

  FastPlan plan = FiveFramePlan();  // 4 tiles and the one yadif needs
  // The pts each planned frame has in the joined timeline: 0 for the first, then k * 12800000 +
  // 6400000 for slot k, so 19200000 for slot 1 and 57600000 for slot 4.
  const std::vector<int64_t> all = {0, 19200000, 32000000, 44800000, 57600000};
  struct {
    const char* name;
    std::vector<int64_t> picked;
    // The picks must begin with the planned frames of the tiles, in order and exact to the tick.
    // What follows the tiles does not count against a run, so the stray 7 at the end passes, while
    // a stray 5 in second place pushes the others out of theirs.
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
  // With steps of 20 s from 50 s and the end at 80 s, frames are left for about 50 and 70 s only.
  // At 1000 ticks a second a slot is 1000000 ticks, so the second frame lies at 1000000 + 500000.
  EXPECT_TRUE(PicksMatchPlan({0, 1500000}, short_plan, 4));
  // Fewer tiles than asked for are accepted only as far as the plan itself is short; a planned
  // frame that was not picked still fails.
  EXPECT_FALSE(PicksMatchPlan({0}, short_plan, 4));
}

}  // namespace
}  // namespace quelmo
