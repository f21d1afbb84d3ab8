// The rules of one movie's job that need no platform: its names, the
// start-position correction, the size of one frame on the sheet, where the
// encoder lies. What FFmpeg is told is in job/ffmpeg_commands.h, what it
// prints is read in job/ffmpeg_text.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/conventions.h"

namespace quelmo {

// Seconds between two frames picked for the sheet.
constexpr int kSecondsBetweenFrames = 20;
// Shortest movie accepted, in seconds.
constexpr int32_t kShortestMovie = 60;
// Time limit of the sheet run, in seconds.
constexpr int32_t kSheetTimeLimit = 50;
// Sheet width divided by sheet height.
constexpr double kSheetAspect = 1.763888;

// The sheet run writes its picture as kPictureName inside a fresh folder
// named kPictureFolderPrefix and 6 letters or digits, beside the movie; the
// picture then takes the sheet's name.
constexpr char kPictureFolderPrefix[] = ".quelmo-";
constexpr char kPictureName[] = "s.jpg";
// The longest picture path FFmpeg's picture writer takes whole, in bytes:
// it cuts a longer one, and would write some other file.
constexpr size_t kLongestPicturePath = 1023;

// True for a name of the run's own picture folders: kPictureFolderPrefix and
// exactly 6 ASCII letters or digits (what HoldNewFolder adds).
bool IsRunFolderName(const std::string& name);

// True for a file name Windows keeps for a device, in any letter case and
// with any ending: CON, CONIN$, CONOUT$, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9
// and the superscript COM¹²³, LPT¹²³, before the first dot and any blanks
// ("CON.mp4", "nul .avi", "Com1", "conin$.mkv"). Such a name opens the
// device, never a file.
bool IsReservedDeviceName(const std::string& file_name);

struct MovieNames {
  std::string folder;     // the path without its last piece
  std::string file_name;  // the path's last piece
  std::string name_without_extension;
  std::string stem;  // where the pictures go, without their endings
};

// Splits a movie's path at the separator. The folder keeps every piece but
// the last, so a network path keeps its leading separators; the file name
// loses only what follows its last dot. A path without a separator names a
// file in the working folder: its folder is empty and its stem is the name
// without extension.
MovieNames MovieNamesOf(const std::string& path,
                        char separator = kPathSeparator);

// The folder the pictures go into, as the start of their paths: the stem
// without its last piece, so empty (the working folder) or ending in the
// separator.
std::string PictureFolderStart(const MovieNames& names);

// The length in bytes of the path the sheet run writes its picture to.
size_t PicturePathLength(const MovieNames& names);

// The begin to use when the frames asked for would run past the end: half
// the length (halves to even) when begin is later than
// length - 20 x rows x columns; nothing when begin can stay.
std::optional<int32_t> CorrectedBegin(int32_t begin, int32_t length,
                                      int16_t rows, int16_t columns);

struct TileSize {
  int16_t width = 0;
  int16_t height = 0;
};

// One frame's size: columns frames fill the width, rows frames fill
// width / 1.763888; halves go to the even neighbour.
TileSize TileSizeOf(int16_t width, int16_t rows, int16_t columns);

// Why the sheet cannot be asked for, in a person's words after "invalid
// command line: "; nothing when it can: both the columns and the rows given
// and not 0, a movie file name in the path, and a frame of at least one
// pixel each way (FFmpeg reads 0 and negative sizes as the movie's own).
std::optional<std::string> SettingsProblem(int16_t columns, int16_t rows,
                                           const std::string& path,
                                           const MovieNames& names,
                                           TileSize tile);

// The encoder's full path: the base folder, the separator, the file name.
std::string EncoderPath(const std::string& base_path);

// Why the display matrix's turn (StreamFacts::rotation) rules the fast and
// the key-frame sheets out; empty when it does not.
std::string TurnFallback(int rotation);

}  // namespace quelmo
