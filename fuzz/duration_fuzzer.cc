// The duration window of FFmpeg's report and its reading into seconds.
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "job/duration.h"
#include "job/movie_rules.h"
#include "platform/text_codec.h"

namespace {

std::string TwoDigits(int n) {
  return std::string(1, static_cast<char>('0' + n / 10)) +
         static_cast<char>('0' + n % 10);
}

// "HH:MM:SS" or "HH:MM:SS.ff" from the first bytes, as FFmpeg writes it,
// checked against the plain sum (hundredths rounded, halves to even).
void CheckFormed(const uint8_t* data, size_t size) {
  if (size < 4) return;
  int h = data[0] % 100, m = data[1] % 60, s = data[2] % 60;
  int hundredths = data[3] % 100;
  bool with_fraction = data[3] >= 100;
  bool padded = size < 5 || data[4] % 2 == 0;
  std::string text = (padded ? TwoDigits(h) : std::to_string(h)) + ":" +
                     (padded ? TwoDigits(m) : std::to_string(m)) + ":" +
                     (padded ? TwoDigits(s) : std::to_string(s));
  int32_t want = h * 3600 + m * 60 + s;
  if (with_fraction) {
    text += "." + TwoDigits(hundredths);
    if (hundredths > 50 || (hundredths == 50 && want % 2 == 1)) ++want;
  }
  FUZZ_CHECK(quelmo::DurationToSeconds(text) == want);
  // As FFmpeg writes it in its report line ("HH:MM:SS.ff"), cut by the
  // window: the hundredths fall outside it.
  if (padded) {
    std::string report = "  Duration: " + text + ", start: 0.000000";
    FUZZ_CHECK(quelmo::DurationToSeconds(quelmo::DurationWindow(report)) ==
               h * 3600 + m * 60 + s);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string report = quelmo_fuzz::TextOf(data, size);

  // The window: a piece of the report, at most 8 characters long.
  std::string window = quelmo::DurationWindow(report);
  FUZZ_CHECK(quelmo::CharacterCount(window) <= 8);
  FUZZ_CHECK(report.find(window) != std::string::npos);

  // Every text gives a number, never below 0 (UndefinedBehaviorSanitizer
  // watches the conversions on the way).
  FUZZ_CHECK(quelmo::DurationToSeconds(report) >= 0);
  FUZZ_CHECK(quelmo::DurationToSeconds(window) >= 0);

  CheckFormed(data, size);
  return 0;
}
