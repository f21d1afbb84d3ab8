// The registry requests and their return codes. On Windows (under Wine)
// these run against the real registry, which is the reference; on POSIX
// the store must answer the same.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/platform_parts.h"
#include "registry_test_support.h"

namespace quelmo {
namespace {

using ::testing::ElementsAre;

// The tests drive the platform's registry through its public requests and compare return codes,
// sizes and listings. Each test works under a uniquely named key of the current user, opened
// before it and deleted with its whole tree afterwards, so tests do not see each other's keys. The
// small helpers open and close a handle around one request, or collect a listing by counting an
// index up until a request fails.
constexpr RegKey kCurrentUser = RootKey(kHkeyCurrentUser);
constexpr RegKey kLocalMachine = RootKey(kHkeyLocalMachine);
constexpr RegKey kClassesRoot = RootKey(kHkeyClassesRoot);

class RegistryApiTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite makes a request.
  static void SetUpTestSuite() { UseTestStore(); }

  void SetUp() override {
    path_ = "Software\\" + UniqueName("QuelmoApiTest");
    // The handle gets the six key rights but not DELETE, so sub-keys are deleted by path from it.
    ASSERT_EQ(api_->CreateKey(kCurrentUser, path_, 0, kKeyWriteAccess, &base_,
                              nullptr),
              kRegSuccess);
  }
  void TearDown() override {
    // The handle is closed before its key is removed. This also runs after a failed ASSERT in a
    // test body, so nothing has to be cleaned up there.
    api_->CloseKey(base_);
    DeleteTree(api_, kCurrentUser, path_);
    // These keys lie under another root, where deleting the test's own path would not reach them.
    for (const std::string& path : classes_)
      DeleteTree(api_, kClassesRoot, path);
  }

  long Create(RegKey parent, const std::string& sub_key,
              uint32_t* disposition = nullptr) {
    RegKey key = 0;
    long rc =
        api_->CreateKey(parent, sub_key, 0, kKeyWriteAccess, &key, disposition);
    // Only a successful call yields a handle to close; callers want just the return code.
    if (rc == kRegSuccess) api_->CloseKey(key);
    return rc;
  }
  long Open(RegKey parent, const std::string& sub_key) {
    RegKey key = 0;
    long rc = api_->OpenKey(parent, sub_key, 0, kKeyQueryValue, &key);
    if (rc == kRegSuccess) api_->CloseKey(key);
    return rc;
  }
  // The bytes go in exactly as given, zero bytes included and no terminator added, so each test
  // decides whether a text is stored with one.
  long Set(RegKey key, const std::string& name, uint32_t type,
           const std::string& data) {
    return api_->SetValue(key, name, type,
                          reinterpret_cast<const uint8_t*>(data.data()),
                          static_cast<uint32_t>(data.size()));
  }
  std::vector<std::string> SubKeys(RegKey key) {
    std::vector<std::string> names;
    std::string name;
    // Any error ends the loop, not only the end of the list, so a refused request shows up as a
    // list that is too short. A size of 256 holds the longest key name, 255, and its terminator.
    for (uint32_t i = 0; api_->EnumKey(key, i, &name, 256) == kRegSuccess;
         ++i) {
      names.push_back(name);
    }
    return names;
  }
  std::vector<std::string> Values(RegKey key) {
    std::vector<std::string> names;
    std::string name;
    uint32_t size = 256;
    for (uint32_t i = 0; api_->EnumValue(key, i, &name, &size) == kRegSuccess;
         ++i, size = 256) {
      names.push_back(name);
    }
    return names;
  }

  RegistryApi* api_ = PlatformRegistryApi();
  std::string path_;
  RegKey base_ = 0;
  std::vector<std::string> classes_;
};

TEST_F(RegistryApiTest, DeletingAKeyWithSubKeysIsRefused) {
  // Creates both levels in one call, which gives "a" the sub-key that blocks its deletion.
  ASSERT_EQ(Create(base_, "a\\b"), kRegSuccess);
  EXPECT_EQ(api_->DeleteKey(base_, "a"), kRegAccessDenied);
  // Only the last key of a path is deleted: "a" is still there for the next two requests, and can
  // go once it has no sub-keys.
  EXPECT_EQ(api_->DeleteKey(base_, "A\\B"), kRegSuccess);
  EXPECT_EQ(api_->DeleteKey(base_, "a\\b"), kRegFileNotFound);
  EXPECT_EQ(api_->DeleteKey(base_, "a"), kRegSuccess);
  EXPECT_EQ(api_->DeleteKey(base_, "nope\\deeper"), kRegFileNotFound);
  // An empty path names the root itself, which cannot be deleted.
  EXPECT_EQ(api_->DeleteKey(kCurrentUser, ""), kRegAccessDenied);
}

TEST_F(RegistryApiTest, KeyPathsFollowThePlatformsRules) {
  uint32_t disposition = 0;
  // The literal holds two backslashes between "p" and "q"; the empty level between them is passed
  // over.
  EXPECT_EQ(Create(base_, "p\\\\q", &disposition), kRegSuccess);
  EXPECT_EQ(disposition, kRegCreatedNewKey);
  // A trailing backslash and other letter case lead to the same key, so it is opened and not
  // created.
  EXPECT_EQ(Create(base_, "P\\Q\\", &disposition), kRegSuccess);
  EXPECT_EQ(disposition, kRegOpenedExistingKey);
  EXPECT_THAT(SubKeys(base_), ElementsAre("p"));
  EXPECT_EQ(Create(base_, "\\lead"), kRegBadPathname);
  EXPECT_EQ(Open(base_, "\\lead"), kRegBadPathname);
  // Only the backslash separates levels; spaces, slashes and dots are ordinary characters in a
  // name.
  EXPECT_EQ(Create(base_, "sp ace/and.dots"), kRegSuccess);
  EXPECT_EQ(Open(base_, "SP ACE/AND.DOTS"), kRegSuccess);
  // The longest name a key may have is 255 characters.
  EXPECT_EQ(Create(base_, std::string(255, 'x')), kRegSuccess);
  EXPECT_EQ(Create(base_, std::string(257, 'x')), kRegInvalidParameter);
  // Opening gives the same answer as creating: the length is judged before the key is looked for,
  // otherwise this would be a missing file.
  EXPECT_EQ(Open(base_, std::string(257, 'x')), kRegInvalidParameter);
  // Zero is neither a root nor an open handle.
  EXPECT_EQ(Create(RootKey(0), "Software"), kRegInvalidHandle);
  EXPECT_EQ(Open(RootKey(0), "Software"), kRegInvalidHandle);
}

TEST_F(RegistryApiTest, NamesCompareWithoutCaseAndKeepTheirSpelling) {
  ASSERT_EQ(Create(base_, "Mixed"), kRegSuccess);
  ASSERT_EQ(Create(base_, "été"), kRegSuccess);
  uint32_t disposition = 0;
  // Folding has to reach beyond ASCII: both spellings differ only in the case of accented letters.
  EXPECT_EQ(Create(base_, "ÉTÉ", &disposition), kRegSuccess);
  EXPECT_EQ(disposition, kRegOpenedExistingKey);
  EXPECT_EQ(Open(base_, "MIXED"), kRegSuccess);
  EXPECT_THAT(SubKeys(base_), ElementsAre("Mixed", "été"));

  ASSERT_EQ(Set(base_, "Value", kRegSz, Nul("1")), kRegSuccess);
  // The second write replaces the kind and data but not the spelling, so the list shows "Value"
  // while the data read back is that of "2".
  ASSERT_EQ(Set(base_, "VALUE", kRegSz, Nul("2")), kRegSuccess);
  EXPECT_THAT(Values(base_), ElementsAre("Value"));
  StoredValue stored = ReadStored(api_, kCurrentUser, path_, "vAlUe");
  EXPECT_EQ(stored.data, Sz("2"));
  EXPECT_EQ(api_->DeleteValue(base_, "VALUE"), kRegSuccess);
  EXPECT_EQ(api_->DeleteValue(base_, "value"), kRegFileNotFound);
}

TEST_F(RegistryApiTest, ListsInTheOrderOfNamesWithoutCase) {
  RegKey key = 0;
  ASSERT_EQ(api_->CreateKey(base_, "order", 0, kKeyWriteAccess, &key, nullptr),
            kRegSuccess);
  // The underscore shows which way names are folded. Its code 0x5F lies below "a" (0x61) but above
  // "Z" (0x5A), so it comes before the letters only if they compare in lower case. "10" stands
  // before "9" because names compare as text.
  for (const char* name : {"b", "C", "a", "_x", "Z", "~", "10", "9"}) {
    EXPECT_EQ(Create(key, name), kRegSuccess);
    EXPECT_EQ(Set(key, name, kRegSz, Nul("x")), kRegSuccess);
  }
  // The empty name is a value of its own and sorts first, so in the value list "10" is at index 1,
  // while in the key list it is at index 0.
  EXPECT_EQ(Set(key, "", kRegSz, Nul("d")), kRegSuccess);
  EXPECT_THAT(SubKeys(key),
              ElementsAre("10", "9", "_x", "a", "b", "C", "Z", "~"));
  EXPECT_THAT(Values(key),
              ElementsAre("", "10", "9", "_x", "a", "b", "C", "Z", "~"));

  std::string name;
  // Eight keys have the indexes 0 to 7, so 8 is the first one past the end.
  EXPECT_EQ(api_->EnumKey(key, 8, &name, 256), kRegNoMoreItems);
  // A buffer must hold the name and its terminator.
  EXPECT_EQ(api_->EnumKey(key, 0, &name, 2), kRegMoreData);
  EXPECT_EQ(api_->EnumKey(key, 0, &name, 3), kRegSuccess);
  EXPECT_EQ(name, "10");
  uint32_t size = 2;
  EXPECT_EQ(api_->EnumValue(key, 1, &name, &size), kRegMoreData);
  size = 3;
  EXPECT_EQ(api_->EnumValue(key, 1, &name, &size), kRegSuccess);
  // On success the size is the length without the terminator: 3 goes in, 2 comes out.
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(name, "10");

  ASSERT_EQ(Create(key, "longest"), kRegSuccess);
  ASSERT_EQ(Set(key, "longer name", kRegBinary, "123"), kRegSuccess);
  RegKeyInfo info;
  ASSERT_EQ(api_->QueryInfoKey(key, &info), kRegSuccess);
  // Eight keys from the loop and "longest" make 9; eight values, the unnamed one and "longer name"
  // make 10. The longest names have 7 and 11 characters.
  EXPECT_EQ(info.sub_keys, 9u);
  EXPECT_EQ(info.max_sub_key_len, 7u);
  EXPECT_EQ(info.values, 10u);
  EXPECT_EQ(info.max_value_name_len, 11u);
  api_->CloseKey(key);
}

TEST_F(RegistryApiTest, QueryAnswersKindAndSizeAsTheRegistryDoes) {
  ASSERT_EQ(Set(base_, "empty", kRegSz, ""), kRegSuccess);
  ASSERT_EQ(Set(base_, "text", kRegSz, Nul("abc")), kRegSuccess);
  ASSERT_EQ(Set(base_, "bare", kRegSz, "abc"), kRegSuccess);
  // Two bytes under a four-byte kind: the data is stored as given, without a check against the
  // kind.
  ASSERT_EQ(Set(base_, "number", kRegDword, std::string("\1\2", 2)),
            kRegSuccess);
  // A kind outside the named ones is stored and reported unchanged.
  ASSERT_EQ(Set(base_, "odd kind", 99, "zz"), kRegSuccess);
  struct Case {
    const char* name;
    long probe_rc;
    uint32_t type;
    uint32_t size;
  } cases[] = {
      {"empty", kRegSuccess, kRegSz, 0}, {"text", kRegMoreData, kRegSz, 4},
      {"bare", kRegMoreData, kRegSz, 3}, {"number", kRegMoreData, kRegDword, 2},
      {"odd kind", kRegMoreData, 99, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t buffer[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    // A size of 0 with a real buffer makes each value that has data too large, while the empty one
    // fits and succeeds.
    uint32_t type = 0, size = 0;
    EXPECT_EQ(api_->QueryValue(base_, c.name, &type, buffer, &size),
              c.probe_rc);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(buffer[0], 0xAA);  // a buffer too small stays untouched
    // With no buffer the same size of 0 is a plain question for the length, so the answer is
    // success and not kRegMoreData.
    size = 0;
    EXPECT_EQ(api_->QueryValue(base_, c.name, &type, nullptr, &size),
              kRegSuccess);
    EXPECT_EQ(size, c.size);
  }
  // A text stored without its terminator gets one in a buffer with room.
  uint8_t buffer[8];
  // Filled with a byte that is not zero, so that a zero at index 3 can only come from the call.
  memset(buffer, 0xAA, sizeof buffer);
  uint32_t type = 0, size = sizeof buffer;
  EXPECT_EQ(api_->QueryValue(base_, "bare", &type, buffer, &size), kRegSuccess);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(buffer[3], 0);
  size = sizeof buffer;
  EXPECT_EQ(api_->QueryValue(base_, "missing", &type, buffer, &size),
            kRegFileNotFound);

  // The longest value name allowed, followed by one that is a single character longer.
  EXPECT_EQ(Set(base_, std::string(16383, 'v'), kRegSz, std::string(1, '\0')),
            kRegSuccess);
  EXPECT_EQ(Set(base_, std::string(16384, 'v'), kRegSz, std::string(1, '\0')),
            kRegInvalidParameter);
  EXPECT_EQ(api_->SetValue(base_, "null", kRegBinary, nullptr, 5),
            kRegNoAccess);
}

TEST_F(RegistryApiTest, HandlesAnswerForTheirRightsAndTheirKey) {
  ASSERT_EQ(Create(base_, "child"), kRegSuccess);
  RegKey listing = 0, query = 0;
  // An empty path on an open handle gives a further handle to the same key. Each of the two has
  // one right only, so every refusal below comes from the handle and not from the key.
  ASSERT_EQ(api_->OpenKey(base_, "", 0, kKeyEnumerateSubKeys, &listing),
            kRegSuccess);
  ASSERT_EQ(api_->OpenKey(base_, "", 0, kKeyQueryValue, &query), kRegSuccess);
  uint32_t type = 0, size = 0;
  EXPECT_EQ(api_->QueryValue(listing, "v", &type, nullptr, &size),
            kRegAccessDenied);
  EXPECT_EQ(Set(listing, "v", kRegSz, std::string(1, '\0')), kRegAccessDenied);
  EXPECT_EQ(Set(query, "v", kRegSz, std::string(1, '\0')), kRegAccessDenied);
  // The value does not exist, yet the answer is about access: rights are judged before the value
  // is looked for.
  EXPECT_EQ(api_->DeleteValue(query, "v"), kRegAccessDenied);
  std::string name;
  EXPECT_EQ(api_->EnumKey(listing, 0, &name, 256), kRegSuccess);
  EXPECT_EQ(api_->EnumKey(query, 0, &name, 256), kRegAccessDenied);
  uint32_t name_size = 256;
  EXPECT_EQ(api_->EnumValue(listing, 0, &name, &name_size), kRegAccessDenied);
  RegKeyInfo info;
  // The counts need no particular right, so even the listing handle gets them.
  EXPECT_EQ(api_->QueryInfoKey(listing, &info), kRegSuccess);
  api_->CloseKey(listing);
  api_->CloseKey(query);

  // A key deleted under an open handle.
  RegKey gone = 0;
  ASSERT_EQ(api_->CreateKey(base_, "gone", 0, kKeyWriteAccess, &gone, nullptr),
            kRegSuccess);
  // Deleting succeeds although a handle to the key is open; from then on requests through that
  // handle report the key as deleted.
  EXPECT_EQ(api_->DeleteKey(base_, "gone"), kRegSuccess);
  EXPECT_EQ(api_->QueryValue(gone, "v", &type, nullptr, &size), kRegKeyDeleted);
  EXPECT_EQ(Set(gone, "v", kRegSz, std::string(1, '\0')), kRegKeyDeleted);
  EXPECT_EQ(api_->EnumKey(gone, 0, &name, 256), kRegKeyDeleted);
  EXPECT_EQ(Create(gone, "sub"), kRegKeyDeleted);
  // Closing concerns the handle, not the key, so it works once even after the key is gone.
  EXPECT_EQ(api_->CloseKey(gone), kRegSuccess);
  EXPECT_EQ(api_->CloseKey(gone), kRegInvalidHandle);

  // A root opened with no path is the root itself.
  RegKey root = 0;
  EXPECT_EQ(api_->OpenKey(kLocalMachine, "", 0, kKeyQueryValue, &root),
            kRegSuccess);
  EXPECT_EQ(root, kLocalMachine);
  EXPECT_EQ(api_->CloseKey(kLocalMachine), kRegSuccess);
}

TEST_F(RegistryApiTest, ClassesRootIsTheMachinesClassesKey) {
  std::string name = "." + UniqueName("qapi");
  // Noted before the write, so the key is removed even if the next assertion fails.
  classes_.push_back(name);
  ASSERT_EQ(WriteStored(api_, kClassesRoot, name, "", kRegSz, Sz("c")),
            kRegSuccess);
  // Written through one root and read through the other, with the path in another letter case, to
  // show that both lead to one key.
  StoredValue seen =
      ReadStored(api_, kLocalMachine, "SOFTWARE\\CLASSES\\" + name, "");
  EXPECT_EQ(seen.rc, kRegSuccess);
  EXPECT_EQ(seen.data, Sz("c"));
  // The current user's classes are a separate place, so the new key must not appear there.
  EXPECT_EQ(Open(kCurrentUser, "Software\\Classes\\" + name), kRegFileNotFound);
  // Deleting through the machine's path must take the key away from the classes root too.
  EXPECT_EQ(api_->DeleteKey(kLocalMachine, "Software\\Classes\\" + name),
            kRegSuccess);
  EXPECT_EQ(Open(kClassesRoot, name), kRegFileNotFound);
}

TEST_F(RegistryApiTest, NoRemoteComputerIsReached) {
  RegKey remote = 0;
  EXPECT_EQ(
      api_->ConnectRegistry("\\\\quelmo-no-such-host", kLocalMachine, &remote),
      kRegBadNetPath);
}

TEST_F(RegistryApiTest, ExpandsEnvironmentReferencesAsWindowsDoes) {
  // The variable is set in capitals; the second case names it in small letters and must find it
  // all the same.
  SetEnvironment("QUELMO_API_VAR", "val");
  const std::pair<std::string, std::string> cases[] = {
      {"%QUELMO_API_VAR%", "val"},
      {"%quelmo_api_var%", "val"},
      {"a%QUELMO_NO_SUCH%b", "a%QUELMO_NO_SUCH%b"},
      {"%QUELMO_NO_SUCH%QUELMO_API_VAR%", "%QUELMO_NO_SUCH%QUELMO_API_VAR%"},
      {"%QUELMO_API_VAR%%QUELMO_API_VAR%", "valval"},
      {"%%QUELMO_API_VAR%", "%%QUELMO_API_VAR%"},
      {"%%", "%%"},
      {"x%QUELMO_API_VAR", "x%QUELMO_API_VAR"},
      {"", ""},
  };
  for (const auto& [text, expanded] : cases) {
    SCOPED_TRACE(text);
    // The first call has no buffer and only asks for the size, which counts the terminator: "val"
    // needs 4 and an empty text 1.
    uint32_t needed = api_->ExpandVariables(text, nullptr, 0);
    EXPECT_EQ(needed, expanded.size() + 1);
    // Filled with "#" and four bytes longer than the call is told, so a missing terminator would
    // show as extra characters in the comparison.
    std::vector<char> buffer(needed + 4, '#');
    EXPECT_EQ(api_->ExpandVariables(text, buffer.data(), needed), needed);
    EXPECT_EQ(std::string(buffer.data()), expanded);
  }
}

}  // namespace
}  // namespace quelmo
