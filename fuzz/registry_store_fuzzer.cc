// The POSIX registry store, round trip: a value of a fuzzed kind, key
// name, value name and data is written to a store in a temporary file and
// read back identical, also through names in other letter case; then it is
// deleted again.
//
// Input: one byte for the kind, the key's path up to the first NUL, the
// value's name up to the second, the data after it. Names cannot hold a
// NUL (the registry's calls take NUL-terminated names); data can.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "platform/platform_parts.h"
#include "platform/registry_api.h"
#include "platform/text_codec.h"

namespace {

using namespace quelmo;

std::string g_folder;
RegKey g_base = 0;

void RemoveStore() {
  if (g_folder.empty()) return;
  std::string file = g_folder + "/registry.db";
  for (const char* end : {"", "-journal", "-wal", "-shm"})
    unlink((file + end).c_str());
  rmdir(g_folder.c_str());
}

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return text;
}

// The store's refusals of a key path: a leading backslash, or a piece
// longer than 255 UTF-16 units.
long ExpectedKeyAnswer(const std::string& path) {
  if (!path.empty() && path[0] == '\\') return kRegBadPathname;
  size_t begin = 0;
  while (begin <= path.size()) {
    size_t end = path.find('\\', begin);
    if (end == std::string::npos) end = path.size();
    if (Utf16Length(path.substr(begin, end - begin)) > 255)
      return kRegInvalidParameter;
    begin = end + 1;
  }
  return kRegSuccess;
}

struct Read {
  long rc = -1;
  uint32_t type = 0;
  std::vector<uint8_t> data;
};

Read ReadValue(RegistryApi* api, RegKey key, const std::string& name) {
  Read read;
  uint32_t size = 0;
  read.rc = api->QueryValue(key, name, &read.type, nullptr, &size);
  if (read.rc != kRegSuccess) return read;
  // One byte more than stored, so that a text kind may get its terminator.
  std::vector<uint8_t> buffer(size + 1, 0xAA);
  uint32_t room = size + 1;
  read.rc = api->QueryValue(key, name, &read.type, buffer.data(), &room);
  FUZZ_CHECK(read.rc != kRegSuccess || room == size);
  read.data.assign(buffer.begin(), buffer.begin() + room);
  return read;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A store of this run's own, on a memory file system where there is one.
  const char* tmp =
      access("/dev/shm", W_OK) == 0 ? "/dev/shm" : getenv("TMPDIR");
  std::string pattern = std::string(tmp ? tmp : "/tmp") + "/quelmo-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  g_folder = pattern;
  setenv("QUELMO_REGISTRY", (g_folder + "/registry.db").c_str(), 1);
  std::atexit(RemoveStore);
  FUZZ_CHECK(PlatformRegistryApi()->CreateKey(RootKey(kHkeyCurrentUser),
                                              "Software\\quelmo fuzz", 0,
                                              kKeyWriteAccess | 0x00010000,
                                              &g_base, nullptr) == kRegSuccess);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  RegistryApi* api = PlatformRegistryApi();
  const uint32_t type = data[0] % 8;
  std::vector<std::string> pieces =
      quelmo_fuzz::CutAtNul(quelmo_fuzz::TextOf(data + 1, size - 1));
  const std::string key_path = pieces[0];
  const std::string name = pieces.size() > 1 ? pieces[1] : std::string();
  std::string value;
  for (size_t i = 2; i < pieces.size(); ++i)
    value += (i > 2 ? std::string(1, '\0') : std::string()) + pieces[i];
  const std::vector<uint8_t> bytes(value.begin(), value.end());

  RegKey key = 0;
  long created =
      api->CreateKey(g_base, key_path, 0, kKeyWriteAccess, &key, nullptr);
  FUZZ_CHECK(created == ExpectedKeyAnswer(key_path));
  if (created != kRegSuccess) return 0;

  long set = api->SetValue(key, name, type, bytes.data(),
                           static_cast<uint32_t>(bytes.size()));
  if (Utf16Length(name) > 16383) {
    FUZZ_CHECK(set == kRegInvalidParameter);
  } else {
    FUZZ_CHECK(set == kRegSuccess);
    // Read back whole, by the name as written and in capitals, through the
    // key as created and opened again in capitals.
    RegKey again = 0;
    FUZZ_CHECK(api->OpenKey(g_base, Upper(key_path), 0, kKeyQueryValue,
                            &again) == kRegSuccess);
    for (RegKey through : {key, again}) {
      for (const std::string& as : {name, Upper(name)}) {
        Read read = ReadValue(api, through, as);
        FUZZ_CHECK(read.rc == kRegSuccess);
        FUZZ_CHECK(read.type == type);
        FUZZ_CHECK(read.data == bytes);
      }
    }
    FUZZ_CHECK(api->CloseKey(again) == kRegSuccess);
    // Deleted by the name in capitals, it is gone.
    FUZZ_CHECK(api->DeleteValue(key, Upper(name)) == kRegSuccess);
    FUZZ_CHECK(ReadValue(api, key, name).rc == kRegFileNotFound);
  }
  FUZZ_CHECK(api->CloseKey(key) == kRegSuccess);
  return 0;
}
