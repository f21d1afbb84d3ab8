#include "job/listing_windows.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "job/fast_steps.h"
#include "job/ffmpeg_text.h"
#include "job/text_lines.h"

namespace quelmo {
namespace {

// Windows pay where each seek saves more of the listing than its own
// opening of the movie costs (a feature film's index takes some 20 ms, the
// listing of some 100 s of it); each opening holds the movie's index, so
// their number is bounded too.
constexpr int32_t kWindowStep = 120;
constexpr int64_t kMostWindows = 32;
// Every packet for this long after a window's seek, and a frame's length
// twice more for each step before it (the select takes the first frame at
// least a step after the one before: each step can end a frame later);
// then the key frames alone for up to this long more.
constexpr int64_t kFullMs = 2000;
constexpr int64_t kKeysMs = 20000;
// The whole listing in pieces: of at least this many seconds each, at most
// this many at once (each run holds the movie's index and its own buffers,
// some 85 MB for a feature film), each read this many seconds into the
// next.
constexpr int64_t kPieceSeconds = 300;
constexpr int64_t kMostPieces = 4;
constexpr int64_t kPieceOverlap = 2;

// What a window shows, in the time stamps of the first window's listing:
// every frame whose time lies from start to full_end, every key frame from
// start to key_end; ended: every frame from start to the movie's end.
struct Reach {
  int64_t first_dts = 0;
  int64_t start = 0;
  int64_t full_end = 0;
  int64_t key_end = 0;
  bool ended = false;
};

struct Windowed {
  std::string problem;
  PacketListing merged;  // as the listing after the first window's seek
  std::vector<Reach> reach;
};

// One stream of a framecrc listing.
struct StreamRows {
  bool has_time_base = false;
  int64_t num = 0;
  int64_t den = 0;
  std::string codec;
  std::vector<ListedPacket> rows;
};

// The number of "<n>: " or "<n>, " at the head of a line, and the rest.
std::optional<size_t> StreamOf(std::string_view* line) {
  const size_t digits = DigitsAt(*line, 0);
  if (digits == 0 || digits >= line->size()) return std::nullopt;
  std::optional<int64_t> n = Integer(line->substr(0, digits));
  if (!n) return std::nullopt;
  line->remove_prefix(digits + 1);
  return static_cast<size_t>(*n);
}

// The packet of a line's fields (see ReadPacketListing), or nothing.
std::optional<ListedPacket> PacketOf(std::string_view rest) {
  std::vector<std::string_view> fields;
  for (;;) {
    size_t comma = rest.find(',');
    fields.push_back(Trimmed(rest.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (fields.size() < 5) return std::nullopt;
  std::optional<int64_t> dts = Integer(fields[0]);
  std::optional<int64_t> pts = Integer(fields[1]);
  if (!dts || !pts) return std::nullopt;
  ListedPacket packet{*pts, *dts, true};
  for (size_t i = 5; i < fields.size(); ++i) {
    if (!StartsWith(fields[i], "F=")) continue;
    std::string_view hex = fields[i].substr(2);
    if (StartsWith(hex, "0x") || StartsWith(hex, "0X")) hex.remove_prefix(2);
    std::optional<int64_t> flags = Integer(hex, 16);
    if (!flags) return std::nullopt;
    packet.key = (*flags & 1) != 0;
    break;
  }
  return packet;
}

// The streams of a framecrc text; why it cannot be read, or empty.
std::string ReadStreams(const std::string& text,
                        std::vector<StreamRows>* streams) {
  const std::string whole = text.substr(0, text.rfind('\n') + 1);
  for (std::string_view line : LinesOf(whole)) {
    std::string_view rest = line;
    const bool time_base = StartsWith(rest, "#tb ");
    const bool codec = StartsWith(rest, "#codec_id ");
    if (time_base || codec)
      rest.remove_prefix(time_base ? 4 : 10);
    else if (rest.empty() || rest[0] < '0' || rest[0] > '9')
      continue;
    const std::optional<size_t> s = StreamOf(&rest);
    if (!s || *s >= streams->size()) return "the packet listing cannot be read";
    StreamRows& stream = (*streams)[*s];
    rest = Trimmed(rest);
    if (codec) {
      stream.codec = std::string(rest);
    } else if (time_base) {
      const size_t slash = rest.find('/');
      std::optional<int64_t> n = Integer(rest.substr(0, slash));
      std::optional<int64_t> d = slash == std::string_view::npos
                                     ? std::nullopt
                                     : Integer(rest.substr(slash + 1));
      if (!n || !d || *n <= 0 || *d <= 0 || *n > INT32_MAX || *d > INT32_MAX)
        return "the packet listing cannot be read";
      stream.has_time_base = true;
      stream.num = *n;
      stream.den = *d;
    } else if (std::optional<ListedPacket> packet = PacketOf(rest)) {
      stream.rows.push_back(*packet);
    } else {
      return "the packet listing cannot be read";
    }
  }
  return std::string();
}

// Adds rows, shifted by offset, to a listing's rows.
std::string Add(const std::vector<ListedPacket>& rows, int64_t offset,
                std::vector<ListedPacket>* merged) {
  for (const ListedPacket& row : rows) {
    ListedPacket moved = row;
    if (__builtin_add_overflow(row.pts, offset, &moved.pts) ||
        __builtin_add_overflow(row.dts, offset, &moved.dts))
      return "time stamps out of range";
    merged->push_back(moved);
  }
  return std::string();
}

// The rows in decoding order, each once: a packet two windows list must be
// the same in both. In vectors, not a tree of small nodes: the heap a
// feature film's listing leaves behind would stay with the program, and be
// counted again in every program it starts.
std::string InDecodingOrder(std::vector<ListedPacket>* rows) {
  std::stable_sort(rows->begin(), rows->end(),
                   [](const ListedPacket& a, const ListedPacket& b) {
                     return a.dts < b.dts;
                   });
  size_t kept = 0;
  for (size_t i = 0; i < rows->size(); ++i) {
    const ListedPacket& row = (*rows)[i];
    if (kept > 0 && (*rows)[kept - 1].dts == row.dts) {
      if ((*rows)[kept - 1].pts != row.pts || (*rows)[kept - 1].key != row.key)
        return "two windows list a packet apart";
      continue;
    }
    (*rows)[kept++] = row;
  }
  rows->resize(kept);
  rows->shrink_to_fit();
  return std::string();
}

// What window k's rows show (see Reach), offset: its time stamps' shift
// to the first window's.
std::string ReachOf(const StreamRows& stream, const ListingWindow& window,
                    int64_t offset, std::optional<int64_t> length_us,
                    Reach* reach) {
  const std::vector<ListedPacket>& rows = stream.rows;
  if (rows.empty()) return "a window lists nothing";
  if (!rows[0].key) return "a window does not start at a key frame";
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].pts == kNoTimeStamp || rows[i].dts == kNoTimeStamp ||
        rows[i].pts < rows[i].dts || (i > 0 && rows[i].dts <= rows[i - 1].dts))
      return "a window's time stamps are out of order";
  // Packets other than key frames are listed while their decoding time
  // lies within full_ms of the seek (a tick is kept for the expression's
  // rounding); a frame's decoding time is at or before its own.
  const Wide full_ticks =
      Wide{window.full_ms} * stream.den / (Wide{stream.num} * 1000) - 1;
  reach->first_dts = rows[0].dts + offset;
  reach->start = rows[0].pts + offset;
  reach->key_end = rows.back().dts + offset;
  reach->full_end = static_cast<int64_t>(
      std::min<Wide>(full_ticks + offset, Wide{reach->key_end}));
  // The listing stopped well before the end of the packets listed whole,
  // and that lies past the movie's end: the movie ended.
  reach->ended = length_us &&
                 Wide{window.seek} * 1000000 + Wide{window.full_ms} * 1000 >=
                     Wide{*length_us} + 2000000 &&
                 Wide{rows.back().pts} * stream.num * 1000 <=
                     Wide{window.full_ms - 2000} * stream.den;
  return std::string();
}

// The windows' listings (texts: one for each run of windows), merged into
// one, and what each window shows.
Windowed ReadWindows(const std::vector<std::string>& texts,
                     const std::vector<std::vector<ListingWindow>>& runs,
                     const std::string& video_codec, int64_t start_us,
                     std::optional<int64_t> length_us) {
  Windowed out;
  const size_t per = video_codec == "h264" ? 2 : 1;
  std::vector<StreamRows> streams;
  std::vector<const ListingWindow*> windows;
  for (size_t r = 0; r < runs.size() && r < texts.size(); ++r) {
    std::vector<StreamRows> own(runs[r].size() * per);
    out.problem = ReadStreams(texts[r], &own);
    if (!out.problem.empty()) return out;
    streams.insert(streams.end(), std::make_move_iterator(own.begin()),
                   std::make_move_iterator(own.end()));
    for (const ListingWindow& window : runs[r]) windows.push_back(&window);
  }
  if (windows.empty() || texts.size() != runs.size() ||
      !streams[0].has_time_base) {
    out.problem = "no packet listing";
    return out;
  }
  const StreamRows& first = streams[0];
  PacketListing& merged = out.merged;
  const int64_t base =
      SeekShiftTicks(start_us, windows[0]->seek, first.num, first.den);
  for (size_t k = 0; k < windows.size() && out.problem.empty(); ++k) {
    const StreamRows& stream = streams[k * per];
    if (!stream.has_time_base || stream.num != first.num ||
        stream.den != first.den || stream.codec != first.codec) {
      out.problem = "the windows' streams differ";
      break;
    }
    const int64_t offset =
        SeekShiftTicks(start_us, windows[k]->seek, first.num, first.den) - base;
    Reach reach;
    out.problem = ReachOf(stream, *windows[k], offset, length_us, &reach);
    if (out.problem.empty())
      out.problem = Add(stream.rows, offset, &merged.packets);
    if (out.problem.empty() && per == 2)
      out.problem = Add(streams[k * per + 1].rows, offset, &merged.idr);
    out.reach.push_back(reach);
  }
  if (out.problem.empty()) out.problem = InDecodingOrder(&merged.packets);
  if (out.problem.empty()) out.problem = InDecodingOrder(&merged.idr);
  merged.has_time_base = true;
  merged.num = first.num;
  merged.den = first.den;
  merged.codec = first.codec;
  return out;
}

// Why the windows may not show what the plan of the whole listing would
// take (exact: the frames the select takes, from which key holds the key
// frames chosen): each frame and the one before it among one window's
// frames, so that nothing lies between them unlisted; each key frame
// nearest to it either listed, or such that none beyond its window's could
// be nearer within half a step; and where the movie ends before the frames
// do, a window that shows the movie's end from before where the next frame
// would lie. Empty: the windows show it all.
std::string ReachProblem(const FastPlan& exact, const Windowed& windowed,
                         int64_t tiles, int64_t shift, int32_t step) {
  const PacketListing& listing = windowed.merged;
  const int64_t landing = listing.packets[0].pts;
  std::vector<int64_t> q, keys;
  for (size_t i = 0; i < listing.packets.size(); ++i) {
    const ListedPacket& row = listing.packets[i];
    if (i > 0 && row.pts < landing) continue;
    q.push_back(row.pts);
    if (row.key) keys.push_back(row.pts);
  }
  std::sort(q.begin(), q.end());
  std::sort(keys.begin(), keys.end());
  const Wide num = listing.num, den = listing.den;
  // A frame a tick or more below this after the previous frame taken fails
  // the select (far beyond the rounding of its doubles).
  const Wide step_ticks = Wide{step} * den / num;
  for (size_t k = 0; k < exact.entries.size(); ++k) {
    const int64_t t = exact.entries[k].pts - shift;
    const auto at = std::lower_bound(q.begin(), q.end(), t);
    const Wide lowest =
        k == 0 ? 0 : Wide{exact.entries[k - 1].pts - shift} + step_ticks;
    const Wide from = std::max<Wide>(at != q.begin() ? *(at - 1) : t,
                                     std::min<Wide>(lowest, t));
    const auto window = std::find_if(
        windowed.reach.begin(), windowed.reach.end(),
        [&](const Reach& r) { return r.start <= from && t <= r.full_end; });
    if (window == windowed.reach.end())
      return "a frame lies beyond what the windows list";
    const auto after = std::lower_bound(keys.begin(), keys.end(), t);
    if (after != keys.end() && (*after == t || *after <= window->key_end))
      continue;
    // The window starts at a key frame at or before the frame.
    if (after == keys.begin()) return "a frame before every key frame";
    const Wide before = Wide{t} - *(after - 1);
    const Wide beyond = Wide{window->key_end} - t;
    if (beyond >= before || 2 * beyond * num >= Wide{step} * den) continue;
    return "a key frame nearer to a frame may lie beyond its window";
  }
  if (static_cast<int64_t>(exact.entries.size()) <= tiles) {
    const Wide next = Wide{exact.entries.back().pts - shift} + step_ticks;
    if (std::none_of(
            windowed.reach.begin(), windowed.reach.end(),
            [&](const Reach& r) { return r.ended && r.start <= next; }))
      return "the windows do not show the movie's end";
  }
  return std::string();
}

}  // namespace

std::vector<ListingWindow> KeyFrameWindows(int32_t begin, int64_t tiles,
                                           int32_t step, double frame_seconds) {
  if (step < kWindowStep || tiles < 1 || tiles + 1 > kMostWindows ||
      Wide{begin} + Wide{tiles} * step > INT32_MAX)
    return {};
  const int64_t frame_ms =
      frame_seconds > 0 && frame_seconds < 60
          ? static_cast<int64_t>(std::ceil(frame_seconds * 1000))
          : 1000;
  std::vector<ListingWindow> windows;
  for (int64_t k = 0; k <= tiles; ++k) {
    ListingWindow window;
    window.seek = static_cast<int32_t>(begin + k * step);
    window.full_ms = kFullMs + (k + 1) * 2 * frame_ms;
    window.read_ms =
        window.full_ms + std::min<int64_t>(int64_t{step} * 500 + 1000, kKeysMs);
    windows.push_back(window);
  }
  return windows;
}

KeyFramePlan PlanKeyFramesFromWindows(const std::string& text,
                                      const std::vector<ListingWindow>& windows,
                                      const std::string& video_codec,
                                      int64_t start_us, int32_t begin,
                                      int64_t tiles, int32_t step,
                                      std::optional<int64_t> length_us) {
  return PlanKeyFramesFromWindows(
      std::vector<std::string>{text},
      std::vector<std::vector<ListingWindow>>{windows}, video_codec, start_us,
      begin, tiles, step, length_us);
}

std::vector<std::vector<ListingWindow>> WindowRuns(
    const std::vector<ListingWindow>& windows, int runs) {
  const size_t count =
      std::min(windows.size(), static_cast<size_t>(std::max(runs, 1)));
  std::vector<std::vector<ListingWindow>> cut;
  size_t at = 0;
  for (size_t r = 0; r < count; ++r) {
    const size_t size = (windows.size() - at) / (count - r);
    cut.emplace_back(windows.begin() + static_cast<std::ptrdiff_t>(at),
                     windows.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
  }
  return cut;
}

KeyFramePlan PlanKeyFramesFromWindows(
    const std::vector<std::string>& texts,
    const std::vector<std::vector<ListingWindow>>& runs,
    const std::string& video_codec, int64_t start_us, int32_t begin,
    int64_t tiles, int32_t step, std::optional<int64_t> length_us) {
  KeyFramePlan key;
  auto fail = [&](const std::string& why) {
    key = KeyFramePlan();
    key.plan.fallback = why;
    return key;
  };
  if (runs.empty() || runs[0].empty() || runs[0][0].seek != begin)
    return fail("no windows");
  const Windowed windowed =
      ReadWindows(texts, runs, video_codec, start_us, length_us);
  if (!windowed.problem.empty()) return fail(windowed.problem);
  const PacketListing& listing = windowed.merged;
  const FastPlan exact = PlanFastSheet(listing, start_us, begin, tiles,
                                       length_us, step, false, true);
  if (!exact.fallback.empty()) return fail(exact.fallback);
  key = PlanKeyFrameSheet(listing, start_us, begin, tiles, step, length_us);
  if (!key.plan.fallback.empty()) return key;
  const std::string problem = ReachProblem(
      exact, windowed, tiles,
      SeekShiftTicks(start_us, begin, listing.num, listing.den), step);
  return problem.empty() ? key : fail(problem);
}

std::vector<ListingWindow> ListingPieces(int32_t begin, int64_t tiles,
                                         int32_t step, int cores) {
  const int64_t span = ListingSeconds(tiles, step);
  const int64_t count =
      std::min<int64_t>({int64_t{cores}, span / kPieceSeconds, kMostPieces});
  if (count < 2 || Wide{begin} + span > INT32_MAX) return {};
  const int64_t length = span / count;
  std::vector<ListingWindow> pieces;
  for (int64_t c = 0; c < count; ++c) {
    ListingWindow piece;
    piece.seek = static_cast<int32_t>(begin + c * length);
    // Into the next piece, past the key frame its seek lands on (at or
    // before its seek), and the listing's end for the last.
    piece.read_ms =
        (c + 1 < count ? length + kPieceOverlap : span - c * length) * 1000;
    piece.full_ms = piece.read_ms;
    pieces.push_back(piece);
  }
  return pieces;
}

PacketListing ListingOfPieces(const std::vector<std::string>& texts,
                              const std::vector<ListingWindow>& pieces,
                              const std::string& video_codec, int64_t start_us,
                              std::string* problem) {
  std::vector<std::vector<ListingWindow>> each;
  for (const ListingWindow& piece : pieces) each.push_back({piece});
  Windowed windowed =
      ReadWindows(texts, each, video_codec, start_us, std::nullopt);
  *problem = windowed.problem;
  for (size_t c = 1; c < windowed.reach.size() && problem->empty(); ++c)
    if (windowed.reach[c - 1].key_end < windowed.reach[c].first_dts)
      *problem = "the pieces of the listing leave a gap";
  if (!problem->empty()) return PacketListing();
  return std::move(windowed.merged);
}

}  // namespace quelmo
