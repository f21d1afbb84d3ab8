// cRegistry's keys and values: which key exists, making and deleting keys
// and values, and listing the names below a key.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "c_registry_fixture.h"
#include "registry/c_registry.h"

namespace quelmo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The first store brings base_ into being, so the last two checks differ from it in one thing
// each: a level that is not there, and a root of 0.
TEST_F(RegistryTest, KeyExistsOnlyForAKeyThatOpens) {
  ASSERT_EQ(WriteStored(real(), kCurrentUser, base_, "v", kRegSz, Data({0})),
            kRegSuccess);
  EXPECT_TRUE(At(kHkeyCurrentUser, base_).KeyExists());
  // An empty section stands for the root key itself, which counts as an existing key.
  EXPECT_TRUE(At(kHkeyCurrentUser, "").KeyExists());
  EXPECT_FALSE(At(kHkeyCurrentUser, base_ + "\\missing").KeyExists());
  // Root 0 gives a plain false here, while CreateKey raises for the same root.
  EXPECT_FALSE(At(0, base_).KeyExists());
}

TEST_F(RegistryTest, CreateKeyMakesEveryMissingLevel) {
  ASSERT_TRUE(At(kHkeyCurrentUser, base_).CreateKey());
  // Neither "two" nor "three" exists yet, so one call has to make both levels.
  std::string deep = base_ + "\\two\\three";
  EXPECT_TRUE(At(kHkeyCurrentUser, deep).CreateKey());
  EXPECT_TRUE(Exists(kCurrentUser, deep));
  EXPECT_TRUE(At(kHkeyCurrentUser, deep).CreateKey());  // already there

  try {
    At(0, deep).CreateKey();
    // Reached only when the call above returns. Without it a missing error would let the test
    // pass, since the checks stand in the handler.
    ADD_FAILURE() << "no error raised";
  } catch (const RegistryError& error) {
    EXPECT_EQ(error.number(), kErrRegistry);
    EXPECT_EQ(error.source(), kSource);
    EXPECT_EQ(error.description(), "Failed to create registry Key: '" + deep);
  }
}

// Deletion works from the leaf upwards: the parent is refused while "child" is there, then goes
// once the child is gone.
TEST_F(RegistryTest, DeleteKeyRefusesAKeyWithSubKeys) {
  ASSERT_TRUE(At(kHkeyCurrentUser, base_ + "\\child").CreateKey());
  // The message shows the root as a signed 32-bit decimal: 0x80000001, the current user's root,
  // reads as -2147483647.
  std::string expected =
      "Failed to delete registry Key: '-2147483647',Section: '" + base_;
  try {
    At(kHkeyCurrentUser, base_).DeleteKey();
    ADD_FAILURE() << "no error raised";
  } catch (const RegistryError& error) {
    EXPECT_EQ(error.number(), kErrRegistry);
    EXPECT_EQ(error.source(), kSource);
    EXPECT_EQ(error.description(), expected);
  }
  // The key was made as "child", so this also shows that key names match whatever their letter
  // case.
  EXPECT_TRUE(At(kHkeyCurrentUser, base_ + "\\CHILD").DeleteKey());
  EXPECT_FALSE(Exists(kCurrentUser, base_ + "\\child"));
  EXPECT_TRUE(At(kHkeyCurrentUser, base_).DeleteKey());
  EXPECT_FALSE(Exists(kCurrentUser, base_));
  // A key already gone raises an error; deleting twice is not taken as success.
  EXPECT_THROW(At(kHkeyCurrentUser, base_).DeleteKey(), RegistryError);
}

// The two messages tell two failures apart: the key does not open, or it opens but has no such
// value. The order matters, because the first part needs the section to be missing still.
TEST_F(RegistryTest, DeleteValueNamesWhatFailed) {
  std::string section = machine_base_ + "\\values";
  try {
    At(kHkeyLocalMachine, section, "v").DeleteValue();
    ADD_FAILURE() << "no error raised";
  } catch (const RegistryError& error) {
    EXPECT_EQ(error.number(), kErrRegistry);
    EXPECT_EQ(error.description(),
              "Failed to open key '-2147483646',Section: '" + section +
                  "' for delete access");
  }
  // Storing "v" makes the section, so the next deletion gets past the opening and fails on the
  // name "nope" instead.
  ASSERT_EQ(WriteStored(real(), kLocalMachine, section, "v", kRegSz, Data({0})),
            kRegSuccess);
  try {
    At(kHkeyLocalMachine, section, "nope").DeleteValue();
    ADD_FAILURE() << "no error raised";
  } catch (const RegistryError& error) {
    EXPECT_EQ(error.number(), kErrRegistry);
    EXPECT_EQ(error.source(), kSource);
    EXPECT_EQ(error.description(),
              "Failed to delete registry Key: '-2147483646',Section: '" +
                  section + "',Key: 'nope");
  }
  // "V" removes the value stored as "v": value names ignore letter case too.
  EXPECT_TRUE(At(kHkeyLocalMachine, section, "V").DeleteValue());
  EXPECT_EQ(ReadStored(real(), kLocalMachine, section, "v").rc,
            kRegFileNotFound);
}

// ---- Listing ----

TEST_F(RegistryTest, MissingKeyListsNothing) {
  // Both outputs start with stale content, so the checks prove that the call resets them and does
  // not just leave them alone.
  std::vector<std::string> names = {"left over"};
  int32_t count = 5;
  cRegistry registry = At(kHkeyCurrentUser, base_ + "\\missing");
  EXPECT_TRUE(registry.EnumerateValues(names, count));
  EXPECT_EQ(count, 0);
  EXPECT_THAT(names, IsEmpty());
  // Filled again because the first listing emptied them; otherwise the second check could pass
  // without any reset.
  names = {"left over"};
  count = 5;
  EXPECT_TRUE(registry.EnumerateSections(names, count));
  EXPECT_EQ(count, 0);
  EXPECT_THAT(names, IsEmpty());
}

// Both lists come in the order of the names without letter case, as the
// registry of Wine and the POSIX store give them.
TEST_F(RegistryTest, ListsNamesAsWritten) {
  // Written out of order and with one capital: plain byte order would put "C" before "a", so the
  // expected a, b, C holds only for an order without letter case. Each name becomes both a sub key
  // and a value of base_.
  for (const char* name : {"b", "C", "a"}) {
    ASSERT_EQ(WriteStored(real(), kCurrentUser, base_ + "\\" + name, name,
                          kRegSz, Data({0})),
              kRegSuccess);
    ASSERT_EQ(WriteStored(real(), kCurrentUser, base_, name, kRegSz, Data({0})),
              kRegSuccess);
  }
  // The key's unnamed value is listed as well, under an empty name that sorts first: 3 named
  // values and this one make 4, while the sub keys stay 3.
  ASSERT_EQ(WriteStored(real(), kCurrentUser, base_, "", kRegSz, Data({0})),
            kRegSuccess);
  cRegistry registry = At(kHkeyCurrentUser, base_);
  std::vector<std::string> names;
  int32_t count = 0;
  EXPECT_TRUE(registry.EnumerateValues(names, count));
  EXPECT_EQ(count, 4);
  EXPECT_THAT(names, ElementsAre("", "a", "b", "C"));
  // The same vector is passed again, so the three sections must replace the four value names, not
  // follow them.
  EXPECT_TRUE(registry.EnumerateSections(names, count));
  EXPECT_EQ(count, 3);
  EXPECT_THAT(names, ElementsAre("a", "b", "C"));
}

TEST_F(RegistryTest, ListsASubKeyOfTheLongestName) {
  // 255 characters is the longest key name Windows allows, so a name buffer needs room for 255 and
  // a terminator.
  std::string longest(255, 'x');
  RegKey key = 0;
  ASSERT_EQ(
      real()->CreateKey(kCurrentUser, base_, 0, kKeyWriteAccess, &key, nullptr),
      kRegSuccess);
  // The long name sorts between "a" and "y", so finding "y" shows that the listing goes on after
  // it.
  for (const std::string& name :
       {std::string("a"), longest, std::string("y")}) {
    RegKey child = 0;
    // Made below the open key: the whole path would pass Wine's limit.
    ASSERT_EQ(real()->CreateKey(key, name, 0, kKeyWriteAccess, &child, nullptr),
              kRegSuccess);
    real()->CloseKey(child);
  }
  real()->CloseKey(key);
  std::vector<std::string> names;
  int32_t count = 0;
  EXPECT_TRUE(At(kHkeyCurrentUser, base_).EnumerateSections(names, count));
  EXPECT_EQ(count, 3);
  EXPECT_THAT(names, ElementsAre("a", longest, "y"));
}

TEST_F(RegistryTest, FailureWhileListingSectionsRaises) {
  for (const char* name : {"a", "b", "c"}) {
    ASSERT_TRUE(At(kHkeyCurrentUser, base_ + "\\" + name).CreateKey());
  }
  // Indexes 0 and 1 are let through and every one from 2 on fails, so the listing breaks off after
  // "a" and "b" although "c" exists.
  watched().enum_key_failure = [](uint32_t index) {
    return index >= 2 ? kRegKeyDeleted : kRegSuccess;
  };
  std::vector<std::string> names;
  int32_t count = 0;
  try {
    At(kHkeyCurrentUser, base_).EnumerateSections(names, count);
    ADD_FAILURE() << "no error raised";
  } catch (const RegistryError& error) {
    // Listing has an error number of its own, and the description is the text RegistryCodeText
    // gives for code 1018.
    EXPECT_EQ(error.number(), kErrListing);
    EXPECT_EQ(error.source(), kSource);
    EXPECT_EQ(error.description(),
              "Illegal operation attempted on a registry key that has been "
              "marked for deletion.");
  }
  // What was read before the failure stays in the caller's outputs, with count and names in step.
  EXPECT_EQ(count, 2);
  EXPECT_THAT(names, ElementsAre("a", "b"));
}

}  // namespace
}  // namespace quelmo
