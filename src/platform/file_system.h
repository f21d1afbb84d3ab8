// The file-system service: the few operations the run needs of the disk.
// Paths are UTF-8 text with the platform's own separator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/process_api.h"

namespace quelmo {

// The answer of an existence test. kUnknown means the platform could not
// answer (access denied on a parent folder, an invalid name, an I/O error);
// each caller decides what an unanswered test counts as.
enum class Presence { kMissing, kPresent, kUnknown };

// What one folder holds, one level deep, in the platform's own order.
struct FolderEntries {
  bool item_ok = false;              // the folder itself could be opened
  bool files_ok = false;             // its files could be listed
  bool folders_ok = false;           // its sub-folders could be listed
  std::vector<std::string> files;    // full paths of the files
  std::vector<std::string> folders;  // full paths of the sub-folders
};

// Identity of a folder (or of a file) on its volume, the same for every
// path (link, junction, "..", a hard link of a file) that leads to it.
struct FolderId {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FolderId& other) const {
    return volume == other.volume && index == other.index;
  }
};

// What a path leads to, links followed.
enum class PathKind { kFile, kFolder, kOther };  // kOther: a device, a pipe
struct PathFacts {
  PathKind kind = PathKind::kOther;
  FolderId id;
};

// A fresh folder of the run's own, held open from its making to its end.
// Each call names a file directly inside it and never reads the folder's
// path again, so a folder swapped for another or for a link under the same
// path is never reached. At its end it removes the files of its own names
// (and no others), then the folder itself, by its name in the folder that
// holds it, only while that name still leads to this very folder, or by
// the name it has then in that folder when it was renamed aside there; a
// folder moved elsewhere, or holding anything else, is emptied of those
// names and left.
class HeldFolder {
 public:
  virtual ~HeldFolder() = default;
  // The folder's path as made, for a person.
  virtual const std::string& path() const = 0;
  // The folder as a program is started in (see StartRequest), to be given
  // only names relative to it: POSIX by the held descriptor, Windows by the
  // full path its handle keeps. Valid while this folder lives.
  virtual StartFolder start_folder() const = 0;
  // As FileSystem's calls of the same names, for a file of the folder; a
  // link of that name is never followed.
  virtual bool WriteNewFile(const std::string& name,
                            const std::string& bytes) = 0;
  virtual bool ReadWholeFile(const std::string& name, size_t max_bytes,
                             std::string* bytes) = 0;
  virtual bool FileSize(const std::string& name, uint64_t* size) = 0;
  // Renames a file of the folder to a name in the folder that holds it (as
  // held when this folder was made), replacing what has that name: a file,
  // or a link itself (never what it leads to).
  virtual bool RenameOut(const std::string& name,
                         const std::string& outer_name) = 0;
  virtual bool RemoveFile(const std::string& name) = 0;
  // Takes from a file of the folder every read right (its owner's, its
  // group's, others') that the file at source (links followed) does not
  // give, so that nobody may read it who may not read that one; its other
  // rights stay as they are. A link of that name is never followed. True
  // when nothing needed taking or it was taken; a source that cannot be
  // looked at counts as read by its owner alone. Windows: does nothing and
  // says true, for a file there takes the rights its folder passes on.
  virtual bool KeepReadersOf(const std::string& name,
                             const std::string& source) = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // kPresent only when a file (not a folder) is there; links are followed.
  virtual Presence FileExists(const std::string& path) = 0;
  // kPresent only when a folder is there; links are followed.
  virtual Presence FolderExists(const std::string& path) = 0;
  // Lists the files and sub-folders directly in a folder. A full path is the
  // folder path, the separator and the name.
  virtual FolderEntries ListFolder(const std::string& path) = 0;
  // The identity of the folder a path leads to; false when it cannot be had.
  virtual bool GetFolderId(const std::string& path, FolderId* id) = 0;
  // What is at a path (links followed) and its identity: kPresent with
  // *facts filled, kMissing when nothing is there (a link that leads
  // nowhere included), kUnknown when it cannot be told. Opens nothing for
  // reading or writing, so a device or a pipe is never started. May be
  // called from several threads.
  virtual Presence LookAt(const std::string& path, PathFacts* facts) = 0;
  // Appends one line and the platform's line end to a text file, creating
  // the file when it is missing, in one write that is closed at once.
  // The line is UTF-8; the platform stores it in its own text encoding.
  virtual bool AppendLine(const std::string& path, const std::string& line) = 0;

  // Makes a new, empty folder whose path is prefix and 6 more letters or
  // digits, one that did not exist before the call (made in one step that
  // fails on any name already there, so nothing can be waiting inside), for
  // this user alone where the platform and the disk have such a right, and
  // holds it: while held no other run counts it abandoned. own_names are
  // the files it removes at its end. One folder is made at most: one it
  // cannot take as its own (another user's, another run's) is removed at
  // once while it is still the one made, and no other name is tried. Null
  // when it cannot be made or taken; then *error (when error is not null)
  // is the system's error code, 0 when it has none.
  virtual std::unique_ptr<HeldFolder> HoldNewFolder(
      const std::string& prefix, const std::vector<std::string>& own_names,
      uint32_t* error) = 0;
  // Removes a folder HoldNewFolder made that nobody holds any more (its run
  // ended without clearing it): the files of own_names in it, then the
  // folder if nothing else is left. False, and nothing changed, while it is
  // held, or for a link or another user's folder.
  virtual bool RemoveAbandonedFolder(
      const std::string& path, const std::vector<std::string>& own_names) = 0;
  // The size in bytes of the plain file at path; false for anything else (a
  // folder, nothing). A link at path is not followed.
  virtual bool FileSize(const std::string& path, uint64_t* size) = 0;
  // When the content of the file at path last changed (links followed), as
  // a number that only compares with another of this call: later is larger.
  // False for anything but a file, or when it cannot be had.
  virtual bool ModifiedTime(const std::string& path, int64_t* time) = 0;
  // The present on ModifiedTime's scale (the system clock); false when it
  // cannot be had.
  virtual bool PresentTime(int64_t* time) = 0;
  // Renames a file, replacing what has the new name: a file, or a link
  // itself (never what the link leads to). Both names on one volume.
  virtual bool RenameReplacing(const std::string& from,
                               const std::string& to) = 0;
  // Removes a file (a link itself, not what it leads to).
  virtual bool RemoveFile(const std::string& path) = 0;
  // The path as this process's working folder completes it: a full path as
  // it stands; a relative one joined to the working folder (POSIX: as text,
  // "/" between, nothing else changed, so that it leads where path leads;
  // Windows: as the system completes a relative name when it opens one).
  // False when the working folder cannot be had. May be called from
  // several threads.
  virtual bool FullPath(const std::string& path, std::string* full) = 0;
  // Removes an empty folder.
  virtual bool RemoveFolder(const std::string& path) = 0;
  // Makes one folder (its parent must be there) with the rights a new
  // folder of this user gets (POSIX: what the umask leaves of 0777); true
  // when a folder is there afterwards, made now or before.
  virtual bool MakeFolder(const std::string& path) = 0;
  // The same, for this user alone where the platform has such a right.
  virtual bool MakeOwnFolder(const std::string& path) = 0;
  // Makes a file that must not exist yet and writes these bytes to it as
  // they stand; false (and nothing changed) when it exists already or
  // cannot be made, false when a write fails.
  virtual bool WriteNewFile(const std::string& path,
                            const std::string& bytes) = 0;
  // The whole content of a file as bytes; false when it cannot be read or
  // holds more than max_bytes.
  virtual bool ReadWholeFile(const std::string& path, size_t max_bytes,
                             std::string* bytes) = 0;
};

// Forwards every call to another file system, so that a double overrides
// only the calls it watches or changes.
class FileSystemWrapper : public FileSystem {
 public:
  explicit FileSystemWrapper(FileSystem* target) : target_(target) {}
  FileSystem* target() const { return target_; }

  Presence FileExists(const std::string& path) override {
    return target_->FileExists(path);
  }
  Presence FolderExists(const std::string& path) override {
    return target_->FolderExists(path);
  }
  FolderEntries ListFolder(const std::string& path) override {
    return target_->ListFolder(path);
  }
  bool GetFolderId(const std::string& path, FolderId* id) override {
    return target_->GetFolderId(path, id);
  }
  Presence LookAt(const std::string& path, PathFacts* facts) override {
    return target_->LookAt(path, facts);
  }
  bool AppendLine(const std::string& path, const std::string& line) override {
    return target_->AppendLine(path, line);
  }
  bool WriteNewFile(const std::string& path,
                    const std::string& bytes) override {
    return target_->WriteNewFile(path, bytes);
  }
  bool ReadWholeFile(const std::string& path, size_t max_bytes,
                     std::string* bytes) override {
    return target_->ReadWholeFile(path, max_bytes, bytes);
  }
  std::unique_ptr<HeldFolder> HoldNewFolder(
      const std::string& prefix, const std::vector<std::string>& own_names,
      uint32_t* error) override {
    return target_->HoldNewFolder(prefix, own_names, error);
  }
  bool RemoveAbandonedFolder(
      const std::string& path,
      const std::vector<std::string>& own_names) override {
    return target_->RemoveAbandonedFolder(path, own_names);
  }
  bool FileSize(const std::string& path, uint64_t* size) override {
    return target_->FileSize(path, size);
  }
  bool ModifiedTime(const std::string& path, int64_t* time) override {
    return target_->ModifiedTime(path, time);
  }
  bool PresentTime(int64_t* time) override {
    return target_->PresentTime(time);
  }
  bool RenameReplacing(const std::string& from,
                       const std::string& to) override {
    return target_->RenameReplacing(from, to);
  }
  bool RemoveFile(const std::string& path) override {
    return target_->RemoveFile(path);
  }
  bool FullPath(const std::string& path, std::string* full) override {
    return target_->FullPath(path, full);
  }
  bool RemoveFolder(const std::string& path) override {
    return target_->RemoveFolder(path);
  }
  bool MakeFolder(const std::string& path) override {
    return target_->MakeFolder(path);
  }
  bool MakeOwnFolder(const std::string& path) override {
    return target_->MakeOwnFolder(path);
  }

 private:
  FileSystem* target_;
};

}  // namespace quelmo
