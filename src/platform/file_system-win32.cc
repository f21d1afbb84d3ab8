// The file-system service on Windows, through the wide-character calls so
// that every name reaches the disk intact.
#include <windows.h>

#include <string>

#include "platform/platform_parts.h"
#include "platform/text_codec.h"

namespace quelmo {
namespace {

// "C:" alone means the drive's root here, not its current folder.
std::wstring Native(const std::string& path) {
  std::wstring wide = Utf8ToWide(path);
  // Only the bare two-character form changes: "C:" becomes "C:\", while "C:film.avi" passes as it
  // stands.
  if (wide.size() == 2 && wide[1] == L':') wide += L'\\';
  return wide;
}

// Sorts a failed attribute query for Probe: these codes mean nothing can be found under the name,
// so a malformed or overlong name and a drive with no disk in it count as missing. Another code,
// ERROR_ACCESS_DENIED for one, leaves the question open and becomes kUnknown.
bool IsMissingError(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_INVALID_NAME || error == ERROR_BAD_NETPATH ||
         error == ERROR_BAD_PATHNAME || error == ERROR_INVALID_DRIVE ||
         error == ERROR_NOT_READY || error == ERROR_FILENAME_EXCED_RANGE;
}

// One attribute query serves both existence tests. An entry of the other kind is kMissing, not
// kUnknown: a folder "sub" asked for as a file is simply not there.
Presence Probe(const std::string& path, bool want_folder) {
  if (path.empty()) return Presence::kMissing;
  DWORD attributes = GetFileAttributesW(Native(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return IsMissingError(GetLastError()) ? Presence::kMissing
                                          : Presence::kUnknown;
  bool is_folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return is_folder == want_folder ? Presence::kPresent : Presence::kMissing;
}

// Builds on the caller's own spelling of the folder, adding a separator only where none stands:
// "C:" and "a.avi" give "C:\a.avi", and "D:/films/" gets no second one.
std::string Join(const std::string& folder, const std::wstring& name) {
  std::string path = folder;
  if (path.size() == 2 && path[1] == ':') path += '\\';
  if (path.empty() || (path.back() != '\\' && path.back() != '/')) path += '\\';
  return path + WideToUtf8(name);
}

// What the file or folder a path leads to tells of itself, opened (so a
// link is followed) with no access asked for; false when it cannot be had.
bool OpenedInformation(const std::string& path,
                       BY_HANDLE_FILE_INFORMATION* info) {
  if (path.empty()) return false;
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder; without it GetFolderId
  // would fail on every folder. Sharing all three modes keeps this short look from blocking others
  // who read, write or delete.
  HANDLE handle =
      CreateFileW(Native(path).c_str(), 0,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileInformationByHandle(handle, info) != 0;
  CloseHandle(handle);
  return ok;
}

class Win32FileSystem : public FileSystem {
 public:
  Presence FileExists(const std::string& path) override {
    return Probe(path, false);
  }
  Presence FolderExists(const std::string& path) override {
    return Probe(path, true);
  }

  FolderEntries ListFolder(const std::string& path) override {
    FolderEntries entries;
    // Leaves all three flags false, which tells the caller that the folder itself was not reached,
    // as opposed to one that was reached but not listed.
    if (path.empty() || Probe(path, true) != Presence::kPresent) return entries;
    std::wstring pattern = Native(path);
    if (pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    entries.item_ok = true;
    if (find == INVALID_HANDLE_VALUE) {
      // An empty drive root lists nothing at all; anything else is a failure.
      bool empty = GetLastError() == ERROR_FILE_NOT_FOUND;
      entries.files_ok = entries.folders_ok = empty;
      return entries;
    }
    entries.files_ok = entries.folders_ok = true;
    // FindFirstFileW has already filled data with the first entry, so the body must run once
    // before FindNextFileW is asked for more.
    do {
      const wchar_t* name = data.cFileName;
      // Skips exactly "." and "..", which would lead a caller that descends into folders back to
      // this one or its parent. Other names with a leading dot are kept.
      if (name[0] == L'.' &&
          (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0')))
        continue;
      std::string full = Join(path, name);
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        entries.folders.push_back(full);
      else
        entries.files.push_back(full);
    } while (FindNextFileW(find, &data));
    // FindNextFileW returns zero both at the end and on a failure, and only the error code tells
    // them apart. It must be read before FindClose, which may change it. After a failure the
    // entries found so far stay in the lists.
    if (GetLastError() != ERROR_NO_MORE_FILES)
      entries.files_ok = entries.folders_ok = false;
    FindClose(find);
    return entries;
  }

  bool GetFolderId(const std::string& path, FolderId* id) override {
    BY_HANDLE_FILE_INFORMATION info;
    if (!OpenedInformation(path, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
      return false;
    // The index is unique only within one volume, so the serial number has to go with it. The two
    // halves join as high * 2^32 + low: high 1 and low 5 give 4294967301.
    id->volume = info.dwVolumeSerialNumber;
    id->index =
        (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
  }

  Presence LookAt(const std::string& path, PathFacts* facts) override {
    if (path.empty()) return Presence::kUnknown;
    // No access asked for: a device or a pipe opened so is never started.
    HANDLE handle = CreateFileW(
        Native(path).c_str(), 0,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                 ? Presence::kMissing
                 : Presence::kUnknown;
    }
    Presence presence = Presence::kPresent;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(handle) != FILE_TYPE_DISK) {
      facts->kind = PathKind::kOther;
      facts->id = FolderId();
    } else if (GetFileInformationByHandle(handle, &info) != 0) {
      facts->kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                        ? PathKind::kFolder
                        : PathKind::kFile;
      facts->id.volume = info.dwVolumeSerialNumber;
      facts->id.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) |
                        info.nFileIndexLow;
    } else {
      presence = Presence::kUnknown;
    }
    CloseHandle(handle);
    return presence;
  }

  bool AppendLine(const std::string& path, const std::string& line) override {
    // Append-only, and locked while the line is written: appends of their
    // own are atomic on Windows, but not under every layer that emulates it.
    HANDLE handle =
        CreateFileW(Native(path).c_str(), GENERIC_READ | FILE_APPEND_DATA,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    // The zeroed offset starts the lock at byte 0, and MAXDWORD in both length halves stretches it
    // past any real end of the file.
    OVERLAPPED whole_file = {};
    // Waits until another holder lets go, as no immediate failure is asked for. LockFileEx needs
    // read or write access on the handle, which GENERIC_READ supplies beside the append right. If
    // locking fails, the line is still written.
    bool locked = LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD,
                             MAXDWORD, &whole_file) != 0;
    // The log is plain text in the ANSI code page; one write per line so the
    // lines of runs sharing the log never mix.
    std::string record = Utf8ToAnsi(line) + "\r\n";
    DWORD written = 0;
    bool ok =
        WriteFile(handle, record.data(), static_cast<DWORD>(record.size()),
                  &written, nullptr) != 0 &&
        written == record.size();
    if (locked) UnlockFileEx(handle, 0, MAXDWORD, MAXDWORD, &whole_file);
    if (!CloseHandle(handle)) ok = false;
    return ok;
  }

  bool WriteNewFile(const std::string& path,
                    const std::string& bytes) override {
    HANDLE handle =
        CreateFileW(Native(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    // Writes in pieces of at most 1 MiB, which also keeps the size within a DWORD: 2,500,000 bytes
    // go as 1,048,576, 1,048,576 and 402,848. Empty content skips the loop and leaves an empty
    // file.
    for (size_t done = 0; ok && done < bytes.size();) {
      DWORD written = 0;
      size_t rest = bytes.size() - done;
      DWORD size = static_cast<DWORD>(rest < (1u << 20) ? rest : (1u << 20));
      // A write that succeeds but takes no bytes counts as a failure; otherwise the loop would
      // never end.
      ok = WriteFile(handle, bytes.data() + done, size, &written, nullptr) !=
               0 &&
           written > 0;
      done += written;
    }
    if (!CloseHandle(handle)) ok = false;
    return ok;
  }

  bool ReadWholeFile(const std::string& path, size_t max_bytes,
                     std::string* bytes) override {
    HANDLE handle =
        CreateFileW(Native(path).c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    // Cleared only once the file is open, so a failed open leaves the caller's string as it was. A
    // later failure leaves the part read so far.
    bytes->clear();
    bool ok = true;
    char buffer[4096];
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(handle, buffer, sizeof buffer, &got, nullptr)) {
        ok = false;
        break;
      }
      if (got == 0) break;
      bytes->append(buffer, got);
      // Checked after each piece, so the string never exceeds the limit by more than one buffer.
      // With a limit of 5000, a file of 6000 bytes passes at 4096 and is refused at 6000; one of
      // exactly 5000 is accepted.
      if (bytes->size() > max_bytes) {
        ok = false;
        break;
      }
    }
    CloseHandle(handle);
    return ok;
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

  // Asks for the attributes without opening, so a link shows itself as a reparse point and is
  // refused, where ModifiedTime would follow it.
  bool FileSize(const std::string& path, uint64_t* size) override {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (path.empty() ||
        !GetFileAttributesExW(Native(path).c_str(), GetFileExInfoStandard,
                              &data) ||
        (data.dwFileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
      return false;
    *size =
        (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return true;
  }

  bool ModifiedTime(const std::string& path, int64_t* time) override {
    // The last write in 100 ns steps since 1601. Opened, so that a link is
    // followed to its file (the attributes alone would tell the link's own).
    BY_HANDLE_FILE_INFORMATION info;
    if (!OpenedInformation(path, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      return false;
    *time = static_cast<int64_t>(
        (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
        info.ftLastWriteTime.dwLowDateTime);
    return true;
  }

  bool PresentTime(int64_t* time) override {
    // 100 ns steps since 1601, as a file's last write.
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    *time = static_cast<int64_t>(
        (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
    return true;
  }

  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy.
  bool RenameReplacing(const std::string& from,
                       const std::string& to) override {
    // MoveFileExW replaces the entry named to, a link itself included.
    return !from.empty() && !to.empty() &&
           MoveFileExW(Native(from).c_str(), Native(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING) != 0;
  }

  bool RemoveFile(const std::string& path) override {
    return !path.empty() && DeleteFileW(Native(path).c_str()) != 0;
  }

  bool FullPath(const std::string& path, std::string* full) override {
    // GetFullPathNameW completes a name as the system does when it opens
    // one: from the working folder, or a drive's own for "D:name".
    if (path.empty()) return false;
    const std::wstring wide = Utf8ToWide(path);
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
      const DWORD size =
          GetFullPathNameW(wide.c_str(), static_cast<DWORD>(buffer.size()),
                           buffer.data(), nullptr);
      if (size == 0) return false;
      if (size < buffer.size()) {
        buffer.resize(size);
        break;
      }
      buffer.assign(size, L'\0');
    }
    *full = WideToUtf8(buffer);
    return true;
  }

  bool RemoveFolder(const std::string& path) override {
    return !path.empty() && RemoveDirectoryW(Native(path).c_str()) != 0;
  }

  // A new folder takes the rights of the folder it is made in: no right of
  // this user alone is asked for.
  bool MakeOwnFolder(const std::string& path) override {
    return MakeFolder(path);
  }

  bool MakeFolder(const std::string& path) override {
    if (path.empty()) return false;
    std::wstring native = Native(path);
    // Creating comes before looking, so two runs making the same folder at once both get true. The
    // failure alone does not say why; the attributes then tell a folder already there from a file
    // of that name or a missing parent.
    if (CreateDirectoryW(native.c_str(), nullptr)) return true;
    DWORD attributes = GetFileAttributesW(native.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }
};

}  // namespace

// The one instance is built on the first call and lasts until the program ends. The caller must
// not delete the pointer.
FileSystem* PlatformFileSystem() {
  static Win32FileSystem file_system;
  return &file_system;
}

}  // namespace quelmo
