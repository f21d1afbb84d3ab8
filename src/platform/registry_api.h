// The registry requests cRegistry makes, in the shape and with the return
// codes of the Windows registry's ANSI calls. Windows passes them to the
// real registry; POSIX answers them from a store of its own.
// Names and text are UTF-8 here; value data is passed as stored bytes.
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

// Return codes, as the Windows registry gives them.
constexpr long kRegSuccess = 0;
constexpr long kRegFileNotFound = 2;
constexpr long kRegAccessDenied = 5;
constexpr long kRegInvalidHandle = 6;
constexpr long kRegInvalidParameter = 87;
constexpr long kRegMoreData = 234;
constexpr long kRegNoMoreItems = 259;
constexpr long kRegBadNetPath = 53;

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
  // ExpandEnvironmentStringsA: the size needed, terminating NUL included;
  // 0 on failure. dst may be null when size is 0.
  virtual uint32_t ExpandEnvironmentStrings(const std::string& src, char* dst,
                                            uint32_t size) = 0;
};

}  // namespace quelmo
