// The long options ("--fast", "--jobs N", ...): one table, the one home of
// every long option and of how its value is read. The arguments are read
// once, by FormArguments (run/arguments.h), into LongOptionValues, and
// every part of the run takes what it needs from that. Pure rules, no
// platform in them.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "state/look_settings.h"
#include "state/output_settings.h"
#include "state/run_state.h"

namespace quelmo {

// What the long options of one run ask for.
struct LongOptionValues {
  bool fast = false;  // "--fast" (or the registry value "fast")
  bool key_frames = false;
  int decoders = 0;  // "--decoders N"; 0: not asked
  LibraryOptions library;
  SheetLook look;
  SheetOutput output;
};

struct LongOption {
  const char* name;
  bool takes_value;  // the piece after it is its value
  // What the value may be, in words ("0 to 1024 pixels"); null for an option
  // that takes none.
  const char* range;
  // Applies the option to values; value is the piece after it (never empty),
  // or null for an option that takes none. A value outside the range changes
  // nothing and gives why, to follow the value in a sentence ("is out of
  // that range", "is not a number").
  std::optional<std::string> (*apply)(const std::string* value,
                                      LongOptionValues* values);
};

std::span<const LongOption> LongOptionTable();
const LongOption* LongOptionNamed(std::string_view name);

// Limits of the values. --jobs: as many processors as a Windows process
// runs on (one processor group). --gap: the margin and padding FFmpeg's
// tile filter takes (5.1 and 4.1 alike).
constexpr int kMostJobs = 64;
constexpr int kLongestStep = 24 * 3600;  // --every, seconds
constexpr int kWidestGap = 1024;         // --gap, pixels
constexpr size_t kLongestEnding = 16;    // --also, bytes with the dot

// The endings of "--also .webm,.m4v": each a dot and ASCII letters or
// digits; nothing when any of them is not.
std::vector<std::string> AddedEndings(const std::string& value);

// A colour for --background as FFmpeg is given it, 0xRRGGBB: a name of
// FFmpeg's colour parser (ffmpeg -colors) in any letter case, "grey" or
// "darkgrey", "#RRGGBB" or "0xRRGGBB"; the empty text for anything else.
std::string BackgroundColour(const std::string& value);

}  // namespace quelmo
