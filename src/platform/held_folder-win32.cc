// The run's own folder on Windows, held by a handle that lets nobody else
// delete or rename it (no FILE_SHARE_DELETE): while it is held its path
// leads to it alone, so its files are reached by their paths. At its end
// it is opened afresh, itself, and deleted through that handle only while
// it is the same folder.
#include <windows.h>

#include <random>
#include <string>
#include <vector>

#include "platform/platform_parts.h"
#include "platform/text_codec.h"

namespace quelmo {
namespace {

bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("\\/:") == std::string::npos;
}

// The identity of a folder opened itself (a link or junction is refused).
bool FolderIdOf(HANDLE handle, FolderId* id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return false;
  id->volume = info.dwVolumeSerialNumber;
  id->index =
      (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

// Opens the folder at path itself (never what a link leads to). With
// access kHold nobody may delete or rename it while the handle is open,
// yet anyone may list it; with kDelete it can be deleted through the
// handle, which fails while another holds it.
enum class Access { kHold, kDelete };
HANDLE OpenFolder(const std::string& path, Access access, FolderId* id) {
  HANDLE handle = CreateFileW(
      Utf8ToWide(path).c_str(),
      // An open for attributes alone takes no part in sharing: the holder
      // asks to list the folder, so that its share mode counts.
      access == Access::kHold ? FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES
                              : DELETE | FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE |
          (access == Access::kHold ? 0 : FILE_SHARE_DELETE),
      nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle != INVALID_HANDLE_VALUE && !FolderIdOf(handle, id)) {
    CloseHandle(handle);
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

// Deletes the folder at path through a handle, when it is still the folder
// of that identity and nobody holds it.
bool RemoveFolderIfSame(const std::string& path, const FolderId& id) {
  FolderId now;
  HANDLE handle = OpenFolder(path, Access::kDelete, &now);
  if (handle == INVALID_HANDLE_VALUE) return false;
  FILE_DISPOSITION_INFO dispose = {TRUE};
  const bool removed =
      now == id && SetFileInformationByHandle(handle, FileDispositionInfo,
                                              &dispose, sizeof dispose);
  CloseHandle(handle);
  return removed;
}

void RemoveOwnFiles(const std::string& path,
                    const std::vector<std::string>& own_names) {
  for (const std::string& own : own_names)
    if (IsPlainName(own)) DeleteFileW(Utf8ToWide(path + "\\" + own).c_str());
}

class Win32HeldFolder : public HeldFolder {
 public:
  Win32HeldFolder(HANDLE handle, FolderId id, std::string path,
                  std::string outer_start, std::vector<std::string> own_names)
      : handle_(handle),
        id_(id),
        path_(std::move(path)),
        outer_start_(std::move(outer_start)),
        own_names_(std::move(own_names)) {}
  ~Win32HeldFolder() override {
    RemoveOwnFiles(path_, own_names_);
    CloseHandle(handle_);
    RemoveFolderIfSame(path_, id_);
  }

  const std::string& path() const override { return path_; }

  bool WriteNewFile(const std::string& name,
                    const std::string& bytes) override {
    return IsPlainName(name) &&
           PlatformFileSystem()->WriteNewFile(Inside(name), bytes);
  }
  bool ReadWholeFile(const std::string& name, size_t max_bytes,
                     std::string* bytes) override {
    return IsPlainName(name) &&
           PlatformFileSystem()->ReadWholeFile(Inside(name), max_bytes, bytes);
  }
  bool FileSize(const std::string& name, uint64_t* size) override {
    return IsPlainName(name) &&
           PlatformFileSystem()->FileSize(Inside(name), size);
  }
  bool RenameOut(const std::string& name,
                 const std::string& outer_name) override {
    return IsPlainName(name) && IsPlainName(outer_name) &&
           PlatformFileSystem()->RenameReplacing(Inside(name),
                                                 outer_start_ + outer_name);
  }
  bool RemoveFile(const std::string& name) override {
    return IsPlainName(name) && PlatformFileSystem()->RemoveFile(Inside(name));
  }

  // A file made in the folder takes the rights the folder passes on (it
  // inherits its access list): there is no mode to narrow here.
  bool KeepReadersOf(const std::string& name, const std::string&) override {
    return IsPlainName(name);
  }

 private:
  std::string Inside(const std::string& name) const {
    return path_ + "\\" + name;
  }
  HANDLE handle_;
  FolderId id_;
  std::string path_;
  std::string outer_start_;  // the holding folder, as the start of a path
  std::vector<std::string> own_names_;
};

}  // namespace

std::unique_ptr<HeldFolder> HoldNewPlatformFolder(
    const std::string& prefix, const std::vector<std::string>& own_names,
    uint32_t* error) {
  if (error != nullptr) *error = 0;
  const size_t cut = prefix.find_last_of("\\/");
  const std::string outer_start =
      cut == std::string::npos ? std::string() : prefix.substr(0, cut + 1);
  // CreateDirectoryW fails on a name that is there already, so the folder
  // is this run's own from the start; a taken name is tried again, and so
  // is one that cannot be held as made (swapped in between, or being
  // cleared away by another run).
  static const char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = prefix;
    for (int i = 0; i < 6; ++i) path += kLetters[random() % 62];
    if (!CreateDirectoryW(Utf8ToWide(path).c_str(), nullptr)) {
      const DWORD code = GetLastError();
      if (code == ERROR_ALREADY_EXISTS) continue;
      if (error != nullptr) *error = code;
      return nullptr;
    }
    FolderId id;
    HANDLE handle = OpenFolder(path, Access::kHold, &id);
    if (handle != INVALID_HANDLE_VALUE)
      return std::make_unique<Win32HeldFolder>(handle, id, path, outer_start,
                                               own_names);
  }
  return nullptr;
}

bool RemoveAbandonedPlatformFolder(const std::string& path,
                                   const std::vector<std::string>& own_names) {
  // A live run holds its folder so that it cannot be opened for deleting;
  // one that can be is nobody's. It stays open so while it is cleared.
  FolderId id;
  HANDLE handle = OpenFolder(path, Access::kDelete, &id);
  if (handle == INVALID_HANDLE_VALUE) return false;
  RemoveOwnFiles(path, own_names);
  FILE_DISPOSITION_INFO dispose = {TRUE};
  const bool removed =
      SetFileInformationByHandle(handle, FileDispositionInfo, &dispose,
                                 sizeof dispose) != 0;
  CloseHandle(handle);
  return removed;
}

}  // namespace quelmo
