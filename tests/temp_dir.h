// A fresh folder for one test, removed with everything in it afterwards.
#pragma once

#include <filesystem>
#include <string>

namespace quelmo {

// UTF-8 text of a path, and a path from UTF-8 text, on either platform.
std::string Utf8(const std::filesystem::path& path);
std::filesystem::path PathOf(const std::string& utf8);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The folder's path as UTF-8 text, with the platform's separators.
  std::string str() const { return Utf8(path_); }
  // The path of a name inside the folder, as UTF-8 text.
  std::string Child(const std::string& name) const;
  // Writes a file inside the folder (folders above it made) and returns its
  // path.
  std::string Write(const std::string& name,
                    const std::string& content = "") const;

 private:
  std::filesystem::path path_;
};

// Reads a whole file as bytes; empty when it cannot be read.
std::string ReadFileBytes(const std::string& utf8_path);

}  // namespace quelmo
