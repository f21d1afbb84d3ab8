// The real registry, through its ANSI calls. Names and text cross here
// between UTF-8 and the ANSI code page; value data passes unchanged.
#include <windows.h>

#include <cstring>
#include <vector>

#include "platform/platform_parts.h"
#include "platform/text_codec.h"

namespace quelmo {
namespace {

// Each request converts its names to the ANSI code page, makes the matching Windows call and hands
// back that call's return code unchanged. Handles are the system's own HKEY values carried in
// 64-bit numbers, so no table is kept here and the caller must close what it opens. Most of the
// care goes into sizes: lengths given by Windows count ANSI bytes, while the text handed back is
// UTF-8.
HKEY Handle(RegKey key) {
  return reinterpret_cast<HKEY>(static_cast<uintptr_t>(key));
}

RegKey Key(HKEY handle) {
  return static_cast<RegKey>(reinterpret_cast<uintptr_t>(handle));
}

class Win32RegistryApi : public RegistryApi {
 public:
  long ConnectRegistry(const std::string& machine, RegKey root,
                       RegKey* result) override {
    std::string name = Utf8ToAnsi(machine);
    HKEY handle = nullptr;
    // An empty name becomes null, which Windows takes as the local computer.
    long rc = RegConnectRegistryA(machine.empty() ? nullptr : name.c_str(),
                                  Handle(root), &handle);
    // The result is written on success only, here and in the other opening requests, so a failed
    // call leaves the caller's handle as it was.
    if (rc == ERROR_SUCCESS) *result = Key(handle);
    return rc;
  }

  long OpenKey(RegKey parent, const std::string& sub_key, uint32_t options,
               uint32_t access, RegKey* result) override {
    HKEY handle = nullptr;
    long rc = RegOpenKeyExA(Handle(parent), Utf8ToAnsi(sub_key).c_str(),
                            options, access, &handle);
    if (rc == ERROR_SUCCESS) *result = Key(handle);
    return rc;
  }

  long QueryValue(RegKey key, const std::string& name, uint32_t* type,
                  uint8_t* data, uint32_t* size) override {
    DWORD kind = 0;
    DWORD count = size ? *size : 0;
    long rc = RegQueryValueExA(Handle(key), Utf8ToAnsi(name).c_str(), nullptr,
                               &kind, data, size ? &count : nullptr);
    if (type) *type = kind;
    // Copied back whatever the return code, because with ERROR_MORE_DATA this is how the caller
    // learns the size it needs.
    if (size) *size = count;
    return rc;
  }

  long CloseKey(RegKey key) override { return RegCloseKey(Handle(key)); }

  uint32_t ExpandVariables(const std::string& src, char* dst,
                           uint32_t size) override {
    std::string ansi = Utf8ToAnsi(src);
    DWORD needed = ExpandEnvironmentStringsA(ansi.c_str(), nullptr, 0);
    std::string expanded;
    // The size from the first call can be out of date by the second, since another thread may
    // change the environment. A result above the buffer's size means the text did not fit and
    // gives the size for the next try.
    for (int attempt = 0; attempt < 4; ++attempt) {
      if (needed == 0) return 0;
      std::vector<char> buffer(needed);
      DWORD got =
          ExpandEnvironmentStringsA(ansi.c_str(), buffer.data(), needed);
      if (got == 0) return 0;
      if (got <= needed) {
        expanded.assign(buffer.data(), strnlen(buffer.data(), needed));
        break;
      }
      needed = got;  // the environment grew in between
      // Gives up with the failure answer; leaving the loop normally would report an empty text as
      // a success.
      if (attempt == 3) return 0;
    }
    std::string text = AnsiToUtf8(expanded);
    // Counted anew after the conversion, since one ANSI byte can become several UTF-8 bytes. The
    // ANSI size would be too small for such a text.
    uint32_t total = static_cast<uint32_t>(text.size() + 1);
    if (dst != nullptr && size >= total) memcpy(dst, text.c_str(), total);
    return total;
  }

  long CreateKey(RegKey parent, const std::string& sub_key, uint32_t options,
                 uint32_t access, RegKey* result,
                 uint32_t* disposition) override {
    char no_class[1] = "";
    SECURITY_ATTRIBUTES security;
    memset(&security, 0, sizeof security);
    HKEY handle = nullptr;
    DWORD how = 0;
    long rc =
        RegCreateKeyExA(Handle(parent), Utf8ToAnsi(sub_key).c_str(), 0,
                        no_class, options, access, &security, &handle, &how);
    if (rc == ERROR_SUCCESS) {
      *result = Key(handle);
      if (disposition) *disposition = how;
    }
    return rc;
  }

  long SetValue(RegKey key, const std::string& name, uint32_t type,
                const uint8_t* data, uint32_t size) override {
    // RegSetValueExA looks at the byte after a text's data and counts a NUL
    // found there as its terminator. A copy with a byte that is no NUL
    // behind the data keeps the stored size exactly as given, and keeps the
    // call from reading past the caller's buffer.
    std::vector<uint8_t> copy;
    const BYTE* bytes = data;
    // Null stays null, so Windows decides about null data with a size. Data of size 0 that is not
    // null still gets a valid one-byte copy.
    if (data != nullptr) {
      copy.assign(data, data + size);
      copy.push_back(1);
      bytes = copy.data();
    }
    return RegSetValueExA(Handle(key), Utf8ToAnsi(name).c_str(), 0, type, bytes,
                          size);
  }

  long DeleteKey(RegKey parent, const std::string& sub_key) override {
    return RegDeleteKeyA(Handle(parent), Utf8ToAnsi(sub_key).c_str());
  }

  long DeleteValue(RegKey key, const std::string& name) override {
    return RegDeleteValueA(Handle(key), Utf8ToAnsi(name).c_str());
  }

  long QueryInfoKey(RegKey key, RegKeyInfo* info) override {
    DWORD sub_keys = 0, max_sub_key = 0, max_class = 0, values = 0,
          max_value_name = 0, max_value = 0;
    long rc = RegQueryInfoKeyA(Handle(key), nullptr, nullptr, nullptr,
                               &sub_keys, &max_sub_key, &max_class, &values,
                               &max_value_name, &max_value, nullptr, nullptr);
    if (rc == ERROR_SUCCESS) {
      info->sub_keys = sub_keys;
      info->max_sub_key_len = max_sub_key;
      info->max_class_len = max_class;
      info->values = values;
      info->max_value_name_len = max_value_name;
      info->max_value_len = max_value;
    }
    return rc;
  }

  long EnumValue(RegKey key, uint32_t index, std::string* name,
                 uint32_t* name_size) override {
    // One byte more than Windows is told of, so the vector has storage even when the caller's size
    // is 0.
    std::vector<char> buffer(*name_size + 1, '\0');
    DWORD count = *name_size;
    long rc = RegEnumValueA(Handle(key), index, buffer.data(), &count, nullptr,
                            nullptr, nullptr, nullptr);
    // On success the count no longer includes the terminator. It stays in ANSI bytes: an "é" that
    // is one byte in the code page counts 1 although the name returned holds two.
    if (rc == ERROR_SUCCESS) {
      *name = AnsiToUtf8(std::string(buffer.data(), count));
      *name_size = count;
    }
    return rc;
  }

  long EnumKey(RegKey key, uint32_t index, std::string* name,
               uint32_t size) override {
    std::vector<char> buffer(size + 1, '\0');
    // This call reports no length, so the end of the name is found by its NUL, with the search
    // bounded by the size.
    long rc = RegEnumKeyA(Handle(key), index, buffer.data(), size);
    if (rc == ERROR_SUCCESS) {
      *name =
          AnsiToUtf8(std::string(buffer.data(), strnlen(buffer.data(), size)));
    }
    return rc;
  }
};

}  // namespace

RegistryApi* PlatformRegistryApi(LockWait /*wait*/) {
  static Win32RegistryApi api;
  return &api;
}

}  // namespace quelmo
