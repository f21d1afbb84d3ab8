// The registry requests cRegistry makes, in the shape and with the return
// codes of the Windows registry's ANSI calls. Windows passes them to the
// real registry; POSIX answers them from a store of its own.
// Names and text are UTF-8 here; value data is passed as stored bytes.
// Lengths of names and name buffers count the platform's characters
// (ANSI bytes on Windows, UTF-16 units of the name on POSIX).
#pragma once

#include <cstdint>
#include <string>

namespace quelmo {

// A key handle: a predefined root (the sign-extended HKEY_* value) or a
// handle returned by OpenKey and friends.
using RegKey = uint64_t;

constexpr RegKey RootKey(int32_t class_key) {
  return static_cast<RegKey>(static_cast<int64_t>(class_key));
}

// The predefined roots, as the 32-bit numbers callers hold.
constexpr int32_t kHkeyClassesRoot = static_cast<int32_t>(0x80000000u);
constexpr int32_t kHkeyCurrentUser = static_cast<int32_t>(0x80000001u);
constexpr int32_t kHkeyLocalMachine = static_cast<int32_t>(0x80000002u);
constexpr int32_t kHkeyUsers = static_cast<int32_t>(0x80000003u);
constexpr int32_t kHkeyCurrentConfig = static_cast<int32_t>(0x80000005u);

// Return codes, as the Windows registry gives them.
constexpr long kRegSuccess = 0;
constexpr long kRegFileNotFound = 2;
constexpr long kRegAccessDenied = 5;
constexpr long kRegInvalidHandle = 6;
constexpr long kRegInvalidData = 13;
constexpr long kRegBadNetPath = 53;
constexpr long kRegInvalidParameter = 87;
constexpr long kRegBadPathname = 161;
constexpr long kRegMoreData = 234;
constexpr long kRegNoMoreItems = 259;
constexpr long kRegNoAccess = 998;
constexpr long kRegCorrupt = 1015;
constexpr long kRegIoFailed = 1016;
// The POSIX store only: another program holds the store's lock.
constexpr long kRegBusy = 170;
constexpr long kRegKeyDeleted = 1018;

// Access rights of a key handle.
constexpr uint32_t kKeyQueryValue = 0x0001;
constexpr uint32_t kKeySetValue = 0x0002;
constexpr uint32_t kKeyCreateSubKey = 0x0004;
constexpr uint32_t kKeyEnumerateSubKeys = 0x0008;
constexpr uint32_t kKeyNotify = 0x0010;
constexpr uint32_t kKeyCreateLink = 0x0020;
// The six rights above together: what writing and deleting open with.
constexpr uint32_t kKeyWriteAccess = 0x003F;

// Value kinds, the platform's numbering.
constexpr uint32_t kRegNone = 0;
constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegExpandSz = 2;
constexpr uint32_t kRegBinary = 3;
constexpr uint32_t kRegDword = 4;
constexpr uint32_t kRegDwordBigEndian = 5;
constexpr uint32_t kRegLink = 6;
constexpr uint32_t kRegMultiSz = 7;

// Dispositions CreateKey reports.
constexpr uint32_t kRegCreatedNewKey = 1;
constexpr uint32_t kRegOpenedExistingKey = 2;

// What QueryInfoKey answers: counts, and the longest lengths without the
// terminator (names in characters, data in bytes).
struct RegKeyInfo {
  uint32_t sub_keys = 0;
  uint32_t max_sub_key_len = 0;
  uint32_t max_class_len = 0;
  uint32_t values = 0;
  uint32_t max_value_name_len = 0;
  uint32_t max_value_len = 0;
};

class RegistryApi {
 public:
  virtual ~RegistryApi() = default;

  // RegConnectRegistryA.
  virtual long ConnectRegistry(const std::string& machine, RegKey root,
                               RegKey* result) = 0;
  // RegOpenKeyExA.
  virtual long OpenKey(RegKey parent, const std::string& sub_key,
                       uint32_t options, uint32_t access, RegKey* result) = 0;
  // RegQueryValueExA. data may be null; *size is the buffer size in and the
  // stored size out.
  virtual long QueryValue(RegKey key, const std::string& name, uint32_t* type,
                          uint8_t* data, uint32_t* size) = 0;
  // RegCloseKey.
  virtual long CloseKey(RegKey key) = 0;
  // Puts the values of the environment variables named between "%" in
  // their place, as ExpandEnvironmentStringsA does: the size needed,
  // terminating NUL included; 0 on failure. dst may be null when size is 0.
  virtual uint32_t ExpandVariables(const std::string& src, char* dst,
                                   uint32_t size) = 0;

  // RegCreateKeyExA with reserved 0, an empty class text and all-zero
  // security attributes: creates every missing key on the path, or opens
  // the key when it is there. disposition may be null.
  virtual long CreateKey(RegKey parent, const std::string& sub_key,
                         uint32_t options, uint32_t access, RegKey* result,
                         uint32_t* disposition) = 0;
  // RegSetValueExA with reserved 0. Exactly size bytes of data are stored
  // (no terminator is added to text kinds).
  virtual long SetValue(RegKey key, const std::string& name, uint32_t type,
                        const uint8_t* data, uint32_t size) = 0;
  // RegDeleteKeyA: a key that still has sub-keys is refused (5).
  virtual long DeleteKey(RegKey parent, const std::string& sub_key) = 0;
  // RegDeleteValueA.
  virtual long DeleteValue(RegKey key, const std::string& name) = 0;
  // RegQueryInfoKeyA, without the class text, the security descriptor
  // length and the last write time.
  virtual long QueryInfoKey(RegKey key, RegKeyInfo* info) = 0;
  // RegEnumValueA with no reserved argument, kind or data: *name_size is
  // the buffer's length in characters, terminator included, in, and the
  // name's length without it out. A name that does not fit answers 234.
  virtual long EnumValue(RegKey key, uint32_t index, std::string* name,
                         uint32_t* name_size) = 0;
  // RegEnumKeyA: size is the buffer's length in characters, terminator
  // included. A name that does not fit answers 234.
  virtual long EnumKey(RegKey key, uint32_t index, std::string* name,
                       uint32_t size) = 0;
};

// Whether a request of the POSIX store waits for a lock another program
// holds: a bounded time, or (for reads) not at all, answering kRegBusy at
// once. The Windows registry never makes a request wait so.
enum class LockWait { kBounded, kNone };

// A RegistryApi that passes every request on to a target: the base of a
// double that watches or changes a few requests and leaves the rest alone.
class RegistryApiWrapper : public RegistryApi {
 public:
  explicit RegistryApiWrapper(RegistryApi* target) : target_(target) {}

  RegistryApi* target() const { return target_; }

  long ConnectRegistry(const std::string& machine, RegKey root,
                       RegKey* result) override {
    return target_->ConnectRegistry(machine, root, result);
  }
  long OpenKey(RegKey parent, const std::string& sub_key, uint32_t options,
               uint32_t access, RegKey* result) override {
    return target_->OpenKey(parent, sub_key, options, access, result);
  }
  long QueryValue(RegKey key, const std::string& name, uint32_t* type,
                  uint8_t* data, uint32_t* size) override {
    return target_->QueryValue(key, name, type, data, size);
  }
  long CloseKey(RegKey key) override { return target_->CloseKey(key); }
  uint32_t ExpandVariables(const std::string& src, char* dst,
                           uint32_t size) override {
    return target_->ExpandVariables(src, dst, size);
  }
  long CreateKey(RegKey parent, const std::string& sub_key, uint32_t options,
                 uint32_t access, RegKey* result,
                 uint32_t* disposition) override {
    return target_->CreateKey(parent, sub_key, options, access, result,
                              disposition);
  }
  long SetValue(RegKey key, const std::string& name, uint32_t type,
                const uint8_t* data, uint32_t size) override {
    return target_->SetValue(key, name, type, data, size);
  }
  long DeleteKey(RegKey parent, const std::string& sub_key) override {
    return target_->DeleteKey(parent, sub_key);
  }
  long DeleteValue(RegKey key, const std::string& name) override {
    return target_->DeleteValue(key, name);
  }
  long QueryInfoKey(RegKey key, RegKeyInfo* info) override {
    return target_->QueryInfoKey(key, info);
  }
  long EnumValue(RegKey key, uint32_t index, std::string* name,
                 uint32_t* name_size) override {
    return target_->EnumValue(key, index, name, name_size);
  }
  long EnumKey(RegKey key, uint32_t index, std::string* name,
               uint32_t size) override {
    return target_->EnumKey(key, index, name, size);
  }

 private:
  RegistryApi* target_;
};

}  // namespace quelmo
