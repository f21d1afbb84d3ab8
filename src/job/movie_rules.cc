/*
 * Turns a movie's path and the sheet's numbers into names, sizes and reasons to refuse by
 * computation alone, without touching the disk. The path is split first, because the picture
 * folder, the picture path's length and the settings check all work on the resulting MovieNames.
 * The settings check also takes an already computed tile size. No state is kept between calls.
 */
#include "job/movie_rules.h"

#include "job/round_half_even.h"

namespace quelmo {

MovieNames MovieNamesOf(const std::string& path, char separator) {
  MovieNames names;
  size_t cut = path.rfind(separator);
  names.file_name = cut == std::string::npos ? path : path.substr(cut + 1);
  if (cut != std::string::npos) names.folder = path.substr(0, cut);
  // Searched in the file name alone, so the dot of a folder such as "D:\Films.old\Holiday" cuts
  // nothing.
  size_t dot = names.file_name.rfind('.');
  names.name_without_extension = dot == std::string::npos
                                     ? names.file_name
                                     : names.file_name.substr(0, dot);
  // Tests cut rather than an empty folder: "/film.avi" has an empty folder too, yet its stem must
  // stay "/film".
  names.stem = cut == std::string::npos
                   ? names.name_without_extension
                   : names.folder + separator + names.name_without_extension;
  return names;
}

std::string PictureFolderStart(const MovieNames& names) {
  // Relies on the stem ending in name_without_extension, as MovieNamesOf builds it: "/films/a"
  // less 1 byte leaves "/films/".
  return names.stem.substr(
      0, names.stem.size() - names.name_without_extension.size());
}

bool IsRunFolderName(const std::string& name) {
  // sizeof counts the closing NUL, hence the - 1.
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
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" ||
      base == "CONIN$" || base == "CONOUT$")
    return true;
  if (!base.starts_with("COM") && !base.starts_with("LPT")) return false;
  // The whole rest must match, so "COM10" and "COM1x" are ordinary names. The superscript digits
  // are two bytes each in UTF-8, and the upper-casing above leaves them alone.
  const std::string number = base.substr(3);
  return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') ||
         number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

size_t PicturePathLength(const MovieNames& names) {
  // Adds the prefix, 6 characters, one separator and the picture's name: "/films/" gives 7 + 8 + 6
  // + 1 + 5 = 27.
  return PictureFolderStart(names).size() + sizeof(kPictureFolderPrefix) - 1 +
         6 + 1 + sizeof(kPictureName) - 1;
}

std::optional<int32_t> CorrectedBegin(int32_t begin, int32_t length,
                                      int16_t rows, int16_t columns) {
  // The int64_t factor comes first so that the whole product is 64 bits wide; 20 x 32767 x 32767
  // would overflow 32. Where the frames span more than the movie, last_start is negative and even
  // a begin of 0 moves.
  int64_t last_start = static_cast<int64_t>(length) -
                       int64_t{kSecondsBetweenFrames} * rows * columns;
  if (begin <= last_start) return std::nullopt;
  return static_cast<int32_t>(RoundHalfEven(length / 2.0));
}

TileSize TileSizeOf(int16_t width, int16_t rows, int16_t columns) {
  TileSize tile;
  tile.width =
      static_cast<int16_t>(RoundHalfEven(static_cast<double>(width) / columns));
  // Starts from the sheet's width, not the rounded tile width, so the columns' rounding does not
  // reach the height: 1270 with 4 rows gives 180.
  tile.height = static_cast<int16_t>(
      RoundHalfEven(static_cast<double>(width) / kSheetAspect / rows));
  return tile;
}

std::optional<std::string> SettingsProblem(int16_t columns, int16_t rows,
                                           const std::string& path,
                                           const MovieNames& names,
                                           TileSize tile) {
  // The first broken rule is the one reported. Negative counts pass here; with a positive width
  // they make a tile size below 1, refused further down.
  if (columns == 0 || rows == 0)
    return "the columns (-c) and the rows (-r) must both be given, and not 0";
  if (names.file_name.empty() || path.empty())
    return "no movie file name in the path " + path;
  if (tile.width < 1 || tile.height < 1)
    return "a frame of the sheet would be " + std::to_string(tile.width) + "x" +
           std::to_string(tile.height) +
           " pixels; give a larger width (-w) or fewer columns (-c) or rows "
           "(-r)";
  return std::nullopt;
}

std::string EncoderPath(const std::string& base_path) {
  return base_path + kPathSeparator + kEncoderName;
}

std::string TurnFallback(int rotation) {
  // The fast runs turn the frames by the turn FFmpeg prints. A matrix that
  // mirrors them as well prints the same turn ("rotation of -90.00
  // degrees" for a quarter turn and for the same turn mirrored), and the
  // sheet command of some builds (5.1) shows such a movie mirrored, of
  // others (4.1) not: the fast sheet cannot know the sheet command's.
  if (rotation == 0) return std::string();
  return "the movie is turned, and FFmpeg's report does not tell whether it "
         "is mirrored as well";
}

}  // namespace quelmo
