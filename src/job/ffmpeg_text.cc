#include "job/ffmpeg_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <regex>
#include <string_view>

#include "job/text_lines.h"
#include "platform/split_text.h"
#include "platform/text_codec.h"

namespace quelmo {
namespace {

constexpr int64_t kMicro = 1000000;
constexpr char kDurationMarker[] = "Duration: ";
// The array's closing zero is not counted, which leaves 10 characters.
constexpr size_t kDurationMarkerLength = sizeof(kDurationMarker) - 1;
// Eight characters hold "hh:mm:ss" when the hours have two digits.
constexpr size_t kWindowLength = 8;

// In a report without FFmpeg's duration line (not FFmpeg's, or cut short):
// the first line whose text, after its blanks, begins with the marker.
size_t DurationLineMarker(const std::string& report) {
  for (size_t line = 0; line < report.size();) {
    size_t text = report.find_first_not_of(" \t", line);
    if (text == std::string::npos) break;
    if (report.compare(text, kDurationMarkerLength, kDurationMarker) == 0)
      return text;
    // A lone "\r" ends a line here too. "\r\n" just gives one more empty line, which cannot match
    // the marker.
    line = report.find_first_of("\r\n", text);
    if (line == std::string::npos) break;
    ++line;
  }
  return std::string::npos;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads text[*at...] as it must be; false (and *at anywhere) when not.
bool Take(std::string_view text, size_t* at, std::string_view part) {
  // Near the end of text substr gives a shorter piece, which compares unequal, so a cut line fails
  // here without a length check. *at must not be past the end of text.
  if (text.substr(*at, part.size()) != part) return false;
  *at += part.size();
  return true;
}

// A number as printf's "%02d" (or "%d") prints it: an optional "-", digits,
// at least min_length characters in all.
bool TakeNumber(std::string_view text, size_t* at, size_t min_length = 1) {
  // The sign counts towards min_length, as it does in printf's width: "%02d" prints minus five as
  // "-5", and that passes with min_length 2, while a bare "5" does not.
  size_t start = *at;
  if (*at < text.size() && text[*at] == '-') ++*at;
  size_t digits = *at;
  while (*at < text.size() && IsDigit(text[*at])) ++*at;
  return *at > digits && *at - start >= min_length;
}

// Takes exactly count digits. A further digit is left in place, and the caller's next Take fails
// on it.
bool TakeDigits(std::string_view text, size_t* at, size_t count) {
  for (size_t i = 0; i < count; ++i, ++*at)
    if (*at >= text.size() || !IsDigit(text[*at])) return false;
  return true;
}

// True when line (without its line end) is FFmpeg's duration line, whole.
bool IsDurationLine(std::string_view line) {
  size_t at = 0;
  // The two blanks are part of the form: a "Duration: " with another indent, such as one in a
  // metadata value, is refused. FindDurationLine relies on them when it sets the marker.
  if (!Take(line, &at, "  Duration: ")) return false;
  if (!Take(line, &at, "N/A") &&
      !(TakeNumber(line, &at, 2) && Take(line, &at, ":") &&
        TakeNumber(line, &at, 2) && Take(line, &at, ":") &&
        TakeNumber(line, &at, 2) && Take(line, &at, ".") &&
        TakeNumber(line, &at, 2)))
    return false;
  // The start may be absent, but once its label is there it must be complete: an optional sign,
  // digits, a point and six digits.
  if (Take(line, &at, ", start: ")) {
    if (at < line.size() && line[at] == '-') ++at;
    size_t digits = at;
    while (at < line.size() && IsDigit(line[at])) ++at;
    if (at == digits || !Take(line, &at, ".") || !TakeDigits(line, &at, 6))
      return false;
  }
  if (!Take(line, &at, ", bitrate: ")) return false;
  if (!Take(line, &at, "N/A") &&
      !(TakeNumber(line, &at) && Take(line, &at, " kb/s")))
    return false;
  // Anything left after the bitrate means the line only resembles FFmpeg's.
  return at == line.size();
}

// "[-]<s>.<uuuuuu>," at the front of text.
std::optional<int64_t> StartTime(std::string_view text) {
  bool negative = !text.empty() && text[0] == '-';
  size_t at = negative ? 1 : 0;
  size_t whole = DigitsAt(text, at);
  if (whole == 0 || at + whole >= text.size() || text[at + whole] != '.')
    return std::nullopt;
  size_t point = at + whole;
  // Exactly six digits and then the comma: the fraction can be read as microseconds without
  // scaling.
  if (DigitsAt(text, point + 1) != 6 || point + 7 >= text.size() ||
      text[point + 7] != ',')
    return std::nullopt;
  std::optional<int64_t> seconds = Integer(text.substr(at, whole));
  std::optional<int64_t> micros = Integer(text.substr(point + 1, 6));
  // FFmpeg prints the seconds of the start as an int.
  if (!seconds || *seconds > std::numeric_limits<int32_t>::max())
    return std::nullopt;
  // The sign is put on after both parts are joined, so that it covers the fraction as well:
  // "-1.500000," gives -1500000, and "-0.500000," keeps its sign although its whole part is 0.
  int64_t us = *seconds * kMicro + *micros;
  return negative ? -us : us;
}

// "<h>:<mm>:<ss>.<hh>" at the front of text, in µs.
std::optional<int64_t> LengthOf(std::string_view text) {
  size_t hours = DigitsAt(text, 0);
  // Nine more characters must follow the hours, ":mm:ss.hh". At most nine digits of hours keep the
  // sum in microseconds within 64 bits. "N/A" and a negative length have no digit in front and
  // give nothing.
  if (hours == 0 || hours > 9 || text.size() < hours + 9) return std::nullopt;
  std::string_view rest = text.substr(hours);
  if (rest[0] != ':' || DigitsAt(rest, 1) != 2 || rest[3] != ':' ||
      DigitsAt(rest, 4) != 2 || rest[6] != '.' || DigitsAt(rest, 7) != 2)
    return std::nullopt;
  // The checks above leave only short runs of digits, so each Integer has a value. "01:02:03.45"
  // gives 3600 + 120 + 3 = 3723 seconds, and with 45 hundredths 3723450000 µs.
  const int64_t seconds = *Integer(text.substr(0, hours)) * 3600 +
                          *Integer(rest.substr(1, 2)) * 60 +
                          *Integer(rest.substr(4, 2));
  return seconds * kMicro + *Integer(rest.substr(7, 2)) * 10000;
}

}  // namespace

// Counts the lines that have the whole form, but keeps the place of the last one. With lines at 0,
// marker and end have not been set from the report.
DurationLine FindDurationLine(const std::string& report) {
  DurationLine found;
  bool after_header = false;
  for (size_t start = 0; start < report.size();) {
    size_t end = report.find('\n', start);
    if (end == std::string::npos) end = report.size();
    std::string_view line(report.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Lines before the input's header are not looked at as duration lines, and neither is the
    // header.
    if (!after_header) {
      after_header = line.starts_with("Input #0, ");
    } else if (IsDurationLine(line)) {
      ++found.lines;
      // Past the two blanks, on the "D" of the marker. The end below leaves out a trailing "\r".
      found.marker = start + 2;
      found.end = start + line.size();
    }
    start = end + 1;
  }
  return found;
}

std::string DurationWindow(const std::string& report) {
  // Without the marker the window starts at the 10th letter, as if the
  // marker had stood at position 0.
  const DurationLine line = FindDurationLine(report);
  // The strict line wins; the loose search runs when there is none. "  Duration: 01:02:03.45,
  // start: ..." gives the window "01:02:03". A length of "N/A" is not filtered out: the window
  // then holds "N/A" and the characters after it.
  size_t marker = line.lines > 0 ? line.marker : DurationLineMarker(report);
  size_t start = marker == std::string::npos
                     ? SkipCharacters(report, 0, kDurationMarkerLength - 1)
                     : marker + kDurationMarkerLength;
  size_t end = SkipCharacters(report, start, kWindowLength);
  return report.substr(start, end - start);
}

namespace {

// One stream line of input 0 as FFmpeg prints it: "Stream #0:<n>", an
// optional "[0x<id>]" and "(<language>)", ": <kind>: " and the rest.
struct StreamLine {
  std::string_view kind;  // "Video", "Audio", ...
  std::string_view rest;  // what follows "<kind>: "
};

bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The line as a stream line of input 0, when it is one: two blanks in front
// (four before FFmpeg 5), then the form above.
std::optional<StreamLine> AsStreamLine(std::string_view line) {
  size_t at = line.find_first_not_of(' ');
  if (at != 2 && at != 4) return std::nullopt;
  if (!Take(line, &at, "Stream #0:") || DigitsAt(line, at) == 0)
    return std::nullopt;
  at += DigitsAt(line, at);
  for (const auto& [open, close] : {std::pair{'[', ']'}, std::pair{'(', ')'}})
    if (at < line.size() && line[at] == open) {
      const size_t end = line.find(close, at);
      if (end == std::string_view::npos) return std::nullopt;
      at = end + 1;
    }
  if (!Take(line, &at, ": ")) return std::nullopt;
  const size_t kind = at;
  while (at < line.size() && IsLetter(line[at])) ++at;
  if (at == kind) return std::nullopt;
  StreamLine stream{line.substr(kind, at - kind), {}};
  // A stream without codec parameters ends after its kind.
  if (at != line.size() && !Take(line, &at, ": ")) return std::nullopt;
  stream.rest = line.substr(at);
  return stream;
}

// The stream lines of input 0, where FFmpeg's layout puts them: after the
// input's duration line (the first of its form after the "Input #0, "
// header; after the header when there is none), up to the header of
// another input or of an output. The container's tags come before the
// duration line and a tag's value never begins a line so (FFmpeg prints its
// line breaks behind a ": " of their own), so a tag's text is never read as
// a stream's. A key with line breaks is printed as it stands: among the
// container's tags it can add a duration line and stream lines after it,
// among a stream's tags stream lines after that stream's. With
// after_last_duration, only those after the last duration line count, so
// the first kind is never read and the second leaves no stream at all.
// A text without the header (not FFmpeg's report) is read whole.
std::vector<StreamLine> StreamLinesOf(const std::string& report,
                                      bool after_last_duration = false) {
  const std::vector<std::string_view> lines = LinesOf(report);
  size_t first = 0;
  bool header = false;
  for (size_t i = 0; i < lines.size() && !header; ++i)
    if (StartsWith(lines[i], "Input #0, ")) {
      header = true;
      first = i + 1;
    }
  std::vector<StreamLine> before_duration, streams;
  bool after_duration = false;
  for (size_t i = first; i < lines.size(); ++i) {
    if (header &&
        (StartsWith(lines[i], "Input #") || StartsWith(lines[i], "Output #")))
      break;
    if (header && IsDurationLine(lines[i])) {
      if (after_last_duration) streams.clear();
      after_duration = true;
    } else if (std::optional<StreamLine> stream = AsStreamLine(lines[i])) {
      (after_duration ? streams : before_duration).push_back(*stream);
    }
  }
  return after_duration ? streams : before_duration;
}

// The first stream line of this kind; empty when there is none.
std::string_view FirstStream(const std::vector<StreamLine>& streams,
                             std::string_view kind) {
  for (const StreamLine& stream : streams)
    if (stream.kind == kind) return stream.rest;
  return std::string_view();
}

// The codec's name: the first word of a stream line's rest.
std::string CodecOf(std::string_view rest) {
  return std::string(rest.substr(0, rest.find_first_of(" ,(")));
}

// The pixel format of a video stream line after its "Video: ": the field
// after the codec's (whose brackets may hold commas), up to its own
// brackets ("yuv420p(tv, bt709, progressive)").
// Where the first comma outside brackets is; npos when there is none.
size_t CommaOutsideBrackets(std::string_view text) {
  int depth = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '(') ++depth;
    if (text[at] == ')' && depth > 0) --depth;
    if (text[at] == ',' && depth == 0) return at;
  }
  return std::string_view::npos;
}

// The field after the codec's (whose brackets may hold commas), whole:
// "yuv420p10le(tv, bt2020nc/bt2020/smpte2084, progressive)".
std::string_view PixelFieldOf(std::string_view text) {
  const size_t comma = CommaOutsideBrackets(text);
  if (comma == std::string_view::npos) return std::string_view();
  std::string_view field = text.substr(comma + 1);
  field.remove_prefix(std::min(field.find_first_not_of(' '), field.size()));
  return field.substr(0, CommaOutsideBrackets(field));
}

std::string_view PixelFormatOf(std::string_view text) {
  std::string_view field = PixelFieldOf(text);
  size_t end = 0;
  while (end < field.size() &&
         (std::isalnum(static_cast<unsigned char>(field[end])) ||
          field[end] == '_'))
    ++end;
  return field.substr(0, end);
}

// The profile of a stream line's rest: the brackets right after the
// codec's name, unless they hold the codec's tag ("avc1 / 0x31637661").
std::string ProfileOf(std::string_view rest) {
  const size_t open = rest.find_first_of(" ,(");
  if (open == std::string_view::npos || !rest.substr(open).starts_with(" ("))
    return std::string();
  const size_t close = rest.find(')', open);
  if (close == std::string_view::npos) return std::string();
  const std::string_view profile = rest.substr(open + 2, close - open - 2);
  if (profile.find(" / 0x") != std::string_view::npos) return std::string();
  return std::string(profile);
}

// The fields of a stream line's rest, split at its commas outside brackets.
std::vector<std::string_view> FieldsOf(std::string_view rest) {
  std::vector<std::string_view> fields;
  for (;;) {
    const size_t comma = CommaOutsideBrackets(rest);
    fields.push_back(Trimmed(rest.substr(0, comma)));
    if (comma == std::string_view::npos) return fields;
    rest.remove_prefix(comma + 1);
  }
}

// The container's title tag: in the input's own Metadata block (two blanks
// in, right after the "Input #0, " header and before the duration line),
// the key "title" four blanks in, padded to its column, and the lines of
// its value that follow with the key's place blank.
std::string TitleOf(const std::vector<std::string_view>& lines) {
  size_t at = 0;
  while (at < lines.size() && !StartsWith(lines[at], "Input #0, ")) ++at;
  if (++at >= lines.size() || lines[at] != "  Metadata:") return std::string();
  std::string title;
  bool in_title = false;
  for (++at; at < lines.size() && StartsWith(lines[at], "    "); ++at) {
    const std::string_view line = lines[at];
    const size_t colon = line.find(": ");
    if (colon == std::string_view::npos) break;
    const std::string_view key = Trimmed(line.substr(0, colon));
    const std::string_view value = line.substr(colon + 2);
    if (key.empty() && in_title) {
      title += ' ';
      title += value;
    } else if (!key.empty()) {
      if (in_title) break;
      in_title = key == "title";
      if (in_title) title = std::string(value);
    }
  }
  return title;
}

}  // namespace

ProbeFacts ReadProbeFacts(const std::string& report) {
  ProbeFacts facts;
  bool have_container = false;
  for (std::string_view line : LinesOf(report)) {
    constexpr std::string_view kInput = "Input #0, ";
    constexpr std::string_view kFrom = ", from '";
    if (!have_container && StartsWith(line, kInput)) {
      size_t from = line.find(kFrom, kInput.size());
      if (from != std::string_view::npos) {
        facts.container =
            std::string(line.substr(kInput.size(), from - kInput.size()));
        have_container = true;
      }
    }
    // The banner's "  libavfilter     8. 44.100 /  8. 44.100", before it.
    constexpr std::string_view kFilters = "  libavfilter ";
    if (!have_container && StartsWith(line, kFilters)) {
      const size_t at = line.find_first_not_of(' ', kFilters.size());
      if (at != std::string_view::npos)
        std::from_chars(line.data() + at, line.data() + line.size(),
                        facts.libavfilter_major);
    }
  }
  for (const StreamLine& stream : StreamLinesOf(report)) {
    if (stream.kind != "Video") continue;
    if (facts.video_streams == 0) {
      facts.video_codec = CodecOf(stream.rest);
      facts.pixel_format = std::string(PixelFormatOf(stream.rest));
    }
    ++facts.video_streams;
  }
  // The start of FFmpeg's own duration line.
  const DurationLine duration = FindDurationLine(report);
  facts.duration_lines = duration.lines;
  if (duration.lines > 0) {
    constexpr std::string_view kStart = ", start: ";
    std::string_view line(report.data() + duration.marker,
                          duration.end - duration.marker);
    size_t at = line.find(kStart);
    // The line's form ends the start at ", bitrate: ".
    if (at != std::string_view::npos)
      facts.start_us = StartTime(line.substr(at + kStart.size()));
    facts.length_us = LengthOf(line.substr(sizeof "Duration: " - 1));
  }
  return facts;
}

namespace {

// The display matrix's turn FFmpeg prints among the side data of the stream
// whose line ends where stream_rest does ("    Side data:", then
// "      displaymatrix: rotation of -90.00 degrees"), up to the next stream
// line; a stream's tags come before its side data, so the last such line
// counts. In degrees 0 to 359, 0 when there is none.
int RotationOf(const std::string& report, std::string_view stream_rest) {
  if (stream_rest.data() == nullptr) return 0;
  static const std::regex kRotation(
      R"(      displaymatrix: rotation of (-?\d{1,6}(\.\d+)?) degrees)");
  const char* stream_end = stream_rest.data() + stream_rest.size();
  bool in_stream = false, in_side_data = false;
  int rotation = 0;
  for (std::string_view line : LinesOf(report)) {
    if (!in_stream) {
      in_stream = line.data() + line.size() == stream_end;
      continue;
    }
    if (AsStreamLine(line) || !StartsWith(line, "    ")) break;
    if (line.find_first_not_of(' ') == 4)
      in_side_data = line == "    Side data:";
    std::match_results<std::string_view::const_iterator> match;
    if (in_side_data &&
        std::regex_match(line.begin(), line.end(), match, kRotation)) {
      const long degrees = std::lround(std::stod(match[1].str()));
      rotation = static_cast<int>((degrees % 360 + 360) % 360);
    }
  }
  return rotation;
}

}  // namespace

StreamFacts ReadStreamFacts(const std::string& report) {
  StreamFacts facts;
  const std::vector<StreamLine> streams = StreamLinesOf(report, true);
  const std::string_view video_rest = FirstStream(streams, "Video");
  const std::string video(video_rest);
  facts.rotation = RotationOf(report, video_rest);
  facts.video_codec = CodecOf(video);
  facts.video_profile = ProfileOf(video);
  const std::string_view audio = FirstStream(streams, "Audio");
  facts.audio_codec = CodecOf(audio);
  facts.audio_profile = ProfileOf(audio);
  const std::vector<std::string_view> fields = FieldsOf(audio);
  for (size_t k = 1; k < fields.size(); ++k)
    if (fields[k].ends_with(" Hz") &&
        DigitsAt(fields[k], 0) == fields[k].size() - 3) {
      facts.sample_rate =
          std::string(fields[k].substr(0, fields[k].size() - 3));
      if (k + 1 < fields.size()) facts.channels = std::string(fields[k + 1]);
      break;
    }
  const DurationLine duration = FindDurationLine(report);
  if (duration.lines > 0) {
    const std::string_view line(report.data() + duration.marker,
                                duration.end - duration.marker);
    constexpr std::string_view kBitrate = ", bitrate: ";
    const size_t at = line.rfind(kBitrate);
    if (at != std::string_view::npos) {
      const std::string_view rate = line.substr(at + kBitrate.size());
      if (rate.ends_with(" kb/s"))
        facts.bitrate_kbs =
            Integer(rate.substr(0, rate.size() - 5)).value_or(0);
    }
  }
  facts.title = TitleOf(LinesOf(report));
  std::smatch match;
  static const std::regex kSize(
      R"(, (\d{1,5})x(\d{1,5})[ ,]|, (\d{1,5})x(\d{1,5})$)");
  if (std::regex_search(video, match, kSize)) {
    const bool first = match[1].matched;
    facts.width = std::stoi(match[first ? 1 : 3]);
    facts.height = std::stoi(match[first ? 2 : 4]);
  }
  static const std::regex kAspect(R"(\[SAR (\d+):(\d+) DAR (\d+):(\d+)\])");
  if (std::regex_search(video, match, kAspect) && std::stoll(match[3]) > 0 &&
      std::stoll(match[4]) > 0) {
    facts.dar_num = std::stoll(match[3]);
    facts.dar_den = std::stoll(match[4]);
  }
  static const std::regex kFps(R"(, ([0-9.]+k?) fps)");
  if (std::regex_search(video, match, kFps)) facts.fps = match[1];
  facts.pixel_format = std::string(PixelFormatOf(video));
  // The transfer is named in the pixel format's brackets.
  const std::string_view pixels = PixelFieldOf(video);
  facts.hdr = pixels.find("smpte2084") != std::string_view::npos ||
              pixels.find("arib-std-b67") != std::string_view::npos;
  // FFmpeg's build, from its banner's configuration line before the input.
  for (std::string_view line : LinesOf(report)) {
    if (StartsWith(line, "Input #")) break;
    if (StartsWith(line, "  configuration: ") &&
        line.find("--enable-libzimg") != std::string_view::npos)
      facts.has_zscale = true;
  }
  return facts;
}

int LumaBits(std::string_view pixel_format) {
  const bool yuv =
      pixel_format.starts_with("yuv") || pixel_format.starts_with("gray") ||
      pixel_format.starts_with("p0") || pixel_format.starts_with("p2") ||
      pixel_format.starts_with("p4");
  if (!yuv || pixel_format.size() < 4 ||
      (!pixel_format.ends_with("le") && !pixel_format.ends_with("be")))
    return 8;
  // The digits before the byte order.
  size_t start = pixel_format.size() - 2;
  while (start > 0 &&
         std::isdigit(static_cast<unsigned char>(pixel_format[start - 1])))
    --start;
  const int bits = std::atoi(
      std::string(pixel_format.substr(start, pixel_format.size() - 2 - start))
          .c_str());
  return bits >= 9 && bits <= 16 ? bits : 8;
}

}  // namespace quelmo
