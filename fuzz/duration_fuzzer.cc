// The duration window of FFmpeg's report and its reading into seconds.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "job/duration.h"
#include "job/ffmpeg_text.h"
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

// A tag as FFmpeg prints it: the key as it stands, padded to 16; each line
// break of the value continues behind a padded ": ", a carriage return
// prints as a blank, other control characters below 0x0e as nothing.
std::string Tag(const std::string& indent, const std::string& key,
                const std::string& value) {
  std::string text = indent + "  " + key;
  if (key.size() < 16) text += std::string(16 - key.size(), ' ');
  text += ": ";
  for (char c : value) {
    if (c == '\n')
      text += "\n" + indent + "  " + std::string(16, ' ') + ": ";
    else if (c == '\r')
      text += ' ';
    else if (c != '\b' && c != '\v' && c != '\f')
      text += c;
  }
  return text + "\n";
}

// A report of FFmpeg's form around a real duration line, with the input's
// name, the container's tags (keys and values of any text) and a stream's
// tags (values of any text) taken from the input cut at NUL bytes: the
// window is that of the real line, whatever the name and the tags hold.
void CheckForgedTags(const uint8_t* data, size_t size) {
  if (size < 6) return;
  const int h = data[0], m = data[1] % 60, s = data[2] % 60;
  const int hundredths = data[3] % 100;
  const std::string formed = (h < 10 ? "0" : "") + std::to_string(h) + ":" +
                             TwoDigits(m) + ":" + TwoDigits(s);
  const std::string start = data[4] % 2 ? "" : ", start: 0.021333";
  const std::string bitrate = data[5] % 2 ? "N/A" : "281 kb/s";
  std::vector<std::string> pieces =
      quelmo_fuzz::CutAtNul(quelmo_fuzz::TextOf(data + 6, size - 6));
  std::string report =
      "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from '" + pieces[0] + "':\n";
  const size_t half = pieces.size() / 2;
  if (half > 1) report += "  Metadata:\n";
  for (size_t i = 1; i + 1 < half + 1; i += 2)
    report += Tag("  ", pieces[i], pieces[i + 1]);
  const std::string real = "  Duration: " + formed + "." +
                           TwoDigits(hundredths) + start +
                           ", bitrate: " + bitrate;
  const size_t real_at = report.size();
  report += real + "\n  Stream #0:0: Video: h264, yuv420p, 25 fps\n";
  if (pieces.size() - half > 1) report += "    Metadata:\n";
  for (size_t i = half + 1; i + 1 < pieces.size(); i += 2) {
    std::string key = pieces[i];
    std::erase(key, '\n');
    report += Tag("    ", key, pieces[i + 1]);
  }
  report += "At least one output file must be specified\n";
  const quelmo::DurationLine line = quelmo::FindDurationLine(report);
  FUZZ_CHECK(line.lines >= 1);
  FUZZ_CHECK(line.marker == real_at + 2);
  FUZZ_CHECK(line.end == real_at + real.size());
  FUZZ_CHECK(quelmo::DurationWindow(report) == formed.substr(0, 8));
  FUZZ_CHECK(quelmo::DurationToSeconds(quelmo::DurationWindow(report)) ==
             quelmo::DurationToSeconds(formed.substr(0, 8)));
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

  // FFmpeg's duration line, when the report has one, is a line of it.
  const quelmo::DurationLine line = quelmo::FindDurationLine(report);
  if (line.lines > 0) {
    FUZZ_CHECK(line.marker >= 2 && line.end <= report.size());
    FUZZ_CHECK(report.compare(line.marker - 2, 12, "  Duration: ") == 0);
    FUZZ_CHECK(line.marker == 2 || report[line.marker - 3] == '\n');
  }

  CheckFormed(data, size);
  CheckForgedTags(data, size);
  return 0;
}
