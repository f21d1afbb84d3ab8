// An in-memory file system for tests: files and folders by path, with
// failures that can be switched on per path.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace quelmo {

class FakeFileSystem : public FileSystem {
 public:
  explicit FakeFileSystem(char separator = '\\') : separator_(separator) {}

  // Adds a file (and every folder above it).
  void AddFile(const std::string& path, const std::string& content = "");
  void AddFolder(const std::string& path);
  void Remove(const std::string& path);
  bool HasFile(const std::string& path) const { return files_.count(path) > 0; }
  std::string Content(const std::string& path) const;
  // Lines appended to a file, in order.
  std::vector<std::string> Lines(const std::string& path) const;

  // Failures: tests of these paths answer kUnknown; listings fail.
  std::set<std::string> failing_tests;
  std::set<std::string> failing_listings;
  std::set<std::string> failing_appends;
  std::set<std::string> failing_writes;   // WriteNewFile
  std::set<std::string> failing_removes;  // RemoveFile

  Presence FileExists(const std::string& path) override;
  Presence FolderExists(const std::string& path) override;
  FolderEntries ListFolder(const std::string& path) override;
  bool GetFolderId(const std::string& path, FolderId* id) override;
  bool AppendLine(const std::string& path, const std::string& line) override;
  bool WriteNewFile(const std::string& path, const std::string& bytes) override;
  bool ReadWholeFile(const std::string& path, size_t max_bytes,
                     std::string* bytes) override;
  bool RemoveFile(const std::string& path) override;

  // Every call made, as "<operation> <path>", in order.
  std::vector<std::string> calls;

 private:
  std::string Parent(const std::string& path) const;
  char separator_;
  std::map<std::string, std::string> files_;
  std::set<std::string> folders_;
  std::vector<std::string>
      order_;  // listing order: the order things were added
};

}  // namespace quelmo
