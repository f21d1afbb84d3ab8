// The fixture of the tests of cRegistry against the platform's registry:
// the real one on Windows (under Wine), the store on POSIX. Every test works
// below keys of its own and removes them afterwards; each one checks that no
// handle stayed open.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/platform_parts.h"
#include "registry/c_registry.h"
#include "registry_test_support.h"

namespace quelmo {

inline constexpr RegKey kCurrentUser = RootKey(kHkeyCurrentUser);
inline constexpr RegKey kLocalMachine = RootKey(kHkeyLocalMachine);
inline constexpr RegKey kClassesRoot = RootKey(kHkeyClassesRoot);
inline constexpr char kSource[] = "registry_tests.cRegistry";

inline std::string Text(const std::string& text) { return text; }

inline ByteArray Data(std::initializer_list<uint8_t> bytes) {
  return ByteArray(bytes);
}

class RegistryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { UseTestStore(); }

  void SetUp() override {
    base_ = "Software\\" + UniqueName("QuelmoTest");
    machine_base_ = "SOFTWARE\\" + UniqueName("QuelmoTest");
    SetEnvironment("QUELMO_TEST_VAR", "expanded");
  }

  void TearDown() override {
    EXPECT_EQ(watched_.registry.OpenHandles(), 0) << "a handle stayed open";
    RegistryApi* api = real();
    DeleteTree(api, kCurrentUser, base_);
    DeleteTree(api, kLocalMachine, machine_base_);
    for (const std::string& path : classes_) {
      DeleteTree(api, kClassesRoot, path);
      DeleteTree(api, kLocalMachine, "SOFTWARE\\Classes\\" + path);
    }
  }

  RegistryApi* real() { return PlatformRegistryApi(); }
  WatchedRegistryApi& watched() { return watched_.registry; }

  cRegistry At(int32_t root, const std::string& section,
               const std::string& name = std::string(), int32_t type = 0) {
    cRegistry registry(watched_.env);
    registry.SetClassKey(root);
    registry.SetSectionKey(section);
    registry.SetValueKey(name);
    registry.SetValueType(type);
    return registry;
  }

  // A class name and an extension of this test, removed afterwards.
  std::string ClassName() {
    std::string name = UniqueName("QuelmoTest.File");
    classes_.push_back(name);
    return name;
  }
  std::string Extension() {
    std::string name = UniqueName("qt");
    classes_.push_back("." + name);
    return name;
  }

  bool Exists(RegKey root, const std::string& path) {
    RegKey key = 0;
    if (real()->OpenKey(root, path, 0, kKeyQueryValue, &key) != kRegSuccess) {
      return false;
    }
    real()->CloseKey(key);
    return true;
  }

  WatchedEnv watched_;
  std::string base_;          // below HKEY_CURRENT_USER
  std::string machine_base_;  // below HKEY_LOCAL_MACHINE
  std::vector<std::string> classes_;
};

}  // namespace quelmo
