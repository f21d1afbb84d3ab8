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
  // Renames to these paths fail; HoldNewFolder fails while set.
  std::set<std::string> failing_renames;
  bool temp_folders_fail = false;
  // A held folder's KeepReadersOf fails for these sources.
  std::set<std::string> failing_narrowings;
  bool HasFolder(const std::string& path) const {
    return folders_.count(path) > 0;
  }
  // Every path below a folder (files and folders), in the order added.
  std::vector<std::string> Below(const std::string& folder) const;

  Presence FileExists(const std::string& path) override;
  Presence FolderExists(const std::string& path) override;
  FolderEntries ListFolder(const std::string& path) override;
  bool GetFolderId(const std::string& path, FolderId* id) override;
  // Files and folders by their place in the order added; the paths of
  // devices answer kOther.
  Presence LookAt(const std::string& path, PathFacts* facts) override;
  std::set<std::string> devices;
  bool AppendLine(const std::string& path, const std::string& line) override;
  // Held folders are named prefix + "00000<n>", n counting from 1; their
  // calls are this file system's by path, the folder's path and the name.
  std::unique_ptr<HeldFolder> HoldNewFolder(
      const std::string& prefix, const std::vector<std::string>& own_names,
      uint32_t* error) override;
  bool RemoveAbandonedFolder(
      const std::string& path,
      const std::vector<std::string>& own_names) override;
  // The paths of the folders held now.
  std::set<std::string> held_folders;
  bool FileSize(const std::string& path, uint64_t* size) override;
  // Every file added or renamed is newer than every one before it.
  bool ModifiedTime(const std::string& path, int64_t* time) override;
  // Later than every file's time but those dated ahead.
  bool PresentTime(int64_t* time) override;
  // Dates the file far ahead of the present.
  void DateAhead(const std::string& path) {
    modified_[path] = clock_ + 1000000;
  }
  bool RenameReplacing(const std::string& from, const std::string& to) override;
  // Makes the file newer than every other (as touch(1) does).
  void Touch(const std::string& path) { modified_[path] = ++clock_; }
  bool RemoveFile(const std::string& path) override;
  // A path that starts with the separator or a drive ("D:") as it stands,
  // any other joined to working_folder; false while that is empty.
  bool FullPath(const std::string& path, std::string* full) override;
  std::string working_folder;
  bool RemoveFolder(const std::string& path) override;
  // Fails for the paths in failing_folders and below a missing parent.
  bool MakeFolder(const std::string& path) override;
  // As MakeFolder; the folders made so are listed in own_folders.
  bool MakeOwnFolder(const std::string& path) override;
  std::set<std::string> own_folders;
  std::set<std::string> failing_folders;
  bool WriteNewFile(const std::string& path, const std::string& bytes) override;
  bool ReadWholeFile(const std::string& path, size_t max_bytes,
                     std::string* bytes) override;

  // Every call made, as "<operation> <path>", in order.
  std::vector<std::string> calls;

 private:
  std::string Parent(const std::string& path) const;
  bool Make(const std::string& path);
  char separator_;
  std::map<std::string, std::string> files_;
  std::set<std::string> folders_;
  std::vector<std::string>
      order_;  // listing order: the order things were added
  int temp_folders_made_ = 0;
  std::map<std::string, int64_t> modified_;
  int64_t clock_ = 0;
};

}  // namespace quelmo
