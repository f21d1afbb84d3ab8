#include "job/fast_sheet.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>

#include "platform/command_line.h"
#include "platform/conventions.h"

namespace quelmo {
namespace {

// Time stamps meet microseconds and 1000-second slots in products that can
// pass 64 bits for a fine time base; FFmpeg's own arithmetic never wraps
// here, so neither may ours.
__extension__ typedef __int128 Wide;

constexpr int64_t kNoTimeStamp = std::numeric_limits<int64_t>::min();
constexpr int64_t kMicro = 1000000;
constexpr int64_t kSlotSeconds = 1000;
constexpr int64_t kMiddleSeconds = 500;

// Containers whose demuxer seeks through an index to a key frame at or
// before the time asked for. Raw streams have neither index nor time
// stamps; MPEG-TS and program streams seek by searching time stamps and
// can land after the key frame wanted.
constexpr const char* kSeekableContainers[] = {"mov,mp4,m4a,3gp,3g2,mj2",
                                               "matroska,webm", "avi"};

Wide FloorDiv(Wide a, Wide b) {  // b > 0
  Wide q = a / b;
  if (a % b != 0 && a < 0) --q;
  return q;
}

Wide CeilDiv(Wide a, Wide b) { return -FloorDiv(-a, b); }

// FFmpeg's av_rescale_rnd(a, b, c, AV_ROUND_NEAR_INF) for b, c > 0: halves
// away from zero.
Wide RescaleNearInf(Wide a, Wide b, Wide c) {
  if (a < 0) return -RescaleNearInf(-a, b, c);
  return (a * b + c / 2) / c;
}

// Microseconds to ticks, as FFmpeg turns a seek time into the stream's time
// base.
Wide UsToTicks(Wide us, int64_t num, int64_t den) {
  return RescaleNearInf(us, den, Wide{num} * kMicro);
}

bool Fits(Wide value) {
  return value >= std::numeric_limits<int64_t>::min() &&
         value <= std::numeric_limits<int64_t>::max();
}

// A time in microseconds whose tick threshold lies in (previous, wanted]:
// the first frame at or after it is the one at wanted. The middle of the
// range; nothing when the range is empty.
std::optional<Wide> SeekBetween(Wide previous, Wide wanted, int64_t num,
                                int64_t den) {
  const Wide scale = Wide{num} * kMicro;
  Wide lo = CeilDiv((2 * previous + 1) * scale, 2 * Wide{den});
  Wide hi = CeilDiv((2 * wanted + 1) * scale, 2 * Wide{den}) - 1;
  if (lo > hi) return std::nullopt;
  return FloorDiv(lo + hi, 2);
}

// The middle of the microsecond values that turn into exactly ticks ticks.
Wide UsForTicks(Wide ticks, int64_t num, int64_t den) {
  if (ticks < 0) return -UsForTicks(-ticks, num, den);
  const Wide scale = Wide{num} * kMicro;
  Wide lo = CeilDiv((2 * ticks - 1) * scale, 2 * Wide{den});
  Wide hi = CeilDiv((2 * ticks + 1) * scale, 2 * Wide{den}) - 1;
  return FloorDiv(lo + hi, 2);
}

// "s.uuuuuu", with a sign when negative.
std::string SecondsText(Wide us) {
  std::string sign = us < 0 ? "-" : "";
  if (us < 0) us = -us;
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, "%06d",
                static_cast<int>(us % kMicro));
  return sign + std::to_string(static_cast<int64_t>(us / kMicro)) + "." +
         fraction;
}

// The lines of a text, each without a trailing "\r".
std::vector<std::string_view> LinesOf(const std::string& text) {
  std::vector<std::string_view> lines;
  std::string_view rest(text);
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return lines;
}

bool StartsWith(std::string_view text, std::string_view head) {
  return text.substr(0, head.size()) == head;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

std::optional<int64_t> Integer(std::string_view text, int base = 10) {
  int64_t value = 0;
  auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size() || text.empty())
    return std::nullopt;
  return value;
}

size_t DigitsAt(std::string_view text, size_t at) {
  size_t end = at;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  return end - at;
}

// "[-]<s>.<uuuuuu>," at the front of text.
std::optional<int64_t> StartTime(std::string_view text) {
  bool negative = !text.empty() && text[0] == '-';
  size_t at = negative ? 1 : 0;
  size_t whole = DigitsAt(text, at);
  if (whole == 0 || at + whole >= text.size() || text[at + whole] != '.')
    return std::nullopt;
  size_t point = at + whole;
  if (DigitsAt(text, point + 1) != 6 || point + 7 >= text.size() ||
      text[point + 7] != ',')
    return std::nullopt;
  std::optional<int64_t> seconds = Integer(text.substr(at, whole));
  std::optional<int64_t> micros = Integer(text.substr(point + 1, 6));
  // FFmpeg prints the seconds of the start as an int.
  if (!seconds || *seconds > std::numeric_limits<int32_t>::max())
    return std::nullopt;
  int64_t us = *seconds * kMicro + *micros;
  return negative ? -us : us;
}

// "<h>:<mm>:<ss>.<hh>" at the front of text, in µs.
std::optional<int64_t> LengthOf(std::string_view text) {
  size_t hours = DigitsAt(text, 0);
  if (hours == 0 || hours > 9 || text.size() < hours + 9) return std::nullopt;
  std::string_view rest = text.substr(hours);
  if (rest[0] != ':' || DigitsAt(rest, 1) != 2 || rest[3] != ':' ||
      DigitsAt(rest, 4) != 2 || rest[6] != '.' || DigitsAt(rest, 7) != 2)
    return std::nullopt;
  const int64_t seconds = *Integer(text.substr(0, hours)) * 3600 +
                          *Integer(rest.substr(1, 2)) * 60 +
                          *Integer(rest.substr(4, 2));
  return seconds * kMicro + *Integer(rest.substr(7, 2)) * 10000;
}

// FFmpeg's escapes of a filter's option value, for the two levels the
// filter text is read at (the option list, then the graph).
std::string FilterEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '\'' || c == ':' || c == '[' || c == ']' ||
        c == ',' || c == ';')
      out += '\\';
    out += c;
  }
  return out;
}

std::string QuotedProgram(const std::string& encoder) {
  return "\"" + encoder + "\"";
}

// The time stamp the print after the slot select shows for each entry.
std::vector<int64_t> ExpectedPts(const FastPlan& plan) {
  std::vector<int64_t> pts;
  if (plan.entries.empty()) return pts;
  const FastEntry& first = plan.entries[0];
  pts.push_back(static_cast<int64_t>(
      first.pts + UsToTicks(-Wide{first.inpoint_us}, plan.num, plan.den)));
  for (size_t k = 1; k < plan.entries.size(); ++k)
    pts.push_back(
        static_cast<int64_t>(Wide(k) * SlotTicks(plan) + MiddleTicks(plan)));
  return pts;
}

}  // namespace

ProbeFacts ReadProbeFacts(const std::string& report) {
  ProbeFacts facts;
  bool have_container = false;
  for (std::string_view line : LinesOf(report)) {
    constexpr std::string_view kInput = "Input #0, ";
    constexpr std::string_view kFrom = ", from '";
    if (!have_container && StartsWith(line, kInput)) {
      size_t from = line.find(kFrom, kInput.size());
      if (from != std::string_view::npos) {
        facts.container =
            std::string(line.substr(kInput.size(), from - kInput.size()));
        have_container = true;
      }
    }
    // "  Stream #0:<n>...: Video: ", two blanks or more in front.
    size_t blanks = line.find_first_not_of(' ');
    constexpr std::string_view kStream = "Stream #0:";
    if (blanks != std::string_view::npos && blanks >= 2 &&
        StartsWith(line.substr(blanks), kStream)) {
      size_t at = blanks + kStream.size();
      if (DigitsAt(line, at) > 0 &&
          line.find(": Video: ", at) != std::string_view::npos)
        ++facts.video_streams;
    }
  }
  // The start of FFmpeg's own duration line.
  const DurationLine duration = FindDurationLine(report);
  facts.duration_lines = duration.lines;
  if (duration.lines > 0) {
    constexpr std::string_view kStart = ", start: ";
    std::string_view line(report.data() + duration.marker,
                          duration.end - duration.marker);
    size_t at = line.find(kStart);
    // The line's form ends the start at ", bitrate: ".
    if (at != std::string_view::npos)
      facts.start_us = StartTime(line.substr(at + kStart.size()));
    facts.length_us = LengthOf(line.substr(sizeof "Duration: " - 1));
  }
  return facts;
}

std::string ProbeFallback(const ProbeFacts& facts) {
  bool seekable = false;
  for (const char* name : kSeekableContainers)
    seekable = seekable || facts.container == name;
  if (!seekable)
    return "container '" + facts.container + "' is not sought by an index";
  if (facts.video_streams != 1)
    return std::to_string(facts.video_streams) + " video streams";
  if (facts.duration_lines > 1)
    return "the probe report holds " + std::to_string(facts.duration_lines) +
           " duration lines";
  if (!facts.start_us) return "no start time";
  return std::string();
}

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
      if (DigitsAt(num, 0) != num.size() || DigitsAt(den, 0) != den.size())
        continue;
      std::optional<int64_t> n = Integer(num);
      std::optional<int64_t> d = Integer(den);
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
    if (!StartsWith(line, "0,")) continue;
    std::vector<std::string_view> fields;
    for (std::string_view rest = line;;) {
      size_t comma = rest.find(',');
      fields.push_back(Trimmed(rest.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    ListedPacket packet;
    std::optional<int64_t> dts =
        fields.size() > 2 ? Integer(fields[1]) : std::nullopt;
    std::optional<int64_t> pts =
        fields.size() > 2 ? Integer(fields[2]) : std::nullopt;
    if (!dts || !pts) {
      ++listing.unreadable_lines;
      continue;
    }
    packet.dts = *dts;
    packet.pts = *pts;
    // A key frame's packet carries no flags field, or one with bit 0 set.
    packet.key = true;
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

std::string NameFallback(const std::string& path) {
  if (path.find_first_of("\r\n") != std::string::npos)
    return "the movie's path holds a line break";
  return std::string();
}

int64_t ListingSeconds(int64_t tiles, int32_t step) {
  return int64_t{step} * (tiles + 1) + 30;
}

std::string ListingCommand(const std::string& encoder, int32_t begin,
                           const std::string& path, int64_t tiles,
                           int32_t step) {
  return QuotedProgram(encoder) + " -v error -ss " + std::to_string(begin) +
         " -i " + QuoteArgument(path) + " -map 0:v:0 -c copy -t " +
         std::to_string(ListingSeconds(tiles, step)) + " -f framecrc -";
}

FastPlan PlanFastSheet(const PacketListing& listing, int64_t start_us,
                       int32_t begin, int64_t tiles,
                       std::optional<int64_t> length_us, int32_t step) {
  FastPlan plan;
  auto fail = [&](const std::string& reason) {
    plan.entries.clear();
    plan.fallback = reason;
    return plan;
  };
  const std::vector<ListedPacket>& rows = listing.packets;
  if (listing.unreadable_lines > 0)
    return fail("the packet listing cannot be read");
  if (!listing.has_time_base || rows.empty()) return fail("no packet listing");
  // FFmpeg's time bases are fractions of 32-bit numbers; the time arithmetic
  // below stays inside 128 bits for those.
  if (listing.num > std::numeric_limits<int32_t>::max() ||
      listing.den > std::numeric_limits<int32_t>::max())
    return fail("a time base beyond 32 bits");
  plan.num = listing.num;
  plan.den = listing.den;
  if (MiddleTicks(plan) < 1) return fail("a time base coarser than 500 s");
  for (const ListedPacket& row : rows)
    if (row.pts == kNoTimeStamp)
      return fail("packets without presentation time stamps");
  if (!rows[0].key) return fail("the listing does not start at a key frame");

  // HEVC's open groups (CRA key frames, x265's default): after a splice at
  // such a key frame the decoder goes on in the order of the earlier entry
  // and puts out other frames than planned. Its leading pictures (decoded
  // after it, shown before it) tell one; a group without them is spliced
  // like a closed one.
  if (listing.codec == "hevc") {
    int64_t key_pts = 0;
    bool after_key = false;
    for (size_t i = 1; i < rows.size(); ++i) {
      if (rows[i].key) {
        key_pts = rows[i].pts;
        after_key = true;
      } else if (after_key && rows[i].pts < key_pts) {
        return fail("HEVC key frames with leading pictures (open groups)");
      }
    }
  }

  // The candidates in presentation order. Pictures shown before the key
  // frame the seek lands on (decoded after it) are dropped by the decoder
  // after a seek, so they never reach select.
  const int64_t landing = rows[0].pts;
  std::vector<size_t> order;
  for (size_t i = 0; i < rows.size(); ++i)
    if (i == 0 || rows[i].pts >= landing) order.push_back(i);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return rows[a].pts < rows[b].pts;
  });
  std::vector<int64_t> q;
  for (size_t i : order) q.push_back(rows[i].pts);
  const size_t before = static_cast<size_t>(
      std::count_if(q.begin(), q.end(), [](int64_t pts) { return pts < 0; }));
  const size_t first = before > 0 ? before - 1 : 0;
  for (size_t i = first + 1; i < q.size(); ++i)
    if (q[i] == q[i - 1]) return fail("repeated time stamps");

  // select=isnan(prev_selected_t)+gte(t-prev_selected_t\,20) on the frames
  // at or after the seek point, t = pts * time base in doubles.
  const double time_base =
      static_cast<double>(listing.num) / static_cast<double>(listing.den);
  const uint64_t wanted = static_cast<uint64_t>(tiles) + 1;
  std::vector<size_t> selected;
  double previous = 0;
  for (size_t i = 0; i < q.size() && selected.size() < wanted; ++i) {
    if (q[i] < 0) continue;
    volatile double t = static_cast<double>(q[i]) * time_base;
    if (selected.empty() || t - previous >= static_cast<double>(step)) {
      selected.push_back(i);
      previous = t;
    }
  }
  if (selected.empty()) return fail("no frame at or after the begin");

  // The seek's shift in ticks; the frames' own time stamps are q + shift.
  const Wide seek_us = Wide{start_us} + Wide{begin} * kMicro;
  const Wide shift = UsToTicks(seek_us, plan.num, plan.den);
  auto add = [&](Wide inpoint, Wide pts) {
    if (!Fits(inpoint) || !Fits(pts)) return false;
    plan.entries.push_back(
        {static_cast<int64_t>(inpoint), static_cast<int64_t>(pts)});
    return true;
  };
  // The first frame: the sheet command's own seek.
  if (!add(seek_us, q[selected[0]] + shift))
    return fail("time stamps out of range");
  for (size_t s = 1; s < selected.size(); ++s) {
    const size_t row = order[selected[s]];
    // The last key frame at or before it in decode order must not be shown
    // after it: a picture that leads its key frame needs references from
    // before it, which a splice does not give.
    size_t key = row;
    while (!rows[key].key) --key;
    if (rows[key].pts > rows[row].pts)
      return fail("a sheet frame is a leading picture");
    const Wide pts = Wide{rows[row].pts} + shift;
    std::optional<Wide> inpoint =
        SeekBetween(Wide{q[selected[s] - 1]} + shift, pts, plan.num, plan.den);
    if (!inpoint) return fail("frames closer than a microsecond");
    if (!add(*inpoint, pts)) return fail("time stamps out of range");
  }
  // The slot select computes in doubles: every time stamp it sees must be
  // exact in one.
  if (Wide(plan.entries.size()) * SlotTicks(plan) + MiddleTicks(plan) >
      Wide{1} << 53)
    return fail("time stamps out of range");
  // Fewer frames than wanted: the movie ends first, unless the listing was
  // cut short before it.
  const double last_listed = static_cast<double>(Wide{q.back()} * listing.num) /
                             static_cast<double>(listing.den);
  if (selected.size() < wanted &&
      last_listed > static_cast<double>(ListingSeconds(tiles, step) - 2))
    return fail("the listing ends too early");
  // And only when the listed seconds reach the end (a second to spare for
  // the length's hundredths): a sparse time line, or one with a gap, goes
  // on after them.
  if (selected.size() < wanted &&
      (!length_us ||
       Wide{begin} + ListingSeconds(tiles, step) < Wide{*length_us} / kMicro + 2))
    return fail("the listing does not reach the end of the movie");
  return plan;
}

int64_t SeekShiftTicks(int64_t start_us, int32_t begin, int64_t num,
                       int64_t den) {
  return static_cast<int64_t>(
      UsToTicks(Wide{start_us} + Wide{begin} * kMicro, num, den));
}

std::optional<FastEntry> KeyFrameEntry(const FastPlan& plan, int64_t pts) {
  const Wide inpoint = RescaleNearInf(pts, Wide{plan.num} * kMicro, plan.den);
  if (!Fits(inpoint) || UsToTicks(inpoint, plan.num, plan.den) != pts)
    return std::nullopt;
  return FastEntry{static_cast<int64_t>(inpoint), pts};
}

int64_t SlotTicks(const FastPlan& plan) {
  return static_cast<int64_t>(
      UsToTicks(Wide{kSlotSeconds} * kMicro, plan.num, plan.den));
}

int64_t MiddleTicks(const FastPlan& plan) {
  return static_cast<int64_t>(
      UsToTicks(Wide{kMiddleSeconds} * kMicro, plan.num, plan.den));
}

std::string ConcatListText(const std::string& path, const FastPlan& plan) {
  // Entry k's frames get the shift (S_k - inpoint_k) in FFmpeg's concat
  // demuxer, S_k the sum of the durations before it: S_k puts the frame
  // wanted at exactly k slots and a middle (the first entry starts at 0, as
  // after the sheet command's seek).
  const Wide slot = SlotTicks(plan);
  const Wide middle = MiddleTicks(plan);
  std::vector<Wide> starts = {0};
  for (size_t k = 1; k < plan.entries.size(); ++k)
    starts.push_back(Wide{plan.entries[k].inpoint_us} +
                     UsForTicks(Wide(k) * slot + middle - plan.entries[k].pts,
                                plan.num, plan.den));
  // The concat demuxer takes a name that begins with a protocol as the URL
  // itself; FFmpeg's file protocol opens what follows "file:" unchanged.
  const std::string quoted = SingleQuoted("file:" + EncoderPathForm(path));
  std::string text = "ffconcat version 1.0\n";
  for (size_t k = 0; k < plan.entries.size(); ++k) {
    const FastEntry& entry = plan.entries[k];
    text += "file " + quoted + "\n";
    // Every frame then carries a mark the print after select can show
    // (some FFmpeg versions print and add nothing for a frame without any).
    text += "file_packet_metadata quelmo=1\n";
    text += "inpoint " + SecondsText(entry.inpoint_us) + "\n";
    // Read up to just after the frame (by decoding time).
    text +=
        "outpoint " +
        SecondsText(
            RescaleNearInf(entry.pts, Wide{plan.num} * kMicro, plan.den) + 1) +
        "\n";
    if (k + 1 < plan.entries.size())
      text += "duration " + SecondsText(starts[k + 1] - starts[k]) + "\n";
  }
  return text;
}

std::string EncoderPathForm(const std::string& path) {
  std::string form = path;
  if constexpr (kWindows) std::replace(form.begin(), form.end(), '\\', '/');
  return form;
}

std::string FastSheetCommand(const std::string& encoder,
                             const std::string& list_path,
                             const std::string& picks_path,
                             const FastPlan& plan, TileSize tile,
                             int16_t columns, int16_t rows,
                             const std::string& sheet,
                             const std::string& frames_filter) {
  const std::string slot = std::to_string(SlotTicks(plan));
  const std::string middle = std::to_string(MiddleTicks(plan));
  // Register 0 holds the next slot's threshold: the first frame at or after
  // it is kept and moves the threshold on to the slot after its own.
  std::string filter =
      "select=if(gte(pts\\,ld(0))\\,st(0\\,(floor(pts/" + slot + ")+1)*" +
      slot + "+" + middle +
      ")),metadata=mode=add:key=quelmo:value=1,metadata=mode=print:file=" +
      FilterEscaped(FilterEscaped(EncoderPathForm(picks_path))) + "," +
      (frames_filter.empty()
           ? "yadif=0:-1:0,scale=" + std::to_string(tile.width) + ":" +
                 std::to_string(tile.height) + ",setsar=1:1,tile=" +
                 std::to_string(columns) + "x" + std::to_string(rows)
           : frames_filter);
  return QuotedProgram(encoder) + " -copyts -f concat -safe 0 -i " +
         QuoteArgument(EncoderPathForm(list_path)) + " -vf " +
         QuoteArgument(filter) + " -vframes 1 -vsync 0 -an " +
         SinglePictureOption(sheet) + QuoteArgument(sheet);
}

std::vector<int64_t> ReadPickedPts(const std::string& text) {
  std::vector<int64_t> picked;
  for (std::string_view line : LinesOf(text)) {
    if (!StartsWith(line, "frame:")) continue;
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

bool PicksMatchPlan(const std::vector<int64_t>& picked, const FastPlan& plan,
                    int64_t tiles) {
  std::vector<int64_t> want = ExpectedPts(plan);
  if (want.size() > static_cast<uint64_t>(tiles) + 1)
    want.resize(static_cast<size_t>(tiles) + 1);
  const size_t common = std::min(picked.size(), want.size());
  if (!std::equal(want.begin(), want.begin() + common, picked.begin()))
    return false;
  return picked.size() >= std::min(want.size(), static_cast<size_t>(tiles));
}

}  // namespace quelmo
