#include "job/listing_windows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "job/fast_sheet.h"
#include "job/ffmpeg_commands.h"
#include "job/ffmpeg_text.h"
#include "job/key_frames.h"
#include "platform/conventions.h"

namespace quelmo {
namespace {

// A movie of one frame a second in a time base of whole seconds, from 0 to
// length - 1, key frames at the times given. With b_frames, two B-frames
// between each picture decoded before them: decode order I P B B P B B ...,
// each decoding time two seconds before its decode order's second.
struct Frame {
  int64_t dts, pts;
  bool key;
};

std::vector<Frame> MovieFrames(int64_t length, const std::vector<int64_t>& keys,
                               bool b_frames) {
  std::vector<bool> is_key(static_cast<size_t>(length), false);
  for (int64_t k : keys)
    if (k < length) is_key[static_cast<size_t>(k)] = true;
  std::vector<int64_t> order;  // presentation times in decode order
  for (int64_t t = 0; t < length;) {
    if (!b_frames || is_key[static_cast<size_t>(t)] || t + 2 >= length) {
      order.push_back(t++);
      continue;
    }
    // P at t + 2, then the B-frames at t and t + 1, unless a key frame lies
    // among them (it starts a group of its own).
    if (is_key[static_cast<size_t>(t + 1)] ||
        is_key[static_cast<size_t>(t + 2)]) {
      order.push_back(t++);
      continue;
    }
    order.push_back(t + 2);
    order.push_back(t);
    order.push_back(t + 1);
    t += 3;
  }
  std::vector<Frame> frames;
  for (size_t i = 0; i < order.size(); ++i)
    frames.push_back({static_cast<int64_t>(i) - (b_frames ? 2 : 0), order[i],
                      is_key[static_cast<size_t>(order[i])]});
  return frames;
}

// The framecrc lines of stream s (and its IDR copy as s + 1) of what
// FFmpeg lists after a seek to seek seconds: from the last key frame whose
// decoding time is at or before it, while the decoding time after the seek
// stays below read seconds, every key frame and the other packets whose
// decoding time after it is at most full seconds.
std::string Stream(const std::vector<Frame>& frames, int s, int64_t seek,
                   double full, double read) {
  size_t landing = 0;
  for (size_t i = 0; i < frames.size(); ++i)
    if (frames[i].key && frames[i].dts <= seek) landing = i;
  const std::string head = std::to_string(s) + ", ";
  const std::string idr_head = std::to_string(s + 1) + ", ";
  std::string text = "#tb " + std::to_string(s) + ": 1/1\n#codec_id " +
                     std::to_string(s) + ": h264\n#tb " +
                     std::to_string(s + 1) + ": 1/1\n";
  for (size_t i = landing; i < frames.size(); ++i) {
    const Frame& f = frames[i];
    if (static_cast<double>(f.dts - seek) >= read) break;
    if (!f.key && static_cast<double>(f.dts - seek) > full) continue;
    const std::string times =
        std::to_string(f.dts - seek) + ", " + std::to_string(f.pts - seek);
    text += head + times + ", 1, 100, 0x0" + (f.key ? "" : ", F=0x0") + "\n";
    if (f.key) text += idr_head + times + ", 1, 90, 0x0\n";
  }
  return text;
}

std::string WindowsText(const std::vector<Frame>& frames,
                        const std::vector<ListingWindow>& windows) {
  std::string text;
  for (size_t k = 0; k < windows.size(); ++k)
    text += Stream(frames, static_cast<int>(2 * k), windows[k].seek,
                   static_cast<double>(windows[k].full_ms) / 1000,
                   static_cast<double>(windows[k].read_ms) / 1000);
  return text;
}

// The whole listing after the seek to begin, as ListingCommand's.
PacketListing WholeListing(const std::vector<Frame>& frames, int32_t begin,
                           int64_t tiles, int32_t step) {
  const double seconds = static_cast<double>(ListingSeconds(tiles, step));
  return ReadPacketListing(Stream(frames, 0, begin, seconds, seconds));
}

TEST(ListingWindows, WindowsOnlyWhereTheStepIsLong) {
  EXPECT_TRUE(KeyFrameWindows(120, 12, kSecondsBetweenFrames, 0.04).empty());
  EXPECT_TRUE(KeyFrameWindows(0, 20, 60, 0.04).empty());
  // Too many seeks cost more than the listing they save.
  EXPECT_TRUE(KeyFrameWindows(0, 100, 54, 0.04).empty());
  EXPECT_TRUE(KeyFrameWindows(0, 64, 300, 0.04).empty());
  const std::vector<ListingWindow> windows = KeyFrameWindows(7, 20, 270, 0.04);
  ASSERT_EQ(windows.size(), 21u);
  for (size_t k = 0; k < windows.size(); ++k) {
    EXPECT_EQ(windows[k].seek, 7 + 270 * static_cast<int32_t>(k));
    // The frame the select takes lies after the step's time by at most a
    // frame for each step before it.
    EXPECT_GE(windows[k].full_ms, 1000 + 40 * static_cast<int64_t>(k + 1));
    EXPECT_GT(windows[k].read_ms, windows[k].full_ms);
  }
}

// Each case's plan from its windows is the whole listing's, to the entry;
// or the windows say they cannot show what it needs.
TEST(ListingWindows, ThePlanOfTheWholeListingOrWhyNot) {
  struct Case {
    const char* what;
    int64_t length;
    std::vector<int64_t> keys;
    bool b_frames;
    bool windows_do;  // the windows' plan stands
  };
  std::vector<int64_t> every_ten, every_250, cut_shy;
  for (int64_t t = 0; t < 1300; t += 10) every_ten.push_back(t);
  for (int64_t t = 0; t < 1300; t += 250) every_250.push_back(t);
  // Each key frame 3 s before a tile, the one after it 7 s past it.
  for (int64_t t = 0; t < 1300; t += 10) cut_shy.push_back(t + 7);
  cut_shy.insert(cut_shy.begin(), 0);
  const Case cases[] = {
      {"a key frame every 10 s", 1300, every_ten, false, true},
      {"with B-frames", 1300, every_ten, true, true},
      {"key frames 3 s before each tile", 1300, cut_shy, true, true},
      // The key frame nearest a tile lies farther than the windows read.
      {"a key frame every 250 s", 1300, every_250, false, false},
      // Near 300 only 330 lies within half a step; the windows of 300 and
      // 600 (which lands on 590) list neither 330 nor anything between.
      {"a key frame no window lists",
       1300,
       {0, 100, 330, 590, 900, 1200},
       false,
       false},
      // The frame after the last tile would lie at 1200: the last window
      // reads to the movie's end.
      {"the movie ends at the last window", 1200, every_ten, true, true},
  };
  const int32_t begin = 0, step = 300;
  const int64_t tiles = 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Frame> frames = MovieFrames(c.length, c.keys, c.b_frames);
    const std::vector<ListingWindow> windows =
        KeyFrameWindows(begin, tiles, step, 1.0);
    ASSERT_EQ(windows.size(), 5u);
    const std::optional<int64_t> length_us = c.length * 1000000;
    const KeyFramePlan whole =
        PlanKeyFrameSheet(WholeListing(frames, begin, tiles, step), 0, begin,
                          tiles, step, length_us);
    ASSERT_EQ(whole.plan.fallback, "");
    const KeyFramePlan windowed =
        PlanKeyFramesFromWindows(WindowsText(frames, windows), windows, "h264",
                                 0, begin, tiles, step, length_us);
    if (!c.windows_do) {
      EXPECT_NE(windowed.plan.fallback, "");
      continue;
    }
    ASSERT_EQ(windowed.plan.fallback, "");
    ASSERT_EQ(windowed.plan.entries.size(), whole.plan.entries.size());
    for (size_t k = 0; k < whole.plan.entries.size(); ++k) {
      EXPECT_EQ(windowed.plan.entries[k].pts, whole.plan.entries[k].pts) << k;
      EXPECT_EQ(windowed.plan.entries[k].inpoint_us,
                whole.plan.entries[k].inpoint_us)
          << k;
      EXPECT_EQ(windowed.plan.entries[k].decodes, whole.plan.entries[k].decodes)
          << k;
    }
    EXPECT_EQ(windowed.exact_tiles, whole.exact_tiles);
    EXPECT_EQ(windowed.plan.only_key_frames, whole.plan.only_key_frames);
  }
}

// What the windows cannot stand for: a seek that lands on no key frame, a
// window with nothing in it, a listing cut short.
TEST(ListingWindows, WindowsThatShowTooLittleSayWhy) {
  std::vector<int64_t> keys;
  for (int64_t t = 0; t < 1300; t += 10) keys.push_back(t);
  const std::vector<Frame> frames = MovieFrames(1300, keys, false);
  const std::vector<ListingWindow> windows = KeyFrameWindows(0, 4, 300, 1.0);
  const std::string text = WindowsText(frames, windows);
  auto plan = [&](const std::string& listing) {
    return PlanKeyFramesFromWindows(listing, windows, "h264", 0, 0, 4, 300,
                                    1300 * 1000000)
        .plan.fallback;
  };
  EXPECT_EQ(plan(text), "");
  // Window 2 (streams 4 and 5) landing after a key frame.
  std::string off_key = text;
  const size_t at = off_key.find("\n4, ");
  off_key.insert(at + 1, "4, -1, -1, 1, 100, 0x0, F=0x0\n");
  EXPECT_NE(plan(off_key), "");
  // Window 4 (streams 8 and 9) empty.
  EXPECT_NE(plan(text.substr(0, text.find("\n8, ") + 1)), "");
  EXPECT_NE(plan(""), "");
  EXPECT_NE(plan(text + "3, x\n"), "");
}

// One input for each window, sought to its time and read for its seconds;
// its packets other than key frames dropped after its seconds listed whole;
// for H.264 the IDR copy of each as in the whole listing.
TEST(ListingWindows, OneRunListsEveryWindow) {
  const std::vector<ListingWindow> windows = {{7, 2040, 22040},
                                              {277, 2080, 22080}};
  EXPECT_EQ(WindowListingCommand("/q m/ffmpeg", "/f/a b.mp4", windows, "h264"),
            "\"/q m/ffmpeg\" -v error -ss 7 -t 22.040 -i \"/f/a b.mp4\" "
            "-ss 277 -t 22.080 -i \"/f/a b.mp4\" -map 0:v:0 -map 0:v:0 "
            "-map 1:v:0 -map 1:v:0 -c copy "
            "-bsf:v:0 noise=drop=not(key)*gt(dts*tb\\,2.040) "
            "-bsf:v:1 noise=drop=not(key),filter_units=pass_types=5 "
            "-bsf:v:2 noise=drop=not(key)*gt(dts*tb\\,2.080) "
            "-bsf:v:3 noise=drop=not(key),filter_units=pass_types=5 "
            "-flush_packets 0 -f framecrc -");
  // A window listed whole drops nothing.
  EXPECT_EQ(WindowListingCommand("/f", "/a.mp4", {{0, 3000, 3000}}, "mpeg4"),
            "\"/f\" -v error -ss 0 -t 3.000 -i \"/a.mp4\" -map 0:v:0 -c copy "
            "-flush_packets 0 -f framecrc -");
  EXPECT_EQ(WindowListingCommand("/f", "-x.mp4", {{0, 1500, 3000}}, "mpeg4"),
            "\"/f\" -v error -ss 0 -t 3.000 -i \"" + std::string(".") +
                kPathSeparator +
                "-x.mp4\" -map 0:v:0 -c copy "
                "-bsf:v:0 noise=drop=not(key)*gt(dts*tb\\,1.500) "
                "-flush_packets 0 -f framecrc -");
}

// The whole listing in pieces, each listed by a run of its own at once:
// the very listing one run gives, or why not.
TEST(ListingWindows, PiecesMakeTheWholeListing) {
  EXPECT_TRUE(ListingPieces(120, 12, kSecondsBetweenFrames, 6).empty());
  EXPECT_TRUE(ListingPieces(0, 20, 270, 1).empty());
  const std::vector<ListingWindow> two = ListingPieces(0, 4, 300, 2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].seek, 0);
  EXPECT_EQ(two[1].seek, 765);
  // Each piece reads into the next one's, the last to the listing's end.
  EXPECT_EQ(two[0].read_ms, 767000);
  EXPECT_EQ(two[1].read_ms, 765000);
  // At most four at once: each run holds the movie's index and its own
  // buffers, some 85 MB for a feature film.
  EXPECT_EQ(ListingPieces(0, 20, 300, 64).size(), 4u);
  EXPECT_EQ(ListingPieces(0, 4, 300, 64).size(), 4u);
  std::vector<int64_t> keys;
  for (int64_t t = 0; t < 1700; t += 13) keys.push_back(t);
  const struct {
    bool b_frames;
    int cores;
  } cases[] = {{false, 2}, {true, 3}, {true, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cores);
    const std::vector<Frame> frames = MovieFrames(1700, keys, c.b_frames);
    const std::vector<ListingWindow> pieces = ListingPieces(7, 4, 300, c.cores);
    ASSERT_GE(pieces.size(), 2u);
    std::string problem;
    auto texts = [&](const std::vector<ListingWindow>& listed) {
      std::vector<std::string> each;
      for (const ListingWindow& piece : listed)
        each.push_back(WindowsText(frames, {piece}));
      return each;
    };
    const PacketListing listing =
        ListingOfPieces(texts(pieces), pieces, "h264", 0, &problem);
    ASSERT_EQ(problem, "");
    const PacketListing whole = WholeListing(frames, 7, 4, 300);
    auto same = [](const std::vector<ListedPacket>& a,
                   const std::vector<ListedPacket>& b) {
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i)
        if (a[i].pts != b[i].pts || a[i].dts != b[i].dts ||
            a[i].key != b[i].key)
          return false;
      return true;
    };
    EXPECT_TRUE(same(listing.packets, whole.packets));
    EXPECT_TRUE(same(listing.idr, whole.idr));
    EXPECT_EQ(listing.num, whole.num);
    EXPECT_EQ(listing.den, whole.den);
    EXPECT_EQ(listing.codec, "h264");
    // A piece that stops before the next one starts leaves a gap.
    std::vector<ListingWindow> short_first = pieces;
    short_first[0].read_ms -= 30000;
    ListingOfPieces(texts(short_first), pieces, "h264", 0, &problem);
    EXPECT_NE(problem, "");
  }
}

// The windows listed by several runs at once, each of consecutive windows:
// the plan of one run's listing of them all.
TEST(ListingWindows, SeveralRunsListTheWindowsOfOne) {
  std::vector<int64_t> keys = {0};
  for (int64_t t = 7; t < 3300; t += 10) keys.push_back(t);
  const std::vector<Frame> frames = MovieFrames(3300, keys, true);
  const std::vector<ListingWindow> windows = KeyFrameWindows(0, 10, 300, 1.0);
  const KeyFramePlan one =
      PlanKeyFramesFromWindows(WindowsText(frames, windows), windows, "h264", 0,
                               0, 10, 300, int64_t{3300} * 1000000);
  ASSERT_EQ(one.plan.fallback, "");
  for (int runs : {1, 2, 3, 11, 20}) {
    SCOPED_TRACE(runs);
    const std::vector<std::vector<ListingWindow>> cut =
        WindowRuns(windows, runs);
    ASSERT_EQ(cut.size(), static_cast<size_t>(std::min(runs, 11)));
    std::vector<std::string> texts;
    size_t count = 0;
    for (const std::vector<ListingWindow>& part : cut) {
      EXPECT_LE(part.size(), (windows.size() + cut.size() - 1) / cut.size());
      for (const ListingWindow& w : part)
        EXPECT_EQ(w.seek, windows[count++].seek);
      texts.push_back(WindowsText(frames, part));
    }
    EXPECT_EQ(count, windows.size());
    const KeyFramePlan several = PlanKeyFramesFromWindows(
        texts, cut, "h264", 0, 0, 10, 300, int64_t{3300} * 1000000);
    ASSERT_EQ(several.plan.fallback, "");
    ASSERT_EQ(several.plan.entries.size(), one.plan.entries.size());
    for (size_t k = 0; k < one.plan.entries.size(); ++k)
      EXPECT_EQ(several.plan.entries[k].inpoint_us,
                one.plan.entries[k].inpoint_us);
  }
}

}  // namespace
}  // namespace quelmo
