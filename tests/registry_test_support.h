// Test helpers for the registry layer and the class above it. The same
// tests run against the real registry on Windows and against the store on
// POSIX, where the store is a file in a temporary folder of the test run.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/registry_api.h"

namespace quelmo {

// Points the POSIX store at a fresh file for this test program (nothing
// to do on Windows). Call before the first registry request.
void UseTestStore();
// The store file UseTestStore chose; empty on Windows.
std::string TestStorePath();

// A name no other test run uses: prefix, process id and a random part.
std::string UniqueName(const std::string& prefix);

// Sets (or, with null, removes) a variable of the process environment.
void SetEnvironment(const std::string& name, const char* value);

// Deletes a key and everything below it; a missing key is no failure.
void DeleteTree(RegistryApi* api, RegKey root, const std::string& path);

// What a value holds, read straight from the registry.
struct StoredValue {
  long rc = 0;
  uint32_t type = 0;
  std::vector<uint8_t> data;
};
StoredValue ReadStored(RegistryApi* api, RegKey root, const std::string& path,
                       const std::string& name);
// Stores bytes as a value of any kind, creating the key. 0 on success.
long WriteStored(RegistryApi* api, RegKey root, const std::string& path,
                 const std::string& name, uint32_t type,
                 const std::vector<uint8_t>& data);

std::vector<uint8_t> Bytes(const std::string& text);
// A text with its terminating NUL, as text and as stored bytes.
std::string Nul(const std::string& text);
std::vector<uint8_t> Sz(const std::string& text);

// The platform's registry, watched: it counts the handles still open and
// logs every key created, and single requests can be made to fail. The
// requests it does not watch go straight through.
class WatchedRegistryApi : public RegistryApiWrapper {
 public:
  explicit WatchedRegistryApi(RegistryApi* real) : RegistryApiWrapper(real) {}

  // Handles given out and not closed yet.
  int OpenHandles() const;
  // "<root> <sub key>" for each CreateKey, in order.
  std::vector<std::string> created;
  // When set, answers a CreateKey of that sub-key path with this code.
  std::map<std::string, long> refuse_create;
  // When set, EnumKey at index >= the first answers the second.
  std::function<long(uint32_t index)> enum_key_failure;
  // When set, ExpandVariables answers 0.
  bool expand_fails = false;

  long ConnectRegistry(const std::string& machine, RegKey root,
                       RegKey* result) override;
  long OpenKey(RegKey parent, const std::string& sub_key, uint32_t options,
               uint32_t access, RegKey* result) override;
  long CloseKey(RegKey key) override;
  uint32_t ExpandVariables(const std::string& src, char* dst,
                           uint32_t size) override;
  long CreateKey(RegKey parent, const std::string& sub_key, uint32_t options,
                 uint32_t access, RegKey* result,
                 uint32_t* disposition) override;
  long EnumKey(RegKey key, uint32_t index, std::string* name,
               uint32_t size) override;

 private:
  void Opened(long rc, RegKey key);
  std::multiset<RegKey> open_;
};

// An Env with the platform's registry behind a watch, and the platform's
// system service (for the program name in error sources).
struct WatchedEnv {
  WatchedEnv();
  WatchedRegistryApi registry;
  Env env;
};

}  // namespace quelmo
