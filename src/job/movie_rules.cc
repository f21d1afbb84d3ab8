#include "job/movie_rules.h"

#include <string_view>

#include "job/round_half_even.h"
#include "platform/command_line.h"
#include "platform/text_codec.h"
#include "state/run_state.h"

namespace quelmo {
namespace {

constexpr char kDurationMarker[] = "Duration: ";
constexpr size_t kDurationMarkerLength = sizeof(kDurationMarker) - 1;
constexpr size_t kWindowLength = 8;

// The program named between double quotes, so that a folder with a blank
// in its name cannot stand for another program.
std::string QuotedProgram(const std::string& encoder) {
  return "\"" + encoder + "\"";
}

// In a report without FFmpeg's duration line (not FFmpeg's, or cut short):
// the first line whose text, after its blanks, begins with the marker.
size_t DurationLineMarker(const std::string& report) {
  for (size_t line = 0; line < report.size();) {
    size_t text = report.find_first_not_of(" \t", line);
    if (text == std::string::npos) break;
    if (report.compare(text, kDurationMarkerLength, kDurationMarker) == 0)
      return text;
    line = report.find_first_of("\r\n", text);
    if (line == std::string::npos) break;
    ++line;
  }
  return std::string::npos;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads text[*at...] as it must be; false (and *at anywhere) when not.
bool Take(std::string_view text, size_t* at, std::string_view part) {
  if (text.substr(*at, part.size()) != part) return false;
  *at += part.size();
  return true;
}

// A number as printf's "%02d" (or "%d") prints it: an optional "-", digits,
// at least min_length characters in all.
bool TakeNumber(std::string_view text, size_t* at, size_t min_length = 1) {
  size_t start = *at;
  if (*at < text.size() && text[*at] == '-') ++*at;
  size_t digits = *at;
  while (*at < text.size() && IsDigit(text[*at])) ++*at;
  return *at > digits && *at - start >= min_length;
}

bool TakeDigits(std::string_view text, size_t* at, size_t count) {
  for (size_t i = 0; i < count; ++i, ++*at)
    if (*at >= text.size() || !IsDigit(text[*at])) return false;
  return true;
}

// True when line (without its line end) is FFmpeg's duration line, whole.
bool IsDurationLine(std::string_view line) {
  size_t at = 0;
  if (!Take(line, &at, "  Duration: ")) return false;
  if (!Take(line, &at, "N/A") &&
      !(TakeNumber(line, &at, 2) && Take(line, &at, ":") &&
        TakeNumber(line, &at, 2) && Take(line, &at, ":") &&
        TakeNumber(line, &at, 2) && Take(line, &at, ".") &&
        TakeNumber(line, &at, 2)))
    return false;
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
  return at == line.size();
}

}  // namespace

MovieNames MovieNamesOf(const std::string& path, char separator) {
  MovieNames names;
  size_t cut = path.rfind(separator);
  names.file_name = cut == std::string::npos ? path : path.substr(cut + 1);
  if (cut != std::string::npos) names.folder = path.substr(0, cut);
  size_t dot = names.file_name.rfind('.');
  names.name_without_extension = dot == std::string::npos
                                     ? names.file_name
                                     : names.file_name.substr(0, dot);
  names.stem = cut == std::string::npos
                   ? names.name_without_extension
                   : names.folder + separator + names.name_without_extension;
  return names;
}

std::string PictureFolderStart(const MovieNames& names) {
  return names.stem.substr(
      0, names.stem.size() - names.name_without_extension.size());
}

bool IsRunFolderName(const std::string& name) {
  constexpr size_t kStart = sizeof(kPictureFolderPrefix) - 1;
  if (name.size() != kStart + 6 || !name.starts_with(kPictureFolderPrefix))
    return false;
  for (size_t i = kStart; i < name.size(); ++i) {
    const char c = name[i];
    if (!(c >= '0' && c <= '9') && !(c >= 'A' && c <= 'Z') &&
        !(c >= 'a' && c <= 'z'))
      return false;
  }
  return true;
}

bool IsReservedDeviceName(const std::string& file_name) {
  // Windows reads only what comes before the first dot, its trailing
  // blanks left out.
  std::string base = file_name.substr(0, file_name.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL")
    return true;
  if (!base.starts_with("COM") && !base.starts_with("LPT")) return false;
  const std::string number = base.substr(3);
  return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') ||
         number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

size_t PicturePathLength(const MovieNames& names) {
  return PictureFolderStart(names).size() + sizeof(kPictureFolderPrefix) - 1 +
         6 + 1 + sizeof(kPictureName) - 1;
}

DurationLine FindDurationLine(const std::string& report) {
  DurationLine found;
  bool after_header = false;
  for (size_t start = 0; start < report.size();) {
    size_t end = report.find('\n', start);
    if (end == std::string::npos) end = report.size();
    std::string_view line(report.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!after_header) {
      after_header = line.starts_with("Input #0, ");
    } else if (IsDurationLine(line)) {
      ++found.lines;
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
  size_t marker = line.lines > 0 ? line.marker : DurationLineMarker(report);
  size_t start = marker == std::string::npos
                     ? SkipCharacters(report, 0, kDurationMarkerLength - 1)
                     : marker + kDurationMarkerLength;
  size_t end = SkipCharacters(report, start, kWindowLength);
  return report.substr(start, end - start);
}

std::optional<int32_t> CorrectedBegin(int32_t begin, int32_t length,
                                      int16_t rows, int16_t columns) {
  int64_t last_start = static_cast<int64_t>(length) -
                       int64_t{kSecondsBetweenFrames} * rows * columns;
  if (begin <= last_start) return std::nullopt;
  return static_cast<int32_t>(RoundHalfEven(length / 2.0));
}

TileSize TileSizeOf(int16_t width, int16_t rows, int16_t columns) {
  TileSize tile;
  tile.width =
      static_cast<int16_t>(RoundHalfEven(static_cast<double>(width) / columns));
  tile.height = static_cast<int16_t>(
      RoundHalfEven(static_cast<double>(width) / kSheetAspect / rows));
  return tile;
}

std::string EncoderPath(const std::string& base_path) {
  return base_path + kPathSeparator + kEncoderName;
}

std::string EncoderArgument(const std::string& path) {
  if (path.starts_with('-')) return std::string(".") + kPathSeparator + path;
  return path;
}

std::string ProbeCommand(const std::string& encoder, const std::string& path) {
  return QuotedProgram(encoder) + " -i " + QuoteArgument(EncoderArgument(path));
}

std::string SinglePictureOption(const std::string& sheet) {
  // FFmpeg reads a "%" in a picture's name as the start of a frame-number
  // pattern ("x%d_s.jpg" would be written as "x1_s.jpg", and some versions
  // refuse the name). With -update it writes the one picture under its name
  // as given; other names keep the command as it always was.
  return sheet.find('%') == std::string::npos ? "" : "-update 1 ";
}

std::string SheetCommand(const std::string& encoder, int32_t begin,
                         const std::string& path, TileSize tile,
                         int16_t columns, int16_t rows,
                         const std::string& sheet) {
  // The backslash before the comma is FFmpeg's own escape: it keeps the
  // comma inside gte()'s arguments instead of ending the filter.
  std::string filter =
      "select=isnan(prev_selected_t)+gte(t-prev_selected_t\\," +
      std::to_string(kSecondsBetweenFrames) +
      "),yadif=0:-1:0,scale=" + std::to_string(tile.width) + ":" +
      std::to_string(tile.height) +
      ",setsar=1:1,tile=" + std::to_string(columns) + "x" +
      std::to_string(rows);
  return QuotedProgram(encoder) + " -ss " + std::to_string(begin) + " -i " +
         QuoteArgument(EncoderArgument(path)) + " -vf \"" + filter + "\"" +
         " -vframes 1 -vsync 0 -an " + SinglePictureOption(sheet) +
         QuoteArgument(EncoderArgument(sheet));
}

}  // namespace quelmo
