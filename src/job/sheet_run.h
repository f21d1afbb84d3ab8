// What a movie's sheet run needs of its movie, worked out before it (see
// PrepareMovie), and what a sheet run counts of the frames it kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "job/fast_sheet.h"
#include "job/movie_rules.h"
#include "job/sheet_look.h"
#include "state/run_state.h"

namespace quelmo {

// What the first part of a movie's job (PrepareMovie) hands the second, the
// sheet run (RunSheet). Everything below the sheet's path is empty until the
// look or a fast way is asked for.
struct SheetRun {
  std::string path;
  std::string prefix;
  std::string encoder;
  MovieNames names;
  RunSettings settings;  // as they stood for this movie
  TileSize tile;
  std::string sheet;
  // Asked for the fast sheet: its plan, worked out beside the probe, or why
  // the fast way is not possible (then the plan holds no entries).
  bool fast_asked = false;
  FastPlan fast_plan{};
  // Asked for the key-frame sheet: the fast plan above is its plan, and
  // this the method's words for the log.
  bool key_frames = false;
  std::string key_method{};
  // FFmpeg's movie source takes dec_threads (libavfilter 8 on; see
  // KeyFramesAloneGraph).
  bool movie_dec_threads = false;
  // The opt-in look (state/look_settings.h) as this movie's command needs it.
  MovieLook look{};
  // Asked for either: the decoded frames' pixel format and pixels, as the
  // probe tells them (see job/fast_parallel.h).
  std::string pixel_format{};
  int64_t frame_pixels = 0;
};

// The frames a sheet holds, when they are counted: how many (-1: not
// counted) and the time of the last of them in the movie.
struct CountedFrames {
  int64_t kept = -1;
  double last_time = 0;
  std::vector<double> times;  // each kept frame's own time after the seek
};

}  // namespace quelmo
