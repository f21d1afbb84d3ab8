// The file-system service on POSIX.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/platform_parts.h"

namespace quelmo {
namespace {

// stat() that tells a missing entry from one the platform cannot answer for.
Presence Probe(const std::string& path, bool want_folder) {
  if (path.empty()) return Presence::kMissing;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Presence::kMissing;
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
    errno = 0;
    while (struct dirent* entry = readdir(dir)) {
      const char* name = entry->d_name;
      if (name[0] == '.' &&
          (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
        continue;
      std::string full = Join(path, name);
      struct stat st;
      if (stat(full.c_str(), &st) != 0) continue;  // a broken link
      if (S_ISDIR(st.st_mode))
        entries.folders.push_back(full);
      else if (S_ISREG(st.st_mode))
        entries.files.push_back(full);
      errno = 0;
    }
    if (errno != 0) {
      entries.files_ok = false;
      entries.folders_ok = false;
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
    if (close(fd) != 0) ok = false;
    return ok;
  }

  bool WriteNewFile(const std::string& path,
                    const std::string& bytes) override {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    for (size_t done = 0; ok && done < bytes.size();) {
      ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
      if (written < 0 && errno == EINTR) continue;
      ok = written > 0;
      if (ok) done += static_cast<size_t>(written);
    }
    if (close(fd) != 0) ok = false;
    return ok;
  }

  bool ReadWholeFile(const std::string& path, size_t max_bytes,
                     std::string* bytes) override {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bytes->clear();
    bool ok = true;
    char buffer[4096];
    for (;;) {
      ssize_t got = read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ok = got == 0;
        break;
      }
      bytes->append(buffer, static_cast<size_t>(got));
      if (bytes->size() > max_bytes) {
        ok = false;
        break;
      }
    }
    close(fd);
    return ok;
  }

  bool RemoveFile(const std::string& path) override {
    return unlink(path.c_str()) == 0;
  }
};

}  // namespace

FileSystem* PlatformFileSystem() {
  static PosixFileSystem file_system;
  return &file_system;
}

}  // namespace quelmo
