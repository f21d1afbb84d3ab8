// How this build's platform names things and writes its paths: the only
// place outside the platform's implementations where the two builds differ.
#pragma once

#include <string>

namespace quelmo {

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// The platform's path separator: '\\' on Windows, '/' on POSIX.
constexpr char kPathSeparator = kWindows ? '\\' : '/';

// The encoder's file name, looked for in the base folder.
constexpr const char* kEncoderName = kWindows ? "ffmpeg.exe" : "ffmpeg";

// A root folder, which keeps its separator: without it "/" would name
// nothing and "C:" the drive's current folder.
inline bool IsRootFolder(const std::string& path) {
  if constexpr (kWindows)
    return path.size() == 3 && path[1] == ':' && path[2] == '\\';
  else
    return path == "/";
}

// A path as the platform writes it: on Windows every "/" becomes "\"; on
// POSIX "\" is an ordinary character of a name and nothing changes.
inline std::string NativeSeparators(std::string path) {
  if constexpr (kWindows)
    for (char& c : path)
      if (c == '/') c = '\\';
  return path;
}

}  // namespace quelmo
