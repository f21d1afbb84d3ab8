// The run's own folder on Windows, held by a handle that lets nobody else
// delete or rename it (no FILE_SHARE_DELETE): while it is held its path
// leads to it alone, so its files are reached by their paths. It is made,
// and at its end its own names and then itself are deleted, relative to
// open handles (held_folder_steps.h), never through a path.
#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <sddl.h>
#include <winternl.h>

#include <random>
#include <string>
#include <vector>

#include "platform/held_folder_steps.h"
#include "platform/platform_parts.h"
#include "platform/text_codec.h"

namespace quelmo {
namespace {

bool IsEntryName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("\\/:") == std::string::npos;
}

HANDLE AsHandle(FolderSteps::Handle handle) {
  return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle));
}
FolderSteps::Handle FromHandle(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE || handle == nullptr
             ? FolderSteps::kNone
             : static_cast<FolderSteps::Handle>(
                   reinterpret_cast<uintptr_t>(handle));
}

// A SID as text ("S-1-5-..."), empty when it cannot be had.
std::string SidText(PSID sid) {
  LPWSTR text = nullptr;
  if (sid == nullptr || !ConvertSidToStringSidW(sid, &text)) return {};
  std::string utf8 = WideToUtf8(text);
  LocalFree(text);
  return utf8;
}

// The token's user, or the owner it gives what it makes, as text.
std::string TokenSid(TOKEN_INFORMATION_CLASS which) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  std::vector<unsigned char> buffer(256);
  DWORD size = 0;
  bool ok = GetTokenInformation(token, which, buffer.data(),
                                static_cast<DWORD>(buffer.size()), &size) != 0;
  if (!ok && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    buffer.resize(size);
    ok = GetTokenInformation(token, which, buffer.data(),
                             static_cast<DWORD>(buffer.size()), &size) != 0;
  }
  CloseHandle(token);
  if (!ok) return {};
  return SidText(which == TokenUser
                     ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                     : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner);
}

// Opens name relative to the folder root holds, itself (a link or junction
// is opened, never followed). 0 and *status on failure.
HANDLE OpenRelative(HANDLE root, const std::wstring& name, ACCESS_MASK access,
                    ULONG share, ULONG disposition, ULONG options,
                    NTSTATUS* status) {
  UNICODE_STRING text;
  text.Buffer = const_cast<PWSTR>(name.c_str());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, root,
                             nullptr);
  IO_STATUS_BLOCK io;
  HANDLE handle = nullptr;
  *status = NtCreateFile(
      &handle, access | SYNCHRONIZE, &attributes, &io, nullptr,
      FILE_ATTRIBUTE_NORMAL, share, disposition,
      options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr,
      0);
  return *status >= 0 ? handle : nullptr;
}

// The system's steps of the held folder.
class Win32FolderSteps : public FolderSteps {
 public:
  Handle OpenFolder(const std::string& path, uint32_t* error) override {
    HANDLE handle = CreateFileW(
        Utf8ToWide(path).c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE && error != nullptr)
      *error = GetLastError();
    return FromHandle(handle);
  }
  Handle MakeHeld(Handle parent, const std::string& name, bool* taken,
                  uint32_t* error) override {
    // An open to list the folder, so that its share mode counts (one for
    // attributes alone takes no part in sharing); no DELETE, so that the
    // folder can be a child's current folder.
    NTSTATUS status = 0;
    HANDLE handle = OpenRelative(AsHandle(parent), Utf8ToWide(name),
                                 FILE_LIST_DIRECTORY | FILE_TRAVERSE |
                                     FILE_READ_ATTRIBUTES | READ_CONTROL,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 FILE_CREATE, FILE_DIRECTORY_FILE, &status);
    *taken = status == static_cast<NTSTATUS>(0xC0000035L);  // name collision
    if (handle == nullptr && error != nullptr)
      *error = RtlNtStatusToDosError(status);
    return FromHandle(handle);
  }
  Handle OpenToDelete(Handle folder, const std::string& name) override {
    NTSTATUS status = 0;
    return FromHandle(OpenRelative(AsHandle(folder), Utf8ToWide(name),
                                   DELETE | FILE_READ_ATTRIBUTES | READ_CONTROL,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   FILE_OPEN, 0, &status));
  }
  bool FactsOf(Handle handle, Facts* facts) override {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(AsHandle(handle), &info)) return false;
    facts->id.volume = info.dwVolumeSerialNumber;
    facts->id.index =
        (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    facts->folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                    (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    // FAT and exFAT keep no owners; a network share keeps those of the
    // server's accounts, which this machine's token cannot name.
    DWORD flags = 0;
    FILE_REMOTE_PROTOCOL_INFO remote;
    const bool kept =
        (!GetVolumeInformationByHandleW(AsHandle(handle), nullptr, 0, nullptr,
                                        nullptr, &flags, nullptr, 0) ||
         (flags & FILE_PERSISTENT_ACLS) != 0) &&
        !GetFileInformationByHandleEx(AsHandle(handle), FileRemoteProtocolInfo,
                                      &remote, sizeof remote);
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::string owner_text;
    if (GetSecurityInfo(AsHandle(handle), SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &descriptor) == ERROR_SUCCESS) {
      owner_text = SidText(owner);
      LocalFree(descriptor);
    }
    static const std::string user = TokenSid(TokenUser);
    static const std::string default_owner = TokenSid(TokenOwner);
    facts->owner = OwnerOf(owner_text, user, default_owner, kept);
    return true;
  }
  bool Delete(Handle handle) override {
    FILE_DISPOSITION_INFO dispose = {TRUE};
    return SetFileInformationByHandle(AsHandle(handle), FileDispositionInfo,
                                      &dispose, sizeof dispose) != 0;
  }
  void Close(Handle handle) override { CloseHandle(AsHandle(handle)); }
};

FolderSteps& Steps() {
  static Win32FolderSteps steps;
  return steps;
}

class Win32HeldFolder : public HeldFolder {
 public:
  Win32HeldFolder(StepsHeldFolder held, std::string path,
                  std::string outer_start, std::vector<std::string> own_names)
      : held_(std::move(held)),
        path_(std::move(path)),
        outer_start_(std::move(outer_start)),
        own_names_(std::move(own_names)) {
    // A program's working folder must be a full path: the one the folder's
    // path (relative to this process's working folder) names now.
    PlatformFileSystem()->FullPath(path_, &full_path_);
  }
  ~Win32HeldFolder() override { EndFolderBySteps(Steps(), held_, own_names_); }

  const std::string& path() const override { return path_; }

  StartFolder start_folder() const override {
    StartFolder folder;
    folder.handle = static_cast<PlatformHandle>(held_.folder);
    folder.path = full_path_;
    return folder;
  }

  bool WriteNewFile(const std::string& name,
                    const std::string& bytes) override {
    return IsEntryName(name) &&
           PlatformFileSystem()->WriteNewFile(Inside(name), bytes);
  }
  bool ReadWholeFile(const std::string& name, size_t max_bytes,
                     std::string* bytes) override {
    return IsEntryName(name) &&
           PlatformFileSystem()->ReadWholeFile(Inside(name), max_bytes, bytes);
  }
  bool FileSize(const std::string& name, uint64_t* size) override {
    return IsEntryName(name) &&
           PlatformFileSystem()->FileSize(Inside(name), size);
  }
  bool RenameOut(const std::string& name,
                 const std::string& outer_name) override {
    return IsEntryName(name) && IsEntryName(outer_name) &&
           PlatformFileSystem()->RenameReplacing(Inside(name),
                                                 outer_start_ + outer_name);
  }
  bool RemoveFile(const std::string& name) override {
    return IsEntryName(name) && PlatformFileSystem()->RemoveFile(Inside(name));
  }

  // A file made in the folder takes the rights the folder passes on (it
  // inherits its access list): there is no mode to narrow here.
  bool KeepReadersOf(const std::string& name, const std::string&) override {
    return IsEntryName(name);
  }

 private:
  std::string Inside(const std::string& name) const {
    return path_ + "\\" + name;
  }
  StepsHeldFolder held_;
  std::string path_;
  std::string full_path_;    // path_ completed, for a program's start
  std::string outer_start_;  // the holding folder, as the start of a path
  std::vector<std::string> own_names_;
};

}  // namespace

std::unique_ptr<HeldFolder> HoldNewPlatformFolder(
    const std::string& prefix, const std::vector<std::string>& own_names,
    uint32_t* error) {
  const std::string start = WindowsLastPiece(prefix);
  const std::string outer_start =
      prefix.substr(0, prefix.size() - start.size());
  static const char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::optional<StepsHeldFolder> held = HoldFolderBySteps(
      Steps(), WindowsParentToOpen(prefix),
      [&] {
        std::string name = start;
        for (int i = 0; i < 6; ++i) name += kLetters[random() % 62];
        return name;
      },
      error);
  if (!held) return nullptr;
  std::string path = outer_start + held->name;
  return std::make_unique<Win32HeldFolder>(std::move(*held), std::move(path),
                                           outer_start, own_names);
}

bool RemoveAbandonedPlatformFolder(const std::string& path,
                                   const std::vector<std::string>& own_names) {
  return ClearFolderBySteps(Steps(), WindowsParentToOpen(path),
                            WindowsLastPiece(path), own_names);
}

}  // namespace quelmo
