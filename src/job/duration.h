// The reading of FFmpeg's duration text ("01:02:03") into whole seconds.
#pragma once

#include <cstdint>
#include <string>

namespace quelmo {

// Hours, minutes and seconds separated by ":" (exactly three pieces, each
// read as a number) to whole seconds; 0 when the text holds no usable
// duration. Never fails: every text gives a number.
int32_t DurationToSeconds(const std::string& text);

// True when the text is a time as FFmpeg writes one: three pieces of ASCII
// digits separated by ":" ("00:00:00", a movie shorter than a second, too).
// False for "N/A, sta" and any other text that only reads as 0.
bool IsDurationText(const std::string& text);

}  // namespace quelmo
