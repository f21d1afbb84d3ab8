#include "job/fast_sheet.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "job/ffmpeg_commands.h"
#include "job/sheet_look.h"
#include "platform/command_line.h"

namespace quelmo {
namespace {

// Time stamps meet microseconds and 1000-second slots in products that can
// pass 64 bits for a fine time base; FFmpeg's own arithmetic never wraps
// here, so neither may ours.
__extension__ typedef __int128 Wide;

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

// The microsecond a seek goes to for a key frame at ticks: the one nearest
// to its time, where that turns back into exactly its ticks (FFmpeg's seek
// lands on the last key frame at or before the time asked for, so it lands
// on this one and not on the one before). Nothing where no microsecond
// does: a time base finer than a microsecond.
std::optional<Wide> KeyFrameSeekUs(Wide ticks, int64_t num, int64_t den) {
  const Wide us = RescaleNearInf(ticks, Wide{num} * kMicro, den);
  if (!Fits(us) || UsToTicks(us, num, den) != ticks) return std::nullopt;
  return us;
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

// A plan of the fast sheet in steps (see PlanFastSheet). Each step's
// problem is a reason for the sheet command; empty: none.

// Why the listing cannot be read for a plan at all.
std::string ListingProblem(const PacketListing& listing) {
  if (listing.unreadable_lines > 0) return "the packet listing cannot be read";
  if (!listing.has_time_base || listing.packets.empty())
    return "no packet listing";
  // FFmpeg's time bases are fractions of 32-bit numbers; the time arithmetic
  // below stays inside 128 bits for those.
  if (listing.num > std::numeric_limits<int32_t>::max() ||
      listing.den > std::numeric_limits<int32_t>::max())
    return "a time base beyond 32 bits";
  return std::string();
}

// H.264's key frames may be recovery points (x264's intra refresh, open
// groups): their picture is whole only some frames later, and after a
// splice the decoder builds it on the frames of the entry before. Only
// IDR pictures start afresh. True for a key frame of H.264 that is none.
bool NotIdr(const PacketListing& listing, const ListedPacket& key) {
  if (listing.codec != "h264") return false;
  return std::none_of(listing.idr.begin(), listing.idr.end(),
                      [&](const ListedPacket& mark) {
                        return mark.pts == key.pts && mark.dts == key.dts;
                      });
}

constexpr char kNotIdr[] = "an H.264 key frame that is no IDR picture";

// Why the listing's time line (plan: its time base) cannot be spliced.
std::string TimeLineProblem(const PacketListing& listing, FastPlan* plan,
                            bool open_groups) {
  const std::vector<ListedPacket>& rows = listing.packets;
  if (MiddleTicks(*plan) < 1) return "a time base coarser than 500 s";
  for (const ListedPacket& row : rows)
    if (row.pts == kNoTimeStamp)
      return "packets without presentation time stamps";
  if (!rows[0].key) return "the listing does not start at a key frame";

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
        plan->open_groups = open_groups;  // allowed: told in the plan
        return open_groups ? std::string() : kOpenGroupsFallback;
      }
    }
  }
  if (NotIdr(listing, rows[0])) return kNotIdr;
  return std::string();
}

// The candidates in presentation order: the rows' indices (order) and their
// time stamps (q).
struct FrameOrder {
  std::vector<size_t> order;
  std::vector<int64_t> q;
  bool repeated = false;  // two at or after the seek share a time stamp
};

// Pictures shown before the key frame the seek lands on (decoded after it)
// are dropped by the decoder after a seek, so they never reach select.
FrameOrder PresentationOrder(const std::vector<ListedPacket>& rows) {
  FrameOrder frames;
  std::vector<size_t>& order = frames.order;
  std::vector<int64_t>& q = frames.q;
  const int64_t landing = rows[0].pts;
  for (size_t i = 0; i < rows.size(); ++i)
    if (i == 0 || rows[i].pts >= landing) order.push_back(i);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return rows[a].pts < rows[b].pts;
  });
  for (size_t i : order) q.push_back(rows[i].pts);
  const size_t before = static_cast<size_t>(
      std::count_if(q.begin(), q.end(), [](int64_t pts) { return pts < 0; }));
  const size_t first = before > 0 ? before - 1 : 0;
  for (size_t i = first + 1; i < q.size(); ++i)
    if (q[i] == q[i - 1]) frames.repeated = true;
  return frames;
}

// select=isnan(prev_selected_t)+gte(t-prev_selected_t\,20) on the frames
// at or after the seek point, t = pts * time base in doubles: the indices
// into q of at most wanted frames.
std::vector<size_t> SelectedFrames(const std::vector<int64_t>& q,
                                   const PacketListing& listing,
                                   uint64_t wanted, int32_t step) {
  const double time_base =
      static_cast<double>(listing.num) / static_cast<double>(listing.den);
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
  return selected;
}

// --skip-blank's choice of each step's first frame, where it is not blank:
// select=if(gte(floor(t/step+0.001)\,ld(0))\,st(0\,floor(t/step+0.001)+1))
// on the frames at or after the seek (register 0 starts at 0), t as above.
std::vector<size_t> FramesOnGrid(const std::vector<int64_t>& q,
                                 const PacketListing& listing, uint64_t wanted,
                                 int32_t step) {
  const double time_base =
      static_cast<double>(listing.num) / static_cast<double>(listing.den);
  std::vector<size_t> selected;
  double next = 0;
  for (size_t i = 0; i < q.size() && selected.size() < wanted; ++i) {
    if (q[i] < 0) continue;
    volatile double t = static_cast<double>(q[i]) * time_base;
    volatile double slot = std::floor(t / static_cast<double>(step) + 0.001);
    if (slot >= next) {
      selected.push_back(i);
      next = slot + 1;
    }
  }
  return selected;
}

// The sheet command's select sees FFmpeg's best-effort time of a frame: its
// presentation time while those put out rise, else its decoding time. At a
// key frame that starts afresh (two encodings joined) the frames decoded
// before it are put out first: where one is shown at or after one decoded
// from it on, the select's time is not the listed one. Checked up to the
// last selected frame's group: what comes later is put out after it.
std::string JumpProblem(const std::vector<ListedPacket>& rows,
                        const FrameOrder& frames,
                        const std::vector<size_t>& selected) {
  size_t end = 0;
  for (size_t s : selected) end = std::max(end, frames.order[s] + 1);
  while (end < rows.size() && !rows[end].key) ++end;
  std::vector<int64_t> later(end + 1, std::numeric_limits<int64_t>::max());
  for (size_t i = end; i-- > 0;) later[i] = std::min(later[i + 1], rows[i].pts);
  int64_t earlier = rows[0].pts;
  for (size_t i = 1; i < end; ++i) {
    if (rows[i].key && earlier >= later[i])
      return "presentation time stamps that go back at a key frame";
    earlier = std::max(earlier, rows[i].pts);
  }
  return std::string();
}

// The plan's entries, one for each selected frame: the first by the sheet
// command's own seek, each other by a seek between it and the frame before.
std::string AddEntries(const PacketListing& listing, const FrameOrder& frames,
                       const std::vector<size_t>& selected, int64_t start_us,
                       int32_t begin, FastPlan* plan) {
  const std::vector<ListedPacket>& rows = listing.packets;
  const std::vector<int64_t>& q = frames.q;
  // The seek's shift in ticks; the frames' own time stamps are q + shift.
  const Wide seek_us = Wide{start_us} + Wide{begin} * kMicro;
  const Wide shift = UsToTicks(seek_us, plan->num, plan->den);
  auto add = [&](Wide inpoint, Wide pts, size_t decodes) {
    const auto at = [](Wide v) { return static_cast<int64_t>(v); };
    plan->entries.push_back({at(inpoint), at(pts), at(decodes)});
    return Fits(inpoint) && Fits(pts);
  };
  if (!add(seek_us, q[selected[0]] + shift, frames.order[selected[0]] + 1))
    return "time stamps out of range";  // the listing starts at its key frame
  for (size_t s = 1; s < selected.size(); ++s) {
    const size_t row = frames.order[selected[s]];
    // The last key frame at or before it in decode order must not be shown
    // after it: a picture that leads its key frame needs references from
    // before it, which a splice does not give.
    size_t key = row;
    while (!rows[key].key) --key;
    if (rows[key].pts > rows[row].pts && !plan->open_groups)
      return "a sheet frame is a leading picture";
    if (NotIdr(listing, rows[key])) return kNotIdr;
    const Wide pts = Wide{rows[row].pts} + shift;
    // A frame that is its key frame is sought at its very time: a seek just
    // before it would land on the key frame before and decode a whole group
    // more. Any other frame is sought just after the frame before it, which
    // lands on its key frame and leaves every frame before it below the
    // seek (the first entry of a batch keeps the first frame at or after
    // its seek).
    std::optional<Wide> inpoint;
    if (key == row) inpoint = KeyFrameSeekUs(pts, plan->num, plan->den);
    if (!inpoint)
      inpoint = SeekBetween(Wide{q[selected[s] - 1]} + shift, pts, plan->num,
                            plan->den);
    if (!inpoint) return "frames closer than a microsecond";
    if (!add(*inpoint, pts, row - key + 1)) return "time stamps out of range";
  }
  return std::string();
}

// Fewer frames than wanted: the movie ends first, unless the listing was
// cut short before it, and only when the listed seconds reach the end (a
// second to spare for the length's hundredths): a sparse time line, or one
// with a gap, goes on after them.
std::string ShortPlanProblem(const PacketListing& listing,
                             const std::vector<int64_t>& q, int32_t begin,
                             int64_t tiles, std::optional<int64_t> length_us,
                             int32_t step) {
  const double last_listed = static_cast<double>(Wide{q.back()} * listing.num) /
                             static_cast<double>(listing.den);
  if (last_listed > static_cast<double>(ListingSeconds(tiles, step) - 2))
    return "the listing ends too early";
  if (!length_us ||
      Wide{begin} + ListingSeconds(tiles, step) < Wide{*length_us} / kMicro + 2)
    return "the listing does not reach the end of the movie";
  return std::string();
}

}  // namespace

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

std::string NameFallback(const std::string& path) {
  if (path.find_first_of("\r\n") != std::string::npos)
    return "the movie's path holds a line break";
  return std::string();
}

int64_t ListingSeconds(int64_t tiles, int32_t step) {
  return int64_t{step} * (tiles + 1) + 30;
}

FastPlan PlanFastSheet(const PacketListing& listing, int64_t start_us,
                       int32_t begin, int64_t tiles,
                       std::optional<int64_t> length_us, int32_t step,
                       bool on_grid, bool open_groups) {
  FastPlan plan;
  auto fail = [&](const std::string& reason) {
    plan.entries.clear();
    plan.fallback = reason;
    return plan;
  };
  if (std::string problem = ListingProblem(listing); !problem.empty())
    return fail(problem);
  plan.num = listing.num;
  plan.den = listing.den;
  const std::string time_line = TimeLineProblem(listing, &plan, open_groups);
  if (!time_line.empty()) return fail(time_line);
  const FrameOrder frames = PresentationOrder(listing.packets);
  if (frames.repeated) return fail("repeated time stamps");
  const uint64_t wanted = static_cast<uint64_t>(tiles) + 1;
  const std::vector<size_t> selected =
      on_grid ? FramesOnGrid(frames.q, listing, wanted, step)
              : SelectedFrames(frames.q, listing, wanted, step);
  if (selected.empty()) return fail("no frame at or after the begin");
  if (std::string problem = JumpProblem(listing.packets, frames, selected);
      !problem.empty())
    return fail(problem);
  if (std::string problem =
          AddEntries(listing, frames, selected, start_us, begin, &plan);
      !problem.empty())
    return fail(problem);
  // The slot select computes in doubles: every time stamp it sees must be
  // exact in one.
  if (Wide(plan.entries.size()) * SlotTicks(plan) + MiddleTicks(plan) >
      Wide{1} << 53)
    return fail("time stamps out of range");
  if (selected.size() < wanted)
    if (std::string problem =
            ShortPlanProblem(listing, frames.q, begin, tiles, length_us, step);
        !problem.empty())
      return fail(problem);
  return plan;
}

int64_t SeekShiftTicks(int64_t start_us, int32_t begin, int64_t num,
                       int64_t den) {
  return static_cast<int64_t>(
      UsToTicks(Wide{start_us} + Wide{begin} * kMicro, num, den));
}

std::optional<FastEntry> KeyFrameEntry(const FastPlan& plan, int64_t pts) {
  const std::optional<Wide> inpoint = KeyFrameSeekUs(pts, plan.num, plan.den);
  if (!inpoint) return std::nullopt;
  return FastEntry{static_cast<int64_t>(*inpoint), pts};
}

int64_t SlotTicks(const FastPlan& plan) {
  return static_cast<int64_t>(
      UsToTicks(Wide{kSlotSeconds} * kMicro, plan.num, plan.den));
}

int64_t MiddleTicks(const FastPlan& plan) {
  return static_cast<int64_t>(
      UsToTicks(Wide{kMiddleSeconds} * kMicro, plan.num, plan.den));
}

std::string ConcatListText(const std::string& path, const FastPlan& plan,
                           const std::vector<std::string>& times) {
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
  const std::string file_line = ConcatFileLine(path);
  std::string text = "ffconcat version 1.0\n";
  for (size_t k = 0; k < plan.entries.size(); ++k) {
    const FastEntry& entry = plan.entries[k];
    text += file_line;
    // Every frame then carries a mark the print after select can show
    // (some FFmpeg versions print and add nothing for a frame without any).
    text += "file_packet_metadata quelmo=1\n";
    // The decoder gives a frame the marks of the packet it is decoded from,
    // so that the time the sheet command draws on it reaches the tile.
    if (k < times.size())
      text += std::string("file_packet_metadata ") + kTimeMark + "=" +
              times[k] + "\n";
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

std::vector<std::string> DrawnTimes(const FastPlan& plan, int64_t start_us,
                                    int32_t begin) {
  // The sheet command's frame has its own time stamp less the seek's shift,
  // in seconds of the time base as FFmpeg reads it (av_q2d).
  const int64_t shift = SeekShiftTicks(start_us, begin, plan.num, plan.den);
  const double time_base =
      static_cast<double>(plan.num) / static_cast<double>(plan.den);
  std::vector<std::string> times;
  for (const FastEntry& entry : plan.entries)
    times.push_back(
        DrawnTime(static_cast<double>(entry.pts - shift) * time_base, begin));
  return times;
}

int64_t FirstFramePts(const FastPlan& plan) {
  return plan.entries.empty() ? 0 : ExpectedPts(plan)[0];
}

std::string ConcatFileLine(const std::string& path) {
  // The concat demuxer takes a name that begins with a protocol as the URL
  // itself; FFmpeg's file protocol opens what follows "file:" unchanged.
  return "file " + SingleQuoted("file:" + EncoderPathForm(path)) + "\n";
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
