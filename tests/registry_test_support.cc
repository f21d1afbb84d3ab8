/*
 * Gives registry tests a store of their own, raw access to stored keys and values, and a registry
 * that keeps track of open handles. On POSIX the path chosen by UseTestStore reaches the platform
 * code through the QUELMO_REGISTRY variable. The reading, writing and deleting helpers work on
 * whatever RegistryApi they are given, so a WatchedRegistryApi can stand in for the platform's; it
 * forwards to its target and notes the handles that come back. WatchedEnv puts such a registry and
 * the platform's system service into one Env.
 */
#include "registry_test_support.h"

#include <cstdlib>
#include <memory>
#include <random>

#include "platform/platform_parts.h"
#include "temp_dir.h"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace quelmo {
namespace {

std::string& StorePath() {
  static std::string path;
  return path;
}

}  // namespace

void UseTestStore() {
#ifndef _WIN32
  // Static, so the folder lives until the program ends and its destructor then removes the store;
  // a second call keeps the same file and only sets the variable again.
  static std::unique_ptr<TempDir> folder;
  if (!folder) {
    folder = std::make_unique<TempDir>();
    StorePath() = folder->Child("registry.db");
  }
  SetEnvironment("QUELMO_REGISTRY", StorePath().c_str());
#endif
}

std::string TestStorePath() { return StorePath(); }

std::string UniqueName(const std::string& prefix) {
  static unsigned counter = 0;
  std::random_device random;
  // The counter tells names of one process apart even if the random part repeats.
  return prefix + "-" + std::to_string(getpid()) + "-" +
         std::to_string(random() % 1000000) + "-" + std::to_string(counter++);
}

void SetEnvironment(const std::string& name, const char* value) {
#ifdef _WIN32
  // The C runtime passes it on to the process environment as well.
  _putenv_s(name.c_str(), value ? value : "");
#else
  if (value) {
    setenv(name.c_str(), value, 1);
  } else {
    unsetenv(name.c_str());
  }
#endif
}

void DeleteTree(RegistryApi* api, RegKey root, const std::string& path) {
  RegKey key = 0;
  if (api->OpenKey(root, path, 0, kKeyEnumerateSubKeys, &key) != kRegSuccess) {
    return;
  }
  // Names are gathered before anything is deleted, because a deletion shifts the indexes: with "a"
  // and "b", removing "a" at 0 moves "b" to 0, and index 1 would find nothing.
  std::vector<std::string> children;
  std::string name;
  for (uint32_t i = 0; api->EnumKey(key, i, &name, 300) == kRegSuccess; ++i) {
    children.push_back(name);
  }
  for (const std::string& child : children) {
    // Relative to the key: a long path must not hit a length limit.
    DeleteTree(api, key, child);
  }
  api->CloseKey(key);
  api->DeleteKey(root, path);
}

StoredValue ReadStored(RegistryApi* api, RegKey root, const std::string& path,
                       const std::string& name) {
  StoredValue stored;
  RegKey key = 0;
  stored.rc = api->OpenKey(root, path, 0, kKeyQueryValue, &key);
  if (stored.rc != kRegSuccess) return stored;
  uint32_t size = 0;
  stored.rc = api->QueryValue(key, name, &stored.type, nullptr, &size);
  if (stored.rc == kRegSuccess) {
    // One byte more than needed, so that data() is not null even for an empty value; a value of 4
    // bytes is read into 5 and cut back to 4.
    stored.data.assign(size + 1, 0xEE);
    stored.rc =
        api->QueryValue(key, name, &stored.type, stored.data.data(), &size);
    stored.data.resize(size);
  }
  api->CloseKey(key);
  return stored;
}

long WriteStored(RegistryApi* api, RegKey root, const std::string& path,
                 const std::string& name, uint32_t type,
                 const std::vector<uint8_t>& data) {
  RegKey key = 0;
  long rc = api->CreateKey(root, path, 0, kKeyWriteAccess, &key, nullptr);
  if (rc != kRegSuccess) return rc;
  // An empty vector may return null from data(), so a size of 0 still goes with a valid pointer.
  static const uint8_t kNothing = 0;
  rc = api->SetValue(key, name, type, data.empty() ? &kNothing : data.data(),
                     static_cast<uint32_t>(data.size()));
  api->CloseKey(key);
  return rc;
}

std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::string Nul(const std::string& text) { return text + '\0'; }

std::vector<uint8_t> Sz(const std::string& text) { return Bytes(Nul(text)); }

int WatchedRegistryApi::OpenHandles() const {
  return static_cast<int>(open_.size());
}

void WatchedRegistryApi::Opened(long rc, RegKey key) {
  if (rc == kRegSuccess) open_.insert(key);
}

long WatchedRegistryApi::ConnectRegistry(const std::string& machine,
                                         RegKey root, RegKey* result) {
  long rc = target()->ConnectRegistry(machine, root, result);
  Opened(rc, *result);
  return rc;
}

long WatchedRegistryApi::OpenKey(RegKey parent, const std::string& sub_key,
                                 uint32_t options, uint32_t access,
                                 RegKey* result) {
  long rc = target()->OpenKey(parent, sub_key, options, access, result);
  Opened(rc, *result);
  return rc;
}

long WatchedRegistryApi::CloseKey(RegKey key) {
  auto it = open_.find(key);
  // Erasing by iterator drops one entry; erasing by value would drop every equal handle and make
  // the count too low. A key that was not recorded, such as a root, is just passed on.
  if (it != open_.end()) open_.erase(it);
  return target()->CloseKey(key);
}

uint32_t WatchedRegistryApi::ExpandVariables(const std::string& src, char* dst,
                                             uint32_t size) {
  if (expand_fails) return 0;
  return target()->ExpandVariables(src, dst, size);
}

long WatchedRegistryApi::CreateKey(RegKey parent, const std::string& sub_key,
                                   uint32_t options, uint32_t access,
                                   RegKey* result, uint32_t* disposition) {
  // Logged before the refusal is looked up, so refused attempts appear in the list too.
  created.push_back(std::to_string(static_cast<int32_t>(parent)) + " " +
                    sub_key);
  auto refused = refuse_create.find(sub_key);
  if (refused != refuse_create.end()) return refused->second;
  long rc = target()->CreateKey(parent, sub_key, options, access, result,
                                disposition);
  Opened(rc, *result);
  return rc;
}

long WatchedRegistryApi::EnumKey(RegKey key, uint32_t index, std::string* name,
                                 uint32_t size) {
  if (enum_key_failure) {
    // Only a nonzero code replaces the answer; on 0 the real request is made.
    if (long rc = enum_key_failure(index)) return rc;
  }
  return target()->EnumKey(key, index, name, size);
}

WatchedEnv::WatchedEnv() : registry(PlatformRegistryApi()) {
  // Env points at the member beside it, so it must not outlive this object.
  env.registry = &registry;
  env.system = PlatformSystemApi(0, nullptr);
}

}  // namespace quelmo
