// The readers of the packet listing and of the prints of the frames a run
// kept (see job/ffmpeg_text.h).
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "job/ffmpeg_text.h"
#include "job/text_lines.h"
#include "platform/split_text.h"

namespace quelmo {

// Goes through the lines once, sorting each by its prefix: time base, codec, packet of stream 0 or
// packet of stream 1. Other lines are passed over, and a text without any line end gives an empty
// listing.
PacketListing ReadPacketListing(const std::string& text) {
  PacketListing listing;
  // Only whole lines: a line without its end may have been cut anywhere,
  // in a number too.
  const std::string whole = text.substr(0, text.rfind('\n') + 1);
  for (std::string_view line : LinesOf(whole)) {
    constexpr std::string_view kTimeBase = "#tb 0: ";
    if (!listing.has_time_base && StartsWith(line, kTimeBase)) {
      std::string_view rest = line.substr(kTimeBase.size());
      size_t slash = rest.find('/');
      if (slash == std::string_view::npos) continue;
      std::string_view num = rest.substr(0, slash);
      std::string_view den = rest.substr(slash + 1);
      // Both parts must be digits to their end, so a sign or trailing text rejects the line; a
      // later time base line can still be taken.
      if (DigitsAt(num, 0) != num.size() || DigitsAt(den, 0) != den.size())
        continue;
      std::optional<int64_t> n = Integer(num);
      std::optional<int64_t> d = Integer(den);
      // A zero den would make the time base a division by zero in AddSteps.
      if (!n || !d || *n <= 0 || *d <= 0) continue;
      listing.has_time_base = true;
      listing.num = *n;
      listing.den = *d;
      continue;
    }
    constexpr std::string_view kCodec = "#codec_id 0: ";
    if (listing.codec.empty() && StartsWith(line, kCodec)) {
      listing.codec = std::string(line.substr(kCodec.size()));
      continue;
    }
    // Stream 1 is the second copy that ListingCommand maps for H.264, already filtered down to IDR
    // packets, so its flags need no reading.
    const bool idr = StartsWith(line, "1,");
    if (!StartsWith(line, "0,") && !idr) continue;
    std::vector<std::string_view> fields;
    for (std::string_view rest = line;;) {
      size_t comma = rest.find(',');
      fields.push_back(Trimmed(rest.substr(0, comma)));
      // The last field has no comma after it, so it is pushed before the loop ends.
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    ListedPacket packet;
    std::optional<int64_t> dts =
        fields.size() > 2 ? Integer(fields[1]) : std::nullopt;
    std::optional<int64_t> pts =
        fields.size() > 2 ? Integer(fields[2]) : std::nullopt;
    // A packet without both time stamps is counted but not listed.
    if (!dts || !pts) {
      ++listing.unreadable_lines;
      continue;
    }
    packet.dts = *dts;
    packet.pts = *pts;
    if (idr) {
      packet.key = true;
      listing.idr.push_back(packet);
      continue;
    }
    // A key frame's packet carries no flags field, or one with bit 0 set.
    packet.key = true;
    // Flags are looked for after the six leading fields, and the first "F=" decides: "F=0x0" gives
    // no key frame, "F=0x1" gives one. Unreadable flags leave the packet in the list as no key
    // frame.
    for (size_t i = 6; i < fields.size(); ++i) {
      if (!StartsWith(fields[i], "F=")) continue;
      std::string_view hex = fields[i].substr(2);
      if (StartsWith(hex, "0x") || StartsWith(hex, "0X")) hex.remove_prefix(2);
      std::optional<int64_t> flags = Integer(hex, 16);
      if (!flags) {
        ++listing.unreadable_lines;
        packet.key = false;
      } else {
        packet.key = (*flags & 1) != 0;
      }
      break;
    }
    listing.packets.push_back(packet);
  }
  return listing;
}

// Gives one value per "frame:" line, with kNoTimeStamp where none can be read, so that the index
// still tells which printed frame it belongs to.
std::vector<int64_t> ReadPickedPts(const std::string& text) {
  std::vector<int64_t> picked;
  for (std::string_view line : LinesOf(text)) {
    if (!StartsWith(line, "frame:")) continue;
    // The blank before "pts:" and the colon after it keep "pts_time:" from matching.
    size_t at = line.find(" pts:");
    std::optional<int64_t> pts;
    if (at != std::string_view::npos) {
      std::string_view rest = line.substr(at + 5);
      size_t start = rest.find_first_not_of(' ');
      if (start != std::string_view::npos) {
        rest.remove_prefix(start);
        pts = Integer(rest.substr(0, rest.find(' ')));
      }
    }
    picked.push_back(pts ? *pts : kNoTimeStamp);
  }
  return picked;
}

// Like ReadPickedPts, keeps one value per "frame:" line, but in seconds, and 0 where the time is
// missing.
std::vector<double> ReadPrintedTimes(const std::string& text) {
  std::vector<double> times;
  for (std::string_view line : SplitAt(text, '\n')) {
    if (!line.starts_with("frame:")) continue;
    size_t at = line.find("pts_time:");
    double time = 0;
    if (at != std::string_view::npos)
      time = std::strtod(std::string(line.substr(at + 9)).c_str(), nullptr);
    times.push_back(time);
  }
  return times;
}

// Each "frame:" line opens a new map, and the "key=value" lines after it fill that map until the
// next one.
std::vector<std::map<std::string, std::string>> ReadPrintedMarks(
    const std::string& text) {
  std::vector<std::map<std::string, std::string>> frames;
  for (std::string_view line : LinesOf(text)) {
    if (StartsWith(line, "frame:")) {
      frames.emplace_back();
      continue;
    }
    const size_t equals = line.find('=');
    // Marks before the first frame have no map to go to and are dropped.
    if (frames.empty() || equals == std::string_view::npos) continue;
    // The split is at the first "=", so a value may hold more of them; a key repeated within a
    // frame keeps its last value.
    frames.back()[std::string(line.substr(0, equals))] =
        std::string(line.substr(equals + 1));
  }
  return frames;
}

}  // namespace quelmo
