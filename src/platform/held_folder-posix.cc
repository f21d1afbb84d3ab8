// The run's own folder on POSIX, held by two descriptors: the folder that
// holds it and the folder itself. Every file is reached relative to them.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/fd_io-posix.h"
#include "platform/platform_parts.h"

namespace quelmo {
namespace {

bool SameEntry(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The folder a prefix's last piece lies in, and that piece.
void SplitPrefix(const std::string& prefix, std::string* parent,
                 std::string* start) {
  const size_t cut = prefix.rfind('/');
  *parent = cut == std::string::npos ? "."
            : cut == 0               ? "/"
                                     : prefix.substr(0, cut);
  *start = cut == std::string::npos ? prefix : prefix.substr(cut + 1);
}

// A name directly inside a folder: no separator, not "." or "..".
bool IsEntryName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string::npos;
}

// How an attempt to remove a folder by one name ended: kNotThere when the
// name leads elsewhere (renamed away), kRefused when the system refuses it
// for another reason (a disk mounted read-only, a right missing).
enum class Removal { kRemoved, kNotThere, kNotEmpty, kRefused };

// Removes the empty folder held (as fstat tells it) by its name in the
// folder parent_fd holds, while that name leads to it (a link is never
// followed).
Removal RemoveByName(int parent_fd, const char* name, const struct stat& held) {
  struct stat named;
  if (fstatat(parent_fd, name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISDIR(named.st_mode) || !SameEntry(held, named))
    return Removal::kNotThere;
  if (unlinkat(parent_fd, name, AT_REMOVEDIR) == 0) return Removal::kRemoved;
  if (errno == ENOTEMPTY || errno == EEXIST) return Removal::kNotEmpty;
  // The name was checked a moment ago: it went, or leads to a link now.
  return errno == ENOENT || errno == ENOTDIR ? Removal::kNotThere
                                             : Removal::kRefused;
}

// Removes the empty folder held by whichever name in the folder parent_fd
// holds leads to it now (someone renamed it aside there).
Removal RemoveByAnyName(int parent_fd, const struct stat& held) {
  int list_fd = openat(parent_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list_fd < 0) return Removal::kRefused;
  DIR* entries = fdopendir(list_fd);
  if (entries == nullptr) {
    close(list_fd);
    return Removal::kRefused;
  }
  Removal removal = Removal::kNotThere;
  // Each folder's own identity is asked: what a listing tells of it is not
  // the same number on every file system.
  while (const struct dirent* entry = readdir(entries)) {
    if ((entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) ||
        !IsEntryName(entry->d_name))
      continue;
    removal = RemoveByName(parent_fd, entry->d_name, held);
    if (removal != Removal::kNotThere) break;
  }
  closedir(entries);
  return removal;
}

// How many times the folder that holds a folder is looked through for it
// after its removal by a name failed: a rename that lands between the check
// that a name leads to it and the removal, or while the listing is read,
// moves it out of the way of that look.
constexpr int kLooks = 8;

// Removes the empty folder held by its name in the folder parent_fd holds,
// or, when by_any_name, by whichever name leads to it there by now.
bool RemoveWhereverItIs(int parent_fd, const std::string& name,
                        const struct stat& held, bool by_any_name) {
  Removal removal = RemoveByName(parent_fd, name.c_str(), held);
  for (int look = 0;
       by_any_name && removal == Removal::kNotThere && look < kLooks; ++look)
    removal = RemoveByAnyName(parent_fd, held);
  return removal == Removal::kRemoved;
}

// Removes the files of these names from the folder fd holds; then the
// folder, by its name in the folder parent_fd holds while that name leads
// to it (a link is never followed), or when by_any_name by whichever name
// leads to it there by now.
bool RemoveOwn(int parent_fd, const std::string& name, int fd,
               const std::vector<std::string>& own_names, bool by_any_name) {
  for (const std::string& own : own_names)
    if (IsEntryName(own)) unlinkat(fd, own.c_str(), 0);
  struct stat held;
  return fstat(fd, &held) == 0 &&
         RemoveWhereverItIs(parent_fd, name, held, by_any_name);
}

// The file handle of the entry named name in the folder dirfd holds (a link
// itself, never followed), or with AT_EMPTY_PATH of what dirfd holds: its
// identity on its file system, whatever its name. Empty when the file system
// gives none.
std::string HandleAt(int dirfd, const char* name, int flags) {
  union {
    struct file_handle handle;
    char bytes[sizeof(struct file_handle) + MAX_HANDLE_SZ];
  } space;
  space.handle.handle_bytes = MAX_HANDLE_SZ;
  int mount_id = 0;
  if (name_to_handle_at(dirfd, name, &space.handle, &mount_id, flags) != 0)
    return std::string();
  return std::string(reinterpret_cast<const char*>(&space.handle.handle_type),
                     sizeof space.handle.handle_type) +
         std::string(reinterpret_cast<const char*>(space.handle.f_handle),
                     space.handle.handle_bytes);
}

// The folders made in one folder, as the system tells them from the
// moment this is made: which folder a making made, by its file handle,
// whatever it is named by now. Between a folder's making and its opening
// by that name, someone who may write the folder that holds it can rename
// it aside; only this tells then which of the folders there it is. Where
// the system tells nothing (an old system, a file system without handles,
// more news than it keeps), nothing is known.
class MadeFolders {
 public:
  explicit MadeFolders(int parent_fd) {
    group_ = fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK |
                               FAN_REPORT_DFID_NAME | FAN_REPORT_FID |
                               FAN_REPORT_TARGET_FID,
                           O_RDONLY | O_CLOEXEC);
    if (group_ >= 0 &&
        fanotify_mark(group_, FAN_MARK_ADD, FAN_CREATE | FAN_ONDIR, parent_fd,
                      nullptr) != 0) {
      close(group_);
      group_ = -1;
    }
  }
  ~MadeFolders() {
    if (group_ >= 0) close(group_);
  }
  MadeFolders(const MadeFolders&) = delete;
  MadeFolders& operator=(const MadeFolders&) = delete;

  // The handle of the first folder made by this name since this was made;
  // empty when unknown.
  std::string Handle(const std::string& name) {
    if (group_ < 0) return std::string();
    alignas(struct fanotify_event_metadata) char buffer[8192];
    for (;;) {
      const ssize_t n = read(group_, buffer, sizeof buffer);
      if (n <= 0) return std::string();
      auto* event = reinterpret_cast<struct fanotify_event_metadata*>(buffer);
      ssize_t left = n;
      for (; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
        if (event->vers != FANOTIFY_METADATA_VERSION ||
            (event->mask & FAN_Q_OVERFLOW) != 0)
          return std::string();
        if (event->fd >= 0) close(event->fd);
        if ((event->mask & (FAN_CREATE | FAN_ONDIR)) !=
            (FAN_CREATE | FAN_ONDIR))
          continue;
        std::string made_name, handle;
        ReadRecords(event, &made_name, &handle);
        if (made_name == name) return handle;
      }
    }
  }

 private:
  // The name an event gives (beside its folder's handle) and the handle of
  // the entry it names.
  static void ReadRecords(const struct fanotify_event_metadata* event,
                          std::string* name, std::string* handle) {
    const char* at = reinterpret_cast<const char*>(event) + event->metadata_len;
    const char* end = reinterpret_cast<const char*>(event) + event->event_len;
    while (at + sizeof(struct fanotify_event_info_header) <= end) {
      const auto* header =
          reinterpret_cast<const struct fanotify_event_info_header*>(at);
      if (header->len < sizeof(struct fanotify_event_info_fid) +
                            sizeof(struct file_handle) ||
          at + header->len > end)
        return;
      const auto* info =
          reinterpret_cast<const struct fanotify_event_info_fid*>(at);
      const auto* file =
          reinterpret_cast<const struct file_handle*>(info->handle);
      const char* bytes = reinterpret_cast<const char*>(file->f_handle);
      const char* record_end = at + header->len;
      if (bytes + file->handle_bytes <= record_end) {
        if (header->info_type == FAN_EVENT_INFO_TYPE_DFID_NAME) {
          const char* text = bytes + file->handle_bytes;
          *name = std::string(text, strnlen(text, record_end - text));
        } else if (header->info_type == FAN_EVENT_INFO_TYPE_FID) {
          *handle =
              std::string(reinterpret_cast<const char*>(&file->handle_type),
                          sizeof file->handle_type) +
              std::string(bytes, file->handle_bytes);
        }
      }
      at = record_end;
    }
  }

  int group_ = -1;
};

std::string HandleOf(int fd) { return HandleAt(fd, "", AT_EMPTY_PATH); }

// Opens the folder of this handle in the folder parent_fd holds, by
// whichever name it has there (a link is never followed); its name in
// *name. -1 when it is not there.
int OpenByHandle(int parent_fd, const std::string& handle, std::string* name) {
  struct stat parent;
  if (fstat(parent_fd, &parent) != 0) return -1;
  int list_fd = openat(parent_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list_fd < 0) return -1;
  DIR* entries = fdopendir(list_fd);
  if (entries == nullptr) {
    close(list_fd);
    return -1;
  }
  int found = -1;
  while (const struct dirent* entry = readdir(entries)) {
    if ((entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) ||
        !IsEntryName(entry->d_name))
      continue;
    if (HandleAt(parent_fd, entry->d_name, 0) != handle) continue;
    // A handle names an entry on one file system only: the folder made is
    // on the one of the folder that holds it.
    int fd = openat(parent_fd, entry->d_name,
                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened;
    if (HandleOf(fd) == handle && fstat(fd, &opened) == 0 &&
        opened.st_dev == parent.st_dev) {
      found = fd;
      *name = entry->d_name;
      break;
    }
    close(fd);
  }
  closedir(entries);
  return found;
}

class PosixHeldFolder : public HeldFolder {
 public:
  PosixHeldFolder(int parent_fd, int fd, std::string name, std::string path,
                  std::vector<std::string> own_names)
      : parent_fd_(parent_fd),
        fd_(fd),
        name_(std::move(name)),
        path_(std::move(path)),
        own_names_(std::move(own_names)) {}
  ~PosixHeldFolder() override {
    RemoveOwn(parent_fd_, name_, fd_, own_names_, true);
    close(fd_);  // releases the lock too
    close(parent_fd_);
  }

  const std::string& path() const override { return path_; }

  StartFolder start_folder() const override {
    StartFolder folder;
    folder.handle = fd_;
    folder.path = path_;
    return folder;
  }

  bool WriteNewFile(const std::string& name,
                    const std::string& bytes) override {
    if (!IsEntryName(name)) return false;
    int fd = openat(fd_, name.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    return fd >= 0 && WriteAllAndClose(fd, bytes);
  }

  bool ReadWholeFile(const std::string& name, size_t max_bytes,
                     std::string* bytes) override {
    if (!IsEntryName(name)) return false;
    // Not blocking: a pipe of that name is refused below, never waited on.
    int fd = openat(fd_, name.c_str(),
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      return false;
    }
    return ReadAllAndClose(fd, max_bytes, bytes);
  }

  bool FileSize(const std::string& name, uint64_t* size) override {
    struct stat st;
    if (!IsEntryName(name) ||
        fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
      return false;
    *size = static_cast<uint64_t>(st.st_size);
    return true;
  }

  bool RenameOut(const std::string& name,
                 const std::string& outer_name) override {
    // renameat replaces the entry named outer_name, a link itself included.
    return IsEntryName(name) && IsEntryName(outer_name) &&
           renameat(fd_, name.c_str(), parent_fd_, outer_name.c_str()) == 0;
  }

  bool RemoveFile(const std::string& name) override {
    return IsEntryName(name) && unlinkat(fd_, name.c_str(), 0) == 0;
  }

  bool KeepReadersOf(const std::string& name,
                     const std::string& source) override {
    struct stat file, from;
    if (!IsEntryName(name) ||
        fstatat(fd_, name.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(file.st_mode))
      return false;
    const mode_t readers =
        stat(source.c_str(), &from) == 0 ? from.st_mode & 0444 : 0400;
    const mode_t before = file.st_mode & 07777;
    const mode_t after = before & ~(0444 & ~readers);
    if (after == before ||
        fchmodat(fd_, name.c_str(), after, AT_SYMLINK_NOFOLLOW) == 0)
      return true;
    // The C library answers that call through /proc; without it, the file
    // itself, opened without following a link.
    if (errno != EOPNOTSUPP && errno != ENOTSUP) return false;
    int fd = openat(fd_, name.c_str(),
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat opened;
    const bool changed = fstat(fd, &opened) == 0 && SameEntry(opened, file) &&
                         fchmod(fd, after) == 0;
    close(fd);
    return changed;
  }

 private:
  int parent_fd_;
  int fd_;
  std::string name_;
  std::string path_;
  std::vector<std::string> own_names_;
};

}  // namespace

std::unique_ptr<HeldFolder> HoldNewPlatformFolder(
    const std::string& prefix, const std::vector<std::string>& own_names,
    uint32_t* error) {
  if (error != nullptr) *error = 0;
  std::string parent, start;
  SplitPrefix(prefix, &parent, &start);
  int parent_fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) {
    if (error != nullptr) *error = static_cast<uint32_t>(errno);
    return nullptr;
  }
  static const char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  MadeFolders made(parent_fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = start;
    for (int i = 0; i < 6; ++i) name += kLetters[random() % 62];
    if (mkdirat(parent_fd, name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      if (error != nullptr) *error = static_cast<uint32_t>(errno);
      break;
    }
    // The folder just made, unless it was swapped in between (for a link,
    // or a folder of another's), or another run took its lock first (to
    // clear it away as abandoned). Its mode is not asked: disks without
    // Unix modes (FAT, exFAT, NTFS, SMB) show every folder as open to all.
    // One folder for each call: whatever fails, no name is tried afresh.
    int fd = openat(parent_fd, name.c_str(),
                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat held, named;
    bool locked = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (locked && fstat(fd, &held) == 0 && held.st_uid == geteuid() &&
        fstatat(parent_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameEntry(held, named)) {
      std::string path = prefix.substr(0, prefix.size() - start.size()) + name;
      return std::make_unique<PosixHeldFolder>(parent_fd, fd, name, path,
                                               own_names);
    }
    // Not taken: the folder made goes at once, unless another run holds it
    // (its lock is not this call's); nothing was put in it. Where the system
    // tells which folder was made, it goes by whichever name leads to it by
    // now (what was opened by its name may be another); else what was
    // opened goes while its name still leads to it.
    const std::string handle = made.Handle(name);
    const bool known = !handle.empty();
    if (known && fd >= 0 && HandleOf(fd) != handle) {
      close(fd);
      fd = -1;
      locked = false;
    }
    if (known && fd < 0) {
      fd = OpenByHandle(parent_fd, handle, &name);
      locked = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    }
    if (locked) RemoveOwn(parent_fd, name, fd, {}, known);
    if (fd >= 0) close(fd);
    break;
  }
  close(parent_fd);
  return nullptr;
}

bool RemoveAbandonedPlatformFolder(const std::string& path,
                                   const std::vector<std::string>& own_names) {
  std::string parent, name;
  SplitPrefix(path, &parent, &name);
  if (!IsEntryName(name)) return false;
  int parent_fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) return false;
  bool removed = false;
  int fd = openat(parent_fd, name.c_str(),
                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  // A live run holds its folder's lock; the lock is taken here for as long
  // as the clearing takes, so that no run holds it meanwhile.
  if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &st) == 0 &&
      st.st_uid == geteuid())
    removed = RemoveOwn(parent_fd, name, fd, own_names, true);
  if (fd >= 0) close(fd);
  close(parent_fd);
  return removed;
}

}  // namespace quelmo
