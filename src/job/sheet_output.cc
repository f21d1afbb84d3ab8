/*
 * Turns a sheet's output settings into text: the sheet's path, the folders that path needs, the
 * picture's name and path length, the encoder's arguments, and the words for limits and failures.
 * SheetPathOf comes first, since FoldersToMake takes its result and cuts it with SheetFolderStart.
 * QualityArguments gives the text that WithPictureArguments sets into a finished command. Nothing
 * here touches the disk or keeps state between calls.
 */
#include "job/sheet_output.h"

#include <cctype>

#include "job/ffmpeg_commands.h"
#include "platform/command_line.h"

namespace quelmo {
namespace {

// Stops at one character, so the root "/" stays itself and an empty path stays empty; "/out//"
// becomes "/out".
std::string WithoutTrailingSeparators(std::string path, char separator) {
  while (path.size() > 1 && path.back() == separator) path.pop_back();
  return path;
}

}  // namespace

std::string FormatExtension(SheetFormat format) {
  switch (format) {
    case SheetFormat::kPng:
      return "png";
    case SheetFormat::kWebp:
      return "webp";
    case SheetFormat::kJpg:
      break;
  }
  return "jpg";
}

// The whole value has to match, so "png " is refused, and format keeps its old value on refusal.
bool ReadSheetFormat(const std::string& value, SheetFormat* format) {
  std::string lower;
  // The cast to unsigned char is needed because std::tolower is undefined for a negative char.
  for (char c : value)
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "jpg" || lower == "jpeg")
    *format = SheetFormat::kJpg;
  else if (lower == "png")
    *format = SheetFormat::kPng;
  else if (lower == "webp")
    *format = SheetFormat::kWebp;
  else
    return false;
  return true;
}

std::string SheetEnding(SheetFormat format) {
  return "_s." + FormatExtension(format);
}

std::string PictureNameOf(SheetFormat format) {
  return format == SheetFormat::kJpg ? std::string(kPictureName)
                                     : "s." + FormatExtension(format);
}

std::string SheetPathOf(const SheetOutput& output, const MovieNames& names,
                        char separator) {
  const std::string ending = SheetEnding(output.format);
  if (output.place.empty()) return names.stem + ending;
  // A place that is a file is taken word for word; its ending is not compared with output.format.
  if (!output.place_is_folder) return output.place;
  std::string path = WithoutTrailingSeparators(output.place, separator);
  // Only a root such as "/" still ends in a separator here. The place is not empty at this point,
  // so back() is valid.
  if (path.back() != separator) path += separator;
  const std::string root =
      WithoutTrailingSeparators(output.walk_root, separator);
  // A bare prefix is not enough: the root has to end at a folder boundary, or "/vv" would count as
  // below "/v". A root that itself ends in a separator is already such a boundary.
  if (!root.empty() && names.folder.starts_with(root) &&
      (names.folder.size() == root.size() || root.back() == separator ||
       names.folder[root.size()] == separator)) {
    // With root "/v" and folder "/v/s/t", below is "/s/t", then "s/t", and "s/t/" is added to the
    // path. A movie right in the root adds nothing.
    std::string below = names.folder.substr(root.size());
    while (!below.empty() && below.front() == separator) below.erase(0, 1);
    if (!below.empty()) path += below + separator;
  }
  return path + names.name_without_extension + ending;
}

std::vector<std::string> FoldersToMake(const SheetOutput& output,
                                       const std::string& sheet,
                                       char separator) {
  std::vector<std::string> folders;
  if (output.place.empty() || !output.place_is_folder) return folders;
  // With its last separator left on, "new/sub/" would be listed twice, once by the loop and once
  // as the place.
  const std::string place = WithoutTrailingSeparators(output.place, separator);
  // The folders above the place too ("-o new/sub/"), but for a root, a
  // drive ("C:") or the start of a network name ("\\server").
  for (size_t at = 1; at < place.size(); ++at)
    if (place[at] == separator && place[at - 1] != separator &&
        place[at - 1] != ':')
      folders.push_back(place.substr(0, at));
  folders.push_back(place);
  const std::string start = SheetFolderStart(sheet, separator);
  // Starts past the separator after the place, which is listed already. For place "/out" and start
  // "/out/s/t/" this adds "/out/s" and "/out/s/t".
  for (size_t at = place.size() + 1; at < start.size(); ++at)
    if (start[at] == separator) folders.push_back(start.substr(0, at));
  return folders;
}

std::string SheetFolderStart(const std::string& sheet, char separator) {
  const size_t cut = sheet.rfind(separator);
  return cut == std::string::npos ? std::string() : sheet.substr(0, cut + 1);
}

namespace {
// Shared by the reason's maker and its test, so that a change of wording cannot part them.
constexpr char kNotWritable[] = " cannot be written: ";
}  // namespace

std::string FolderNotWritableReason(const std::string& folder_start,
                                    const std::string& system_reason) {
  std::string folder = folder_start;
  // A lone separator is the root and has to stay.
  if (folder.size() > 1 && folder.back() == kPathSeparator) folder.pop_back();
  if (folder.empty()) folder = ".";
  return " (the folder " + folder + kNotWritable + system_reason + ")";
}

bool IsFolderNotWritable(const std::string& why) {
  return why.starts_with(" (the folder ") &&
         why.find(kNotWritable) != std::string::npos;
}

size_t PicturePathLengthOf(const std::string& folder_start,
                           const std::string& picture_name) {
  // The start, the prefix without the terminating null that sizeof counts, six more characters,
  // one separator and the picture's name.
  return folder_start.size() + sizeof(kPictureFolderPrefix) - 1 + 6 + 1 +
         picture_name.size();
}

std::string QualityArguments(SheetFormat format, int quality) {
  if (quality < 1 || quality > 100) return std::string();
  switch (format) {
    case SheetFormat::kPng:
      // Adding 49, about half of 99, rounds to the nearest level: quality 50 gives (450 + 49) / 99
      // = 5.
      return "-compression_level " +
             std::to_string(((100 - quality) * 9 + 49) / 99) + " ";
    case SheetFormat::kWebp:
      return "-quality " + std::to_string(quality) + " ";
    case SheetFormat::kJpg:
      break;
  }
  // The scale runs backwards, hence the subtraction: quality 50 gives (1421 + 49) / 99 = 14, and
  // 31 - 14 = 17.
  return "-q:v " + std::to_string(31 - ((quality - 1) * 29 + 49) / 99) + " ";
}

namespace {

// Below this, (width + 128) x (height + 128) passes libavutil's test: its
// INT_MAX / 8.
constexpr int64_t kPicturePixelBound = 268435455;

int64_t LongestSide(SheetFormat format) {
  switch (format) {
    case SheetFormat::kJpg:
      return 65500;
    case SheetFormat::kWebp:
      return 16383;
    case SheetFormat::kPng:
      break;
  }
  return 0;  // none of its own
}

}  // namespace

bool PictureSizeFits(SheetFormat format, int64_t width, int64_t height) {
  if (width < 1 || height < 1) return false;
  const int64_t side = LongestSide(format);
  if (side > 0 && (width > side || height > side)) return false;
  // FFmpeg 4.1's JPEG encoder tests the size of a frame of its own, whose
  // width is rounded up to 64. Neither side is above what -w and the tiles
  // make: no overflow.
  const int64_t tested =
      format == SheetFormat::kJpg ? (width + 63) / 64 * 64 : width;
  // For a JPEG of 16256 x 16256 both factors are 16384 and the product is 268435456, one too many.
  return (tested + 128) * (height + 128) < kPicturePixelBound;
}

std::string PictureSizeLimits(SheetFormat format) {
  const std::string bound = "(width + 128) x (height + 128) below " +
                            std::to_string(kPicturePixelBound);
  const char* name = format == SheetFormat::kPng    ? "PNG"
                     : format == SheetFormat::kWebp ? "WebP"
                                                    : "JPEG";
  const int64_t side = LongestSide(format);
  if (side == 0) return std::string(name) + " (" + bound + ")";
  return std::string(name) + " (" + std::to_string(side) +
         " pixels a side, and " + bound +
         (format == SheetFormat::kJpg ? ", the width rounded up to 64)" : ")");
}

std::string WithPictureArguments(const std::string& command,
                                 const std::string& picture,
                                 const std::string& arguments) {
  if (arguments.empty()) return command;
  const std::string update = SinglePictureOption(picture);
  // The command may name the picture as given or with a "./" in front, so both endings are tried.
  for (const std::string& form :
       {picture, std::string(".") + kPathSeparator + picture}) {
    const std::string tail = update + QuoteArgument(form);
    if (command.size() > tail.size() && command.ends_with(tail))
      return command.substr(0, command.size() - tail.size()) + arguments + tail;
  }
  return command;
}

}  // namespace quelmo
