// Where a sheet is written and how (state/output_settings.h) as paths and
// FFmpeg arguments. Pure rules, no platform in them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "job/movie_rules.h"
#include "state/output_settings.h"

namespace quelmo {

// "jpg", "png", "webp".
std::string FormatExtension(SheetFormat format);
// The format named by "--format"'s value (any letter case, "jpeg" too);
// nothing for any other.
bool ReadSheetFormat(const std::string& value, SheetFormat* format);

// The sheet's ending after the movie's name: "_s.jpg", "_s.png", "_s.webp".
std::string SheetEnding(SheetFormat format);
// The picture's name inside the picture folder: "s.jpg" (kPictureName),
// "s.png", "s.webp". FFmpeg picks the encoder from its extension.
std::string PictureNameOf(SheetFormat format);

// The sheet's path for the movie of names. Beside the movie
// (<stem><ending>) without a place; the place itself when it is a file;
// inside the place, below the movie's folder relative to the walk's root,
// when it is a folder.
std::string SheetPathOf(const SheetOutput& output, const MovieNames& names,
                        char separator = kPathSeparator);

// The folders to make, outermost first, so that the sheet's folder is there
// inside a place that is a folder: each folder above the place, the place
// and each folder below it up to the sheet's. Nothing without a place that
// is a folder.
std::vector<std::string> FoldersToMake(const SheetOutput& output,
                                       const std::string& sheet,
                                       char separator = kPathSeparator);

// The start of the sheet's path up to and with its last separator (empty for
// a name in the working folder): where its picture folder is made.
std::string SheetFolderStart(const std::string& sheet,
                             char separator = kPathSeparator);

// Why the picture folder could not be made in the folder of folder_start
// (" (the folder ... cannot be written: <reason>)"), and the test for it: no
// fault of FFmpeg's, so no FFmpeg command is shown for it.
std::string FolderNotWritableReason(const std::string& folder_start,
                                    const std::string& system_reason);
bool IsFolderNotWritable(const std::string& why);

// The length in bytes of the path the sheet run writes its picture to, in
// the picture folder made at folder_start (PicturePathLength's rule).
size_t PicturePathLengthOf(const std::string& folder_start,
                           const std::string& picture_name);

// The encoder's arguments for --quality, each followed by a blank; the empty
// text for 0. jpg: -q:v from 31 (quality 1) to 2 (100); webp: -quality Q;
// png (lossless at every level): -compression_level from 9 (1) to 0 (100).
std::string QualityArguments(SheetFormat format, int quality);

// Whether FFmpeg writes a picture of this size in this format. Its limits,
// those of Debian's FFmpeg 5.1 and of the Windows build of 4.1 together: for
// every format (width + 128) x (height + 128) below 2^31 / 8 (libavutil's
// test of a picture's size, made by the filters and the encoders), for JPEG
// with the width rounded up to a multiple of 64 (4.1's encoder tests a frame
// of its own so; 5.1 writes up to 16 pixels wider), and at most 65500 pixels
// a side for JPEG (FFmpeg's encoder), 16383 for WebP (libwebp's).
bool PictureSizeFits(SheetFormat format, int64_t width, int64_t height);
// Those limits in words: "JPEG (65500 pixels a side, and (width + 128) x
// (height + 128) below 268435455, the width rounded up to 64)".
std::string PictureSizeLimits(SheetFormat format);

// The command with arguments put before its last argument, the picture
// (and before a "-update 1 " in front of it); the command as it stands
// when it does not end in that picture or arguments is empty.
std::string WithPictureArguments(const std::string& command,
                                 const std::string& picture,
                                 const std::string& arguments);

}  // namespace quelmo
