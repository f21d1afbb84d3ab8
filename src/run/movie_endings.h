// The endings of the files a folder walk takes for movies, letter case
// included.
#pragma once

#include <string_view>

namespace quelmo {

inline constexpr std::string_view kMovieEndings[] = {
    ".ts",   ".avi",   ".mkv", ".mpg",  ".3gp", ".3g2",  ".asf", ".avs", ".dat",
    ".divx", ".dsm",   ".evo", ".flv",  ".m1v", ".m2ts", ".m2v", ".m4a", ".mj2",
    ".mjpg", ".mjpeg", ".mov", ".moov", ".mp4", ".mpeg", ".mpv", ".nut", ".ogg",
    ".ogm",  ".qt",    ".rm",  ".rmvb", ".swf", ".vob",  ".wmv", ".xvid"};

}  // namespace quelmo
