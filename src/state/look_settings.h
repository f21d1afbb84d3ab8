// The opt-in options of how a sheet looks and what it shows. A run whose
// argument text asks for none of them makes the sheet as it always did.
#pragma once

#include <string>

namespace quelmo {

struct SheetLook {
  bool spread = false;       // "--spread": the frames cover the whole movie
  int every = 0;             // "--every S": S seconds between frames; 0: 20
  bool keep_aspect = false;  // "--keep-aspect": tiles of the movie's shape
  bool timestamps = false;   // "--timestamps": each frame's time on its tile
  bool header = false;       // "--header": a band of the movie's facts on top
  int gap = 0;               // "--gap N": pixels between and around the tiles
  std::string background;    // "--background COLOUR", as 0xRRGGBB; empty: none
  bool strict = false;       // "--strict": a short sheet ends with its status
  bool tonemap = false;      // "--tonemap": HDR movies tone-mapped to SDR
  bool skip_blank = false;   // "--skip-blank": a blank frame's tile moves on

  // True when none of them is asked for.
  bool Standard() const {
    return !spread && every == 0 && !keep_aspect && !timestamps && !header &&
           gap == 0 && background.empty() && !strict && !tonemap && !skip_blank;
  }
};

}  // namespace quelmo
