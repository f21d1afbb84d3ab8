// The fast sheet's rules, without platform: the same frames as the sheet
// command, each reached by a seek of its own instead of decoding every frame
// from the begin to the last tile.
//
// The sheet command seeks to the begin and lets select take the first frame
// at or after it, then each first frame at least 20 seconds after the one
// taken before. The fast sheet lists the video packets after the same seek
// (demuxing only), works out from their time stamps which frames select
// would take, and reads just those through FFmpeg's concat demuxer: one entry
// per frame, each from a seek that lands on the key frame it is decoded from
// (to the frame's very time where it is that key frame, else to just after
// the frame before it) to just after it, the entries laid into slots 1000
// seconds apart so that a select on the slots keeps exactly one frame of
// each. The frames then go through the very same
// yadif, scale, setsar and tile filters. A print of what that select kept
// lets the job check the frames afterwards; whenever a rule here or that
// check says no, the job runs the standard sheet command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "job/ffmpeg_text.h"
#include "job/movie_rules.h"

namespace quelmo {

// Why the probe alone rules the fast sheet out; empty when it does not.
// Only containers whose demuxer seeks through an index to a key frame at or
// before the time asked for, and gives each packet its time stamp, qualify.
std::string ProbeFallback(const ProbeFacts& facts);

// Why the movie's path rules the fast sheet out (the list holds it on a
// line of its own); empty when it does not.
std::string NameFallback(const std::string& path);

// How many seconds after the begin the listing covers for this many tiles
// step seconds apart.
int64_t ListingSeconds(int64_t tiles, int32_t step = kSecondsBetweenFrames);

// One frame of the sheet: the concat entry that reaches it.
struct FastEntry {
  int64_t inpoint_us = 0;  // where the entry's seek goes, the movie's own µs
  int64_t pts = 0;         // the frame's own time stamp, in ticks
  // The packets decoded to reach it, from the key frame its seek lands on
  // to it in decode order (1: it is that key frame).
  int64_t decodes = 1;
};

struct FastPlan {
  std::string fallback;  // why the sheet command must be used; empty: none
  int64_t num = 0;       // time base of the video stream
  int64_t den = 0;
  std::vector<FastEntry> entries;  // at most tiles + 1, in sheet order
  int rotation = 0;  // the display matrix's turn (StreamFacts::rotation)
  // HEVC's open groups in the listing, where they were allowed: a splice
  // reaches only key frames, and those only each by a decoder of its own
  // (see job/key_frames.h).
  bool open_groups = false;
  int64_t start_us = 0;  // the movie's start, the probe's (µs)
  // Every entry reaches a key frame at its very time (see KeyFrameEntry):
  // the decoder needs no other frame and may skip them.
  bool only_key_frames = false;
};

// The frames the sheet command's select takes (at most tiles + 1: yadif
// needs the one after the last tile), worked out from the listing after the
// seek to begin, with start_us the movie's start. Time stamps are compared
// in IEEE doubles exactly as the select filter computes them. Fewer frames
// than tiles + 1 are planned only when the listing reaches the end of the
// movie, length_us long (the probe's length). step: the select's seconds
// between frames. For H.264 every key frame a seek lands on must be an IDR
// picture of the listing. on_grid: the frames --skip-blank's choice takes
// where none is blank, each step's first on a grid of steps from the seek
// (see FrameChoice). HEVC's open groups make the plan fall back, unless
// open_groups allows them: then the plan says so, and its entries of frames
// that are not key frames cannot be spliced.
FastPlan PlanFastSheet(const PacketListing& listing, int64_t start_us,
                       int32_t begin, int64_t tiles,
                       std::optional<int64_t> length_us,
                       int32_t step = kSecondsBetweenFrames,
                       bool on_grid = false, bool open_groups = false);

// The fallback of a plan whose listing shows HEVC's open groups.
inline constexpr char kOpenGroupsFallback[] =
    "HEVC key frames with leading pictures (open groups)";

// The shift the listing's seek gives its time stamps, in ticks: a frame's
// own time stamp is its listed one plus this.
int64_t SeekShiftTicks(int64_t start_us, int32_t begin, int64_t num,
                       int64_t den);

// The entry that reaches a key frame at pts (its own time stamp) by a seek
// to exactly its time, so that nothing before it is decoded.
std::optional<FastEntry> KeyFrameEntry(const FastPlan& plan, int64_t pts);

// The text of the ffconcat list of a plan. The list names the movie by its
// path as a "file:" URL, which FFmpeg opens as it stands: no "?", "#", "%"
// or other character of a name is read as a part of a URL.
// times: one for each entry (or none), the text its frames' mark kTimeMark
// carries (see job/sheet_look.h).
std::string ConcatListText(const std::string& path, const FastPlan& plan,
                           const std::vector<std::string>& times = {});

// The time the sheet command draws on each entry's frame (DrawnTime), its
// seek to begin in a movie that starts at start_us.
std::vector<std::string> DrawnTimes(const FastPlan& plan, int64_t start_us,
                                    int32_t begin);

// A list's line naming a file by its path as a "file:" URL (see above).
std::string ConcatFileLine(const std::string& path);

// The one seek slot per frame and where in its slot the frame lies, in
// ticks of the plan's time base.
int64_t SlotTicks(const FastPlan& plan);
int64_t MiddleTicks(const FastPlan& plan);

// The time stamp of the plan's first frame in the fast run (the seek's
// shift taken off), in ticks of the plan's time base.
int64_t FirstFramePts(const FastPlan& plan);

// True when those are the frames the plan wanted, in its order: the first
// tiles + 1 of them (or every one when the movie ends first), at least the
// first tiles of them.
bool PicksMatchPlan(const std::vector<int64_t>& picked, const FastPlan& plan,
                    int64_t tiles);

}  // namespace quelmo
