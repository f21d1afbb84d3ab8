// The file-system service on POSIX.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "platform/fd_io-posix.h"
#include "platform/platform_parts.h"

namespace quelmo {
namespace {

// stat() that tells a missing entry from one the platform cannot answer for.
Presence Probe(const std::string& path, bool want_folder) {
  if (path.empty()) return Presence::kMissing;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    // A name longer than a name may be cannot be there either. Other
    // errors (no permission on a folder above, a loop of links, an I/O
    // error) leave the question open.
    if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG)
      return Presence::kMissing;
    return Presence::kUnknown;
  }
  bool is_folder = S_ISDIR(st.st_mode);
  bool is_file = S_ISREG(st.st_mode);
  return (want_folder ? is_folder : is_file) ? Presence::kPresent
                                             : Presence::kMissing;
}

std::string Join(const std::string& folder, const char* name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  return path + name;
}

class PosixFileSystem : public FileSystem {
 public:
  Presence FileExists(const std::string& path) override {
    return Probe(path, false);
  }
  Presence FolderExists(const std::string& path) override {
    return Probe(path, true);
  }

  FolderEntries ListFolder(const std::string& path) override {
    FolderEntries entries;
    if (path.empty()) return entries;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return entries;
    entries.item_ok = true;
    entries.files_ok = true;
    entries.folders_ok = true;
    // readdir reports an error only through errno, and every entry passed
    // over may leave errno set: it is cleared before each read, so only the
    // listing's own failure counts.
    for (;;) {
      errno = 0;
      struct dirent* entry = readdir(dir);
      if (entry == nullptr) {
        if (errno != 0) {
          entries.files_ok = false;
          entries.folders_ok = false;
        }
        break;
      }
      const char* name = entry->d_name;
      if (name[0] == '.' &&
          (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
        continue;
      std::string full = Join(path, name);
      // The listing tells most entries' type itself; only a link (followed
      // to what it leads to) or an entry of no known type is examined.
      bool is_folder = entry->d_type == DT_DIR;
      bool is_file = entry->d_type == DT_REG;
      if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
        struct stat st;
        // An entry that cannot be examined (a broken link) is passed over.
        if (stat(full.c_str(), &st) != 0) continue;
        is_folder = S_ISDIR(st.st_mode);
        is_file = S_ISREG(st.st_mode);
      }
      if (is_folder)
        entries.folders.push_back(full);
      else if (is_file)
        entries.files.push_back(full);
    }
    closedir(dir);
    return entries;
  }

  bool GetFolderId(const std::string& path, FolderId* id) override {
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return false;
    id->volume = static_cast<uint64_t>(st.st_dev);
    id->index = static_cast<uint64_t>(st.st_ino);
    return true;
  }

  Presence LookAt(const std::string& path, PathFacts* facts) override {
    struct stat st;
    if (path.empty()) return Presence::kUnknown;
    if (stat(path.c_str(), &st) != 0)
      return errno == ENOENT ? Presence::kMissing : Presence::kUnknown;
    facts->kind = S_ISREG(st.st_mode)   ? PathKind::kFile
                  : S_ISDIR(st.st_mode) ? PathKind::kFolder
                                        : PathKind::kOther;
    facts->id.volume = static_cast<uint64_t>(st.st_dev);
    facts->id.index = static_cast<uint64_t>(st.st_ino);
    return Presence::kPresent;
  }

  bool AppendLine(const std::string& path, const std::string& line) override {
    int fd =
        open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::string record = line + "\n";
    // One write with O_APPEND: lines of runs sharing the log never mix.
    ssize_t written;
    do {
      written = write(fd, record.data(), record.size());
    } while (written < 0 && errno == EINTR);
    bool ok = written == static_cast<ssize_t>(record.size());
    if (written > 0 && !ok) {
      // Only part of the line went in (a full disk, the size limit): it is
      // cut off again, so the next line never glues onto a torn one. When
      // another writer has appended since, its line is left whole instead.
      off_t end = lseek(fd, 0, SEEK_CUR);
      struct stat st;
      if (end >= written && fstat(fd, &st) == 0 && st.st_size == end)
        (void)!ftruncate(fd, end - written);
    }
    if (close(fd) != 0) ok = false;
    return ok;
  }

  bool WriteNewFile(const std::string& path,
                    const std::string& bytes) override {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    return fd >= 0 && WriteAllAndClose(fd, bytes);
  }

  bool ReadWholeFile(const std::string& path, size_t max_bytes,
                     std::string* bytes) override {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd >= 0 && ReadAllAndClose(fd, max_bytes, bytes);
  }

  std::unique_ptr<HeldFolder> HoldNewFolder(
      const std::string& prefix, const std::vector<std::string>& own_names,
      uint32_t* error) override {
    return HoldNewPlatformFolder(prefix, own_names, error);
  }
  bool RemoveAbandonedFolder(
      const std::string& path,
      const std::vector<std::string>& own_names) override {
    return RemoveAbandonedPlatformFolder(path, own_names);
  }

  bool FileSize(const std::string& path, uint64_t* size) override {
    struct stat st;
    if (path.empty() || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      return false;
    *size = static_cast<uint64_t>(st.st_size);
    return true;
  }

  bool ModifiedTime(const std::string& path, int64_t* time) override {
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      return false;
    // Nanoseconds since the epoch: far more than a second's steps tell.
    *time = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 +
            st.st_mtim.tv_nsec;
    return true;
  }

  bool PresentTime(int64_t* time) override {
    struct timespec now;
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
    *time = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    return true;
  }

  bool RenameReplacing(const std::string& from,
                       const std::string& to) override {
    // rename(2) replaces the entry named to, a link itself included, in one
    // step: readers see the old file or the new one, never a part.
    return !from.empty() && !to.empty() &&
           rename(from.c_str(), to.c_str()) == 0;
  }

  bool RemoveFile(const std::string& path) override {
    return !path.empty() && unlink(path.c_str()) == 0;
  }

  bool FullPath(const std::string& path, std::string* full) override {
    if (path.starts_with('/')) {
      *full = path;
      return true;
    }
    // The kernel's own answer: it needs no permission on the folders above.
    std::string folder(PATH_MAX, '\0');
    if (getcwd(folder.data(), folder.size()) == nullptr) return false;
    folder.resize(folder.find('\0'));
    *full = Join(folder, path.c_str());
    return true;
  }

  bool RemoveFolder(const std::string& path) override {
    return !path.empty() && rmdir(path.c_str()) == 0;
  }

  bool MakeFolder(const std::string& path) override {
    return MakeFolderWithMode(path, 0777);
  }

  bool MakeOwnFolder(const std::string& path) override {
    return MakeFolderWithMode(path, 0700);
  }

 private:
  // mkdir(2) takes the umask off the mode.
  static bool MakeFolderWithMode(const std::string& path, mode_t mode) {
    if (path.empty()) return false;
    if (mkdir(path.c_str(), mode) == 0) return true;
    struct stat st;
    return errno == EEXIST && stat(path.c_str(), &st) == 0 &&
           S_ISDIR(st.st_mode);
  }
};

}  // namespace

FileSystem* PlatformFileSystem() {
  static PosixFileSystem file_system;
  return &file_system;
}

}  // namespace quelmo
