// The key-frame sheet's packet listing in windows, without platform: in
// place of every packet from the begin to the last tile, one seek for each
// frame the sheet takes, each listing the packets from the key frame it
// lands on to a little after that frame's time, then the key frames alone
// for a while more. A plan from the windows is the plan of the whole
// listing (job/key_frames.h), or it says why the windows cannot show what
// that plan needs, and the whole listing is taken.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "job/key_frames.h"

namespace quelmo {

// One window: a seek to seek seconds after the movie's start, every packet
// decoded up to full_ms after it, then the key frames alone until the
// packets pass read_ms after it.
struct ListingWindow {
  int32_t seek = 0;
  int64_t full_ms = 0;
  int64_t read_ms = 0;
};

// The windows of a key-frame sheet of tiles tiles (and the frame after
// them) step seconds apart from begin, frame_seconds the length of one of
// the movie's frames; none where one listing of it all costs less.
std::vector<ListingWindow> KeyFrameWindows(int32_t begin, int64_t tiles,
                                           int32_t step, double frame_seconds);

// The key-frame plan of the listing of windows (text: FFmpeg's framecrc of
// WindowListingCommand, see job/ffmpeg_commands.h), the very plan the whole
// listing after the seek to windows[0] gives; or one whose fallback says
// why the windows cannot stand for it.
KeyFramePlan PlanKeyFramesFromWindows(const std::string& text,
                                      const std::vector<ListingWindow>& windows,
                                      const std::string& video_codec,
                                      int64_t start_us, int32_t begin,
                                      int64_t tiles, int32_t step,
                                      std::optional<int64_t> length_us);

// The windows cut into at most runs runs of consecutive windows, whose
// sizes differ by one at the most, each to be listed by a run of its own at
// once (the openings of the movie, one a window, then share the cores).
std::vector<std::vector<ListingWindow>> WindowRuns(
    const std::vector<ListingWindow>& windows, int runs);

// The same plan from the listings of such runs (texts: one for each run).
KeyFramePlan PlanKeyFramesFromWindows(
    const std::vector<std::string>& texts,
    const std::vector<std::vector<ListingWindow>>& runs,
    const std::string& video_codec, int64_t start_us, int32_t begin,
    int64_t tiles, int32_t step, std::optional<int64_t> length_us);

// The whole listing of a plan (ListingCommand's) in pieces, each listed
// whole from its own seek into the next one's, the last to the listing's
// end, each by a run of its own (WindowListingCommand of the piece alone),
// all at once; none where the listing is short or there is one core.
std::vector<ListingWindow> ListingPieces(int32_t begin, int64_t tiles,
                                         int32_t step, int cores);

// The listing the pieces' listings (texts: one for each piece) make, as one
// run lists it after the seek to pieces[0]; problem: why it cannot be had
// so (empty: none).
PacketListing ListingOfPieces(const std::vector<std::string>& texts,
                              const std::vector<ListingWindow>& pieces,
                              const std::string& video_codec, int64_t start_us,
                              std::string* problem);

}  // namespace quelmo
