// What FFmpeg prints, read: the probe report (its duration line, the
// movie's facts, its streams; job/ffmpeg_text.cc), the packet listing and
// the prints of the frames a sheet run kept (job/ffmpeg_prints.cc). Pure
// rules, no platform in them.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelmo {

// A time stamp a print does not show.
constexpr int64_t kNoTimeStamp = std::numeric_limits<int64_t>::min();

// FFmpeg's own duration line of the input in a probe report: of the lines
// after the first "Input #0, " line, the last one whose whole text has the
// form FFmpeg prints, "  Duration: <h>:<mm>:<ss>.<hh>|N/A[, start:
// [-]<s>.<uuuuuu>], bitrate: <n> kb/s|N/A". FFmpeg prints the container's
// tags before it and the streams' after it; a tag's key is printed as it
// stands, so a key with line breaks can add lines of that form, among the
// container's tags before the real one, or among a stream's after it.
struct DurationLine {
  size_t marker = std::string::npos;  // where its "Duration: " begins
  size_t end = std::string::npos;     // where the line ends (before "\r\n")
  int lines = 0;                      // lines of that form after the header
};
DurationLine FindDurationLine(const std::string& report);

// At most 8 characters after the "Duration: " of FFmpeg's duration line
// (FindDurationLine); in a report without one, after the "Duration: " that
// begins, after its blanks, the first line that has one (from the 10th
// character when there is none); characters are UTF-8 letters.
std::string DurationWindow(const std::string& report);

// What the length probe's report tells about the movie. Its streams are
// read from FFmpeg's own stream lines of input 0 alone, where its layout
// puts them: after the input's duration line, two blanks in front (four
// before FFmpeg 5), "Stream #0:<n>[0x<id>](<language>): <kind>: "; never
// from a tag's value, which FFmpeg prints behind its key.
struct ProbeFacts {
  std::string container;     // FFmpeg's name of the input format; empty: none
  int video_streams = 0;     // stream lines of input 0 that say "Video: "
  std::string video_codec;   // the first of them: FFmpeg's name of its codec
  std::string pixel_format;  // and its pixel format ("yuv420p"); empty: none
  std::optional<int64_t> start_us;   // "start:" of the duration line, in µs
  std::optional<int64_t> length_us;  // the duration line's length, in µs
  int duration_lines = 0;            // lines in the duration line's form (see
                                     // FindDurationLine); more than one: forged
  int libavfilter_major = 0;  // the banner's "libavfilter  8. 44.100"; 0: none
};
ProbeFacts ReadProbeFacts(const std::string& report);

// One video packet of the listing, in the listing's (decode) order; the
// time stamps are in ticks of the stream's time base, shifted by the seek.
struct ListedPacket {
  int64_t pts = 0;
  int64_t dts = 0;
  bool key = false;
};

struct PacketListing {
  bool has_time_base = false;
  int unreadable_lines = 0;  // packet lines whose fields are not numbers
  int64_t num = 0;           // time base num/den of stream 0
  int64_t den = 0;
  std::string codec;  // of "#codec_id 0: <name>"; empty: none
  std::vector<ListedPacket> packets;
  std::vector<ListedPacket> idr;  // of stream 1: H.264's IDR pictures
};

// FFmpeg's framecrc text: the "#tb 0: num/den" and "#codec_id 0: " lines and
// the "0, dts, pts, duration, size, crc[, F=0x..][, S=...]" lines (and those
// of stream 1 that begin "1, "); everything else (and a line end of "\r\n")
// is passed over.
PacketListing ReadPacketListing(const std::string& text);

// The time stamps the print of the fast sheet run shows ("frame:N pts:P
// ..." lines), in order.
std::vector<int64_t> ReadPickedPts(const std::string& text);

// What the length probe's report tells of the movie's first video stream
// (and its first audio stream), from FFmpeg's own stream lines as
// ProbeFacts reads them; whether FFmpeg has libzimg, from its banner's
// configuration line before the input.
struct StreamFacts {
  int width = 0;  // coded size, 0 when not shown
  int height = 0;
  int64_t dar_num = 0;  // display aspect ("DAR 16:9"); 0 when not shown
  int64_t dar_den = 0;
  std::string fps;  // as FFmpeg prints it ("25", "29.97"); empty: not shown
  std::string video_codec;
  std::string video_profile;  // "High" of "h264 (High)"; empty: not shown
  std::string audio_codec;    // of the first audio stream, as its codec...
  std::string audio_profile;  // its profile ("LC"),
  std::string sample_rate;    // its rate in Hz ("48000"),
  std::string channels;       // its layout ("stereo", "5.1(side)")
  int64_t bitrate_kbs = 0;    // the duration line's bit rate; 0: "N/A"
  std::string title;          // the container's title tag, its lines joined by
                              // blanks; empty: none
  bool hdr = false;  // a PQ or HLG transfer ("smpte2084", "arib-std-b67")
                     // in the pixel format's brackets
  bool has_zscale = false;   // FFmpeg was built with libzimg
  std::string pixel_format;  // "yuv420p10le"; empty when not shown
  int rotation = 0;          // the display matrix's turn as FFmpeg prints it
                             // (counter-clockwise), in degrees 0 to 359
};
StreamFacts ReadStreamFacts(const std::string& report);

// The depth of a YUV or gray pixel format's luma from its name
// ("yuv420p10le", "p010le": 10); 8 for any other.
int LumaBits(std::string_view pixel_format);

// The pts_time of each frame a print shows ("frame:N pts:P pts_time:T").
std::vector<double> ReadPrintedTimes(const std::string& text);

// The marks of each frame a print shows: the "key=value" lines after its
// "frame:" line.
std::vector<std::map<std::string, std::string>> ReadPrintedMarks(
    const std::string& text);

}  // namespace quelmo
