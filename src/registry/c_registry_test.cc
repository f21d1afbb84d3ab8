// cRegistry against the platform's registry: the real one on Windows (under
// Wine), the store on POSIX. Every test works below keys of its own and
// removes them afterwards; each one checks that no handle stayed open.
#include "registry/c_registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/platform_parts.h"
#include "platform/text_codec.h"
#include "registry_test_support.h"

namespace quelmo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The tests reach the platform directly with these roots, to prepare and inspect entries without
// going through cRegistry.
constexpr RegKey kCurrentUser = RootKey(kHkeyCurrentUser);
constexpr RegKey kLocalMachine = RootKey(kHkeyLocalMachine);
constexpr RegKey kClassesRoot = RootKey(kHkeyClassesRoot);
// The test program's name without its extension, then the suffix that Raise adds.
const char kSource[] = "registry_tests.cRegistry";

std::string Text(const std::string& text) { return text; }

ByteArray Data(std::initializer_list<uint8_t> bytes) {
  return ByteArray(bytes);
}

// Objects under test get the watched environment, which counts open handles and can be told to
// fail. Preparation, inspection and removal use real(), so injected failures do not disturb them.
class RegistryTest : public ::testing::Test {
 protected:
  // Runs once before the first test of a suite, and again for AssociationTest, which inherits it.
  static void SetUpTestSuite() { UseTestStore(); }

  void SetUp() override {
    base_ = "Software\\" + UniqueName("QuelmoTest");
    machine_base_ = "SOFTWARE\\" + UniqueName("QuelmoTest");
    // Gives the expansion tests a variable with a known value instead of one that depends on the
    // computer.
    SetEnvironment("QUELMO_TEST_VAR", "expanded");
  }

  void TearDown() override {
    // Checked before the removal below, so the count is that of the test itself.
    EXPECT_EQ(watched_.registry.OpenHandles(), 0) << "a handle stayed open";
    RegistryApi* api = real();
    DeleteTree(api, kCurrentUser, base_);
    DeleteTree(api, kLocalMachine, machine_base_);
    // A registration writes below both roots, so both places are cleared. A path that was never
    // written may be listed as well.
    for (const std::string& path : classes_) {
      DeleteTree(api, kClassesRoot, path);
      DeleteTree(api, kLocalMachine, "SOFTWARE\\Classes\\" + path);
    }
  }

  RegistryApi* real() { return PlatformRegistryApi(); }
  WatchedRegistryApi& watched() { return watched_.registry; }

  cRegistry At(int32_t root, const std::string& section,
               const std::string& name = std::string(), int32_t type = 0) {
    // Returned by value, which works because a cRegistry holds no open handle between operations.
    // Type 0 suits tests of keys, where the kind is not used.
    cRegistry registry(watched_.env);
    registry.SetClassKey(root);
    registry.SetSectionKey(section);
    registry.SetValueKey(name);
    registry.SetValueType(type);
    return registry;
  }

  // A class name and an extension of this test, removed afterwards.
  std::string ClassName() {
    // Recorded before the test uses it, so the removal happens even when an assertion ends the
    // test early.
    std::string name = UniqueName("QuelmoTest.File");
    classes_.push_back(name);
    return name;
  }
  std::string Extension() {
    std::string name = UniqueName("qt");
    // Recorded with the dot because that is the key CreateEXEAssociation makes; the name is
    // returned without it, as the method expects.
    classes_.push_back("." + name);
    return name;
  }

  bool Exists(RegKey root, const std::string& path) {
    RegKey key = 0;
    // Asks the platform itself, so a mistake in cRegistry::KeyExists cannot hide a wrong result
    // here.
    if (real()->OpenKey(root, path, 0, kKeyQueryValue, &key) != kRegSuccess) {
      return false;
    }
    real()->CloseKey(key);
    return true;
  }

  // Each test gets a new fixture, so handle counts, recorded calls and injected failures start
  // afresh.
  WatchedEnv watched_;
  std::string base_;          // below HKEY_CURRENT_USER
  std::string machine_base_;  // below HKEY_LOCAL_MACHINE
  std::vector<std::string> classes_;
};

// ---- Reading ----

struct ReadCase {
  // Shown through SCOPED_TRACE, so a failing row of the table can be told from the others.
  const char* label;
  uint32_t type;
  // The raw bytes as they lie in the registry, terminator included where there is one.
  ByteArray stored;
  RegValue expected;
};

// Covers each branch of Decode, with values too short or too long for their kind. The multi text
// loses one of its two closing zero bytes, and the number of 8 bytes keeps its first four, lowest
// first.
TEST_F(RegistryTest, ReadsEveryKindAsStored) {
  // The code page differs between systems, so the stored bytes are computed instead of written
  // out.
  std::string umlauts = Utf8ToAnsi("Grüße");
  const ReadCase cases[] = {
      {"text", kRegSz, Sz("1"), Text("1")},
      {"text in the code page", kRegSz, Bytes(umlauts + '\0'), Text("Grüße")},
      {"text without terminator", kRegSz, Bytes("abc"), Text("ab")},
      {"multi text", kRegMultiSz, Bytes(std::string("a\0b\0\0", 5)),
       Text(std::string("a\0b\0", 4))},
      {"number", kRegDword, Data({1, 0, 0, 0}), int32_t{1}},
      {"number -1", kRegDword, Data({0xFF, 0xFF, 0xFF, 0xFF}), int32_t{-1}},
      {"number of 2 bytes", kRegDword, Data({0x34, 0x12}), int32_t{0x1234}},
      {"number of 8 bytes", kRegDword, Data({1, 2, 3, 4, 5, 6, 7, 8}),
       int32_t{0x04030201}},
      {"big-endian number", kRegDwordBigEndian, Data({0, 0, 0, 1}), int32_t{1}},
      {"big-endian bytes", kRegDwordBigEndian, Data({1, 2, 3, 4}),
       int32_t{0x01020304}},
      {"binary", kRegBinary, Data({7, 0, 9}), Data({7, 0, 9})},
      {"empty binary", kRegBinary, ByteArray(), ByteArray()},
      {"none", kRegNone, Data({1, 2}), Data({1, 2})},
      {"link", kRegLink, Data({3}), Data({3})},
      {"resource list", 8, Data({4, 5}), Data({4, 5})},
      {"unknown kind", 99, Data({6}), Data({6})},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Writes to the same value name each time, so every row also replaces a value of another kind.
    ASSERT_EQ(WriteStored(real(), kCurrentUser, base_, "v", c.type, c.stored),
              kRegSuccess);
    // The object starts with kind 1, which shows that the stored kind decides the decoding and
    // then replaces the one that was set.
    cRegistry registry = At(kHkeyCurrentUser, base_, "v", kRegSz);
    EXPECT_EQ(registry.Value(), c.expected);
    EXPECT_EQ(registry.ValueType(), static_cast<int32_t>(c.type));
  }
}

// One reference is known and one is not: the first is replaced, the second stays in the text with
// its percent signs.
TEST_F(RegistryTest, ExpandsEnvironmentReferencesOfExpandableText) {
  ASSERT_EQ(WriteStored(real(), kCurrentUser, base_, "v", kRegExpandSz,
                        Sz("<%QUELMO_TEST_VAR%|%QUELMO_NO_SUCH_VAR%>")),
            kRegSuccess);
  cRegistry registry = At(kHkeyCurrentUser, base_, "v", kRegSz);
  EXPECT_EQ(registry.Value(), Text("<expanded|%QUELMO_NO_SUCH_VAR%>"));
  // The object asked for kind 1 but reports the expandable kind it found.
  EXPECT_EQ(registry.ValueType(), 2);
}

// All three cases fail at or before the size probe, ahead of the line in Value that stores the
// kind, so the kind set by the test survives.
TEST_F(RegistryTest, UnreadableValueGivesTheDefaultAndKeepsTheKind) {
  // Makes the key with a different value in it, so that the third case fails on the value and not
  // on the key.
  ASSERT_EQ(WriteStored(real(), kCurrentUser, base_, "other", kRegSz, Sz("x")),
            kRegSuccess);
  struct Case {
    const char* label;
    int32_t root;
    std::string section;
  } cases[] = {
      {"no root", 0, base_},
      {"missing key", kHkeyCurrentUser, base_ + "\\missing"},
      {"missing value", kHkeyCurrentUser, base_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    cRegistry fresh = At(c.root, c.section, "v", kRegSz);
    // With no default set, the result is an empty RegValue and not an empty text.
    EXPECT_EQ(fresh.Value(), RegValue());
    EXPECT_EQ(fresh.ValueType(), 1);

    cRegistry with_default = At(c.root, c.section, "v", kRegDword);
    // The default has 16 bits while kind 4 is set: it comes back as it was given, with no
    // conversion to the kind asked for.
    with_default.SetDefault(int16_t{7});
    EXPECT_EQ(with_default.Value(), RegValue(int16_t{7}));
    EXPECT_EQ(with_default.ValueType(), 4);
  }
}

// The read the debug switch makes, as text.
TEST_F(RegistryTest, DebugSwitchReadGivesTheValueAsText) {
  // Three stages follow on one value: missing, stored as text, then stored as a number. ValueText
  // gives the caller a text in each of them.
  std::string section = machine_base_ + "\\QUELMO";
  cRegistry missing = At(kHkeyLocalMachine, section, "debug", kRegSz);
  EXPECT_EQ(ValueText(missing.Value()), "");
  EXPECT_EQ(missing.ValueType(), 1);

  ASSERT_EQ(
      WriteStored(real(), kLocalMachine, section, "debug", kRegSz, Sz("1")),
      kRegSuccess);
  cRegistry text = At(kHkeyLocalMachine, section, "debug", kRegSz);
  EXPECT_EQ(ValueText(text.Value()), "1");
  EXPECT_EQ(text.ValueType(), 1);

  ASSERT_EQ(WriteStored(real(), kLocalMachine, section, "debug", kRegDword,
                        Data({1, 0, 0, 0})),
            kRegSuccess);
  // The name differs from the stored one in letter case and is still found. The number 1 turns
  // into the text "1", and the kind changes to 4.
  cRegistry number = At(kHkeyLocalMachine, section, "DEBUG", kRegSz);
  EXPECT_EQ(ValueText(number.Value()), "1");
  EXPECT_EQ(number.ValueType(), 4);
}

TEST_F(RegistryTest, TextStoredWithoutAnyByteRaisesInvalidArgument) {
  // These three kinds share the branch of Decode that needs at least one byte. Even an empty text
  // normally has its terminator, so 0 bytes is a case of its own.
  for (uint32_t type : {kRegSz, kRegExpandSz, kRegMultiSz}) {
    SCOPED_TRACE(type);
    ASSERT_EQ(WriteStored(real(), kCurrentUser, base_, "v", type, ByteArray()),
              kRegSuccess);
    cRegistry registry = At(kHkeyCurrentUser, base_, "v", kRegSz);
    try {
      registry.Value();
      ADD_FAILURE() << "no error raised";
    } catch (const RegistryError& error) {
      EXPECT_EQ(error.number(), 5);
      // RaiseInvalidArgument gives the bare program name, unlike the other errors, whose source is
      // kSource.
      EXPECT_EQ(error.source(), "registry_tests");
    }
  }
}

TEST_F(RegistryTest, FailedExpansionRaisesInvalidArgument) {
  ASSERT_EQ(
      WriteStored(real(), kCurrentUser, base_, "v", kRegExpandSz, Sz("%PATH%")),
      kRegSuccess);
  // Value has to raise here instead of handing back the unexpanded text or the default.
  watched().expand_fails = true;
  cRegistry registry = At(kHkeyCurrentUser, base_, "v", kRegSz);
  try {
    registry.Value();
    ADD_FAILURE() << "no error raised";
  } catch (const RegistryError& error) {
    EXPECT_EQ(error.number(), 5);
  }
}

// The two accented letters take 4 bytes but count as 2 characters, so they are too short, while
// "abc" with 3 is accepted and gets the prefix.
TEST_F(RegistryTest, MachineNamesAreNormalised) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},     {"ab", ""},         {"\\\\", ""},
      {"éé", ""},   {"abc", "\\\\abc"}, {"\\\\srv", "\\\\srv"},
      {"\\\\", ""},
  };
  // One object goes through all the cases, so the last one shows that a short name also clears a
  // machine set before.
  cRegistry registry(watched_.env);
  for (const auto& [given, stored] : cases) {
    registry.SetMachine(given);
    EXPECT_EQ(registry.Machine(), stored) << given;
  }
}

TEST_F(RegistryTest, UnreachableMachineReadsDefaultAndWritesNothing) {
  // A readable local value stands at the same position. If Value fell back to this computer, it
  // would return "local" and the check would fail.
  ASSERT_EQ(WriteStored(real(), kCurrentUser, base_, "v", kRegSz, Sz("local")),
            kRegSuccess);
  cRegistry registry = At(kHkeyCurrentUser, base_, "v", kRegSz);
  registry.SetMachine("quelmo-no-such-host");
  registry.SetDefault("fallback");
  EXPECT_EQ(registry.Value(), Text("fallback"));

  registry.SetSectionKey(base_ + "\\remote");
  registry.SetValue("written");
  // A missing key proves that SetValue returned before its CreateKey call, not merely before
  // writing the value.
  EXPECT_FALSE(Exists(kCurrentUser, base_ + "\\remote"));
}

// ---- Writing ----

struct WriteCase {
  const char* label;
  int32_t value_type;
  RegValue value;
  // The kind expected in the registry, which may differ from value_type: a text can become
  // expandable, and kind 5 is stored as kind 4.
  uint32_t stored_type;
  ByteArray stored;
};

TEST_F(RegistryTest, WritesEachKindAsTheKindRulesSay) {
  std::string umlauts = Utf8ToAnsi("Grüße");
  // The number -2 widens from 16 to 32 bits with its sign, 0xFFFFFFFE, which is stored as FE FF FF
  // FF. The empty text still stores its terminator, but the empty binary stores no byte.
  const WriteCase cases[] = {
      {"text", 1, "plain", kRegSz, Sz("plain")},
      {"text with a reference", 1, "%QUELMO_TEST_VAR%\\x", kRegExpandSz,
       Sz("%QUELMO_TEST_VAR%\\x")},
      {"one percent sign", 1, "50%", kRegSz, Sz("50%")},
      {"percent signs side by side", 1, "%%x", kRegSz, Sz("%%x")},
      {"one character between", 1, "%a%", kRegExpandSz, Sz("%a%")},
      {"kind 2 without references", 2, "no refs", kRegSz, Sz("no refs")},
      {"empty text", 1, "", kRegSz, Data({0})},
      {"empty value as text", 1, RegValue(), kRegSz, Data({0})},
      {"number as text", 1, int32_t{-42}, kRegSz, Sz("-42")},
      {"bytes as text", 1, Data({1, 0xAB}), kRegSz, Sz("01 AB")},
      {"text in the code page", 1, "Grüße", kRegSz, Bytes(umlauts + '\0')},
      {"32-bit number", 4, int32_t{0x01020304}, kRegDword, Data({4, 3, 2, 1})},
      {"16-bit number", 4, int16_t{-2}, kRegDword,
       Data({0xFE, 0xFF, 0xFF, 0xFF})},
      {"big-endian kind", 5, int32_t{1}, kRegDword, Data({1, 0, 0, 0})},
      {"binary", 3, Data({1, 2, 3}), kRegBinary, Data({1, 2, 3})},
      {"empty binary", 3, ByteArray(), kRegBinary, ByteArray()},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Neither level exists yet, so each row also checks that SetValue creates the missing keys.
    std::string section = base_ + "\\new\\levels";
    cRegistry registry = At(kHkeyCurrentUser, section, "v", c.value_type);
    registry.SetValue(c.value);
    // Compares raw bytes, since a read through Value would drop the terminator and expand
    // references.
    StoredValue stored = ReadStored(real(), kCurrentUser, section, "v");
    EXPECT_EQ(stored.rc, kRegSuccess);
    EXPECT_EQ(stored.type, c.stored_type);
    EXPECT_EQ(stored.data, c.stored);
    // Removes the keys after each row, so the next one starts without them again.
    DeleteTree(real(), kCurrentUser, base_);
  }
}

TEST_F(RegistryTest, WrittenTextReadsBackExpandedWhenItHasAReference) {
  // Written with kind 1, but the two percent signs make SetValue store kind 2, so the read expands
  // the text and changes ValueType to 2.
  cRegistry registry = At(kHkeyCurrentUser, base_, "v", kRegSz);
  registry.SetValue("Grüße from %QUELMO_TEST_VAR%");
  EXPECT_EQ(registry.Value(), Text("Grüße from expanded"));
  EXPECT_EQ(registry.ValueType(), 2);
}

struct RefusedWrite {
  const char* label;
  int32_t value_type;
  RegValue value;
  // The error number expected: kind 3 with a value that is no byte array uses another one than the
  // other refusals.
  int32_t number;
};

// A refused write leaves two traces to check: the key is there, the value is not. The number kinds
// take 16- and 32-bit integers alone, so a byte, a fraction and a truth value are all refused.
TEST_F(RegistryTest, RefusedWritesRaiseAfterTheKeyIsMade) {
  const RefusedWrite cases[] = {
      {"multi text kind", 7, "x", kErrValueNotWritten},
      {"no kind", 0, "x", kErrValueNotWritten},
      {"negative kind", -1, "x", kErrValueNotWritten},
      {"text for a number", 4, "1", kErrValueNotWritten},
      {"fraction for a number", 4, 1.5, kErrValueNotWritten},
      {"byte for a number", 5, uint8_t{1}, kErrValueNotWritten},
      {"truth for a number", 4, true, kErrValueNotWritten},
      {"text for binary", 3, "x", kErrRegistry},
  };
  for (const RefusedWrite& c : cases) {
    SCOPED_TRACE(c.label);
    // The same key serves every row. That works because none of them stores a value, which the
    // check at the end of the loop confirms.
    cRegistry registry = At(kHkeyCurrentUser, base_, "v", c.value_type);
    try {
      registry.SetValue(c.value);
      ADD_FAILURE() << "no error raised";
    } catch (const RegistryError& error) {
      EXPECT_EQ(error.number(), c.number);
      if (c.number == kErrValueNotWritten) {
        EXPECT_EQ(error.source(), kSource);
        // The description holds the root's signed number, the position and the value as text, so
        // the test also covers SetValueDescription and RootText.
        EXPECT_EQ(error.description(),
                  "Failed to set registry value Key: '-2147483647',Section: '" +
                      base_ + "',Key: 'v' to value: '" + ValueText(c.value) +
                      "'");
      } else {
        // The binary kind's error carries its number alone.
        EXPECT_EQ(error.source(), "");
        EXPECT_EQ(error.description(), "");
      }
    }
    EXPECT_TRUE(Exists(kCurrentUser, base_));
    EXPECT_EQ(ReadStored(real(), kCurrentUser, base_, "v").rc,
              kRegFileNotFound);
  }
}

TEST_F(RegistryTest, WriteThePlatformRefusesRaisesValueNotWritten) {
  // The key itself can be made, so the failure comes from the platform's SetValue call and takes
  // the path at the end of cRegistry::SetValue.
  std::string too_long(16384, 'n');  // a value name longer than allowed
  cRegistry registry = At(kHkeyCurrentUser, base_, too_long, kRegSz);
  try {
    registry.SetValue("x");
    ADD_FAILURE() << "no error raised";
  } catch (const RegistryError& error) {
    EXPECT_EQ(error.number(), kErrValueNotWritten);
  }
}

TEST_F(RegistryTest, WriteWhoseKeyCannotBeMadeRaisesRegistryError) {
  // Class key 0 names no root, so making the key fails before the kind is looked at.
  cRegistry registry = At(0, base_, "v", kRegSz);
  try {
    registry.SetValue(int32_t{3});
    ADD_FAILURE() << "no error raised";
  } catch (const RegistryError& error) {
    EXPECT_EQ(error.number(), kErrRegistry);
    EXPECT_EQ(error.source(), kSource);
    // The number 3 appears as text in the message, as ValueText gives it.
    EXPECT_EQ(error.description(),
              "Failed to set registry value Key: '0',Section: '" + base_ +
                  "',Key: 'v' to value: '3'");
  }
}

TEST_F(RegistryTest, ValueExSetsThePositionAndWritesTheDefaultForEmptyText) {
  cRegistry registry(watched_.env);
  // The new value is empty and the kind is 1, so the default is written; the checks below show
  // that the five fields keep what was passed.
  registry.SetValueEx(kHkeyCurrentUser, base_, "v", kRegSz, "default text", "");
  EXPECT_EQ(registry.ClassKey(), kHkeyCurrentUser);
  EXPECT_EQ(registry.SectionKey(), base_);
  EXPECT_EQ(registry.ValueKey(), "v");
  EXPECT_EQ(registry.Default(), Text("default text"));
  // Asks for kind 4 but finds text: the result is the stored text, and the kind goes back to 1.
  EXPECT_EQ(
      registry.ValueEx(kHkeyCurrentUser, base_, "v", kRegDword, RegValue()),
      Text("default text"));
  EXPECT_EQ(registry.ValueType(), 1);

  // With a text that is not empty the default is stored in the object but not written.
  registry.SetValueEx(kHkeyCurrentUser, base_, "v", kRegSz, "default text",
                      "new text");
  EXPECT_EQ(registry.ValueEx(kHkeyCurrentUser, base_, "v", kRegSz, RegValue()),
            Text("new text"));

  // Only kind 1 falls back to the default: an empty number is refused.
  EXPECT_THROW(registry.SetValueEx(kHkeyCurrentUser, base_, "n", kRegDword,
                                   int32_t{9}, RegValue()),
               RegistryError);
  // The default 9 would be a valid number, so a missing value shows that it was not used.
  EXPECT_EQ(ReadStored(real(), kCurrentUser, base_, "n").rc, kRegFileNotFound);
}

// ---- Keys and values ----

TEST_F(RegistryTest, KeyExistsOnlyForAKeyThatOpens) {
  ASSERT_EQ(WriteStored(real(), kCurrentUser, base_, "v", kRegSz, Data({0})),
            kRegSuccess);
  EXPECT_TRUE(At(kHkeyCurrentUser, base_).KeyExists());
  // An empty section path opens the root itself, which exists.
  EXPECT_TRUE(At(kHkeyCurrentUser, "").KeyExists());
  EXPECT_FALSE(At(kHkeyCurrentUser, base_ + "\\missing").KeyExists());
  EXPECT_FALSE(At(0, base_).KeyExists());
}

TEST_F(RegistryTest, CreateKeyMakesEveryMissingLevel) {
  ASSERT_TRUE(At(kHkeyCurrentUser, base_).CreateKey());
  // Two levels are missing below base_, and one call has to make both.
  std::string deep = base_ + "\\two\\three";
  EXPECT_TRUE(At(kHkeyCurrentUser, deep).CreateKey());
  EXPECT_TRUE(Exists(kCurrentUser, deep));
  EXPECT_TRUE(At(kHkeyCurrentUser, deep).CreateKey());  // already there

  try {
    // Without a root the call fails at once; the message names the section but not the root.
    At(0, deep).CreateKey();
    ADD_FAILURE() << "no error raised";
  } catch (const RegistryError& error) {
    EXPECT_EQ(error.number(), kErrRegistry);
    EXPECT_EQ(error.source(), kSource);
    EXPECT_EQ(error.description(), "Failed to create registry Key: '" + deep);
  }
}

TEST_F(RegistryTest, DeleteKeyRefusesAKeyWithSubKeys) {
  // Making the child also makes base_, which gives a key with one sub-key.
  ASSERT_TRUE(At(kHkeyCurrentUser, base_ + "\\child").CreateKey());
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
  // The path is matched without regard to letter case. Once the child is gone, the same call on
  // base_ succeeds.
  EXPECT_TRUE(At(kHkeyCurrentUser, base_ + "\\CHILD").DeleteKey());
  EXPECT_FALSE(Exists(kCurrentUser, base_ + "\\child"));
  EXPECT_TRUE(At(kHkeyCurrentUser, base_).DeleteKey());
  EXPECT_FALSE(Exists(kCurrentUser, base_));
  // Deleting a key that is no longer there raises; it does not count as done.
  EXPECT_THROW(At(kHkeyCurrentUser, base_).DeleteKey(), RegistryError);
}

// DeleteValue can fail at two points with different texts: the key does not open, or it opens and
// the value is missing. The first attempt comes before the key is made, the second after.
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
  // Upper case "V" deletes the value stored as "v".
  EXPECT_TRUE(At(kHkeyLocalMachine, section, "V").DeleteValue());
  EXPECT_EQ(ReadStored(real(), kLocalMachine, section, "v").rc,
            kRegFileNotFound);
}

// ---- Listing ----

TEST_F(RegistryTest, MissingKeyListsNothing) {
  // Old content and a wrong count are passed in on purpose: both must be reset even though the key
  // does not open.
  std::vector<std::string> names = {"left over"};
  int32_t count = 5;
  cRegistry registry = At(kHkeyCurrentUser, base_ + "\\missing");
  EXPECT_TRUE(registry.EnumerateValues(names, count));
  EXPECT_EQ(count, 0);
  EXPECT_THAT(names, IsEmpty());
  names = {"left over"};
  count = 5;
  EXPECT_TRUE(registry.EnumerateSections(names, count));
  EXPECT_EQ(count, 0);
  EXPECT_THAT(names, IsEmpty());
}

// Both lists come in the order of the names without letter case, as the
// registry of Wine and the POSIX store give them.
TEST_F(RegistryTest, ListsNamesAsWritten) {
  // Written in the order b, C, a, so a listing in order of writing would fail. Each name is used
  // for a sub-key and for a value, which shows that the two lists do not mix.
  for (const char* name : {"b", "C", "a"}) {
    ASSERT_EQ(WriteStored(real(), kCurrentUser, base_ + "\\" + name, name,
                          kRegSz, Data({0})),
              kRegSuccess);
    ASSERT_EQ(WriteStored(real(), kCurrentUser, base_, name, kRegSz, Data({0})),
              kRegSuccess);
  }
  // The unnamed value is listed as an empty text and counted, so there are 4 values but 3
  // sub-keys.
  ASSERT_EQ(WriteStored(real(), kCurrentUser, base_, "", kRegSz, Data({0})),
            kRegSuccess);
  cRegistry registry = At(kHkeyCurrentUser, base_);
  std::vector<std::string> names;
  int32_t count = 0;
  EXPECT_TRUE(registry.EnumerateValues(names, count));
  EXPECT_EQ(count, 4);
  EXPECT_THAT(names, ElementsAre("", "a", "b", "C"));
  // The vector and the count still hold the values listed before, so this call also checks that
  // they are cleared.
  EXPECT_TRUE(registry.EnumerateSections(names, count));
  EXPECT_EQ(count, 3);
  EXPECT_THAT(names, ElementsAre("a", "b", "C"));
}

TEST_F(RegistryTest, ListsASubKeyOfTheLongestName) {
  // 255 characters and the terminator fill the 256 of kSectionNameBuffer exactly. A buffer one
  // smaller would fail on this name.
  std::string longest(255, 'x');
  RegKey key = 0;
  ASSERT_EQ(
      real()->CreateKey(kCurrentUser, base_, 0, kKeyWriteAccess, &key, nullptr),
      kRegSuccess);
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
  // The name after the longest one shows that the listing goes on past it.
  EXPECT_THAT(names, ElementsAre("a", longest, "y"));
}

TEST_F(RegistryTest, FailureWhileListingSectionsRaises) {
  for (const char* name : {"a", "b", "c"}) {
    ASSERT_TRUE(At(kHkeyCurrentUser, base_ + "\\" + name).CreateKey());
  }
  // Success lets the call through, so indexes 0 and 1 list "a" and "b", and the call for index 2
  // fails in place of "c".
  watched().enum_key_failure = [](uint32_t index) {
    return index >= 2 ? kRegKeyDeleted : kRegSuccess;
  };
  std::vector<std::string> names;
  int32_t count = 0;
  try {
    At(kHkeyCurrentUser, base_).EnumerateSections(names, count);
    ADD_FAILURE() << "no error raised";
  } catch (const RegistryError& error) {
    EXPECT_EQ(error.number(), kErrListing);
    EXPECT_EQ(error.source(), kSource);
    // RegistryCodeText supplies this text for the code the hook returns.
    EXPECT_EQ(error.description(),
              "Illegal operation attempted on a registry key that has been "
              "marked for deletion.");
  }
  // The names found before the failure stay with the caller, and the count agrees with them.
  EXPECT_EQ(count, 2);
  EXPECT_THAT(names, ElementsAre("a", "b"));
}

// ---- File-type registration ----

struct Entry {
  std::string path;
  // Set to 0 when the value could not be read; text is then "<missing>", so a comparison fails
  // with a readable message.
  uint32_t type;
  std::string text;
};

class AssociationTest : public RegistryTest {
 protected:
  // The unnamed value of a key below both roots; they must agree.
  Entry Read(const std::string& path) {
    // Result codes and bytes are compared between the roots, so each use of Read also checks that
    // WriteClassesEntry wrote both.
    StoredValue classes = ReadStored(real(), kClassesRoot, path, "");
    StoredValue machine =
        ReadStored(real(), kLocalMachine, "SOFTWARE\\Classes\\" + path, "");
    EXPECT_EQ(classes.rc, machine.rc) << path;
    EXPECT_EQ(classes.data, machine.data) << path;
    std::string text(classes.data.begin(), classes.data.end());
    // Removes the stored terminator so that the tests can give plain text.
    if (!text.empty() && text.back() == '\0') text.pop_back();
    return Entry{path, classes.rc == kRegSuccess ? classes.type : 0,
                 classes.rc == kRegSuccess ? AnsiToUtf8(text) : "<missing>"};
  }

  // Every key path written, each once, in the order first written.
  std::vector<std::string> Written() {
    std::vector<std::string> paths;
    // A recorded call is the root's number, a space and the path. Keeping the calls for
    // HKEY_CLASSES_ROOT leaves out the twins below the other root, and rfind from 0 tests for the
    // prefix.
    const std::string classes_root = std::to_string(kHkeyClassesRoot) + " ";
    for (const std::string& call : watched().created) {
      if (call.rfind(classes_root, 0) == 0)
        paths.push_back(call.substr(classes_root.size()));
    }
    return paths;
  }
};

// EXPECT_EQ needs it to compare entries.
bool operator==(const Entry& a, const Entry& b) {
  return a.path == b.path && a.type == b.type && a.text == b.text;
}
// GoogleTest calls this to print an entry when a comparison fails.
void PrintTo(const Entry& e, std::ostream* out) {
  *out << e.path << " = " << e.type << ":" << e.text;
}

TEST_F(AssociationTest, RequiredArgumentsWriteFourEntriesBelowBothRoots) {
  std::string cls = ClassName();
  std::string ext = Extension();
  cRegistry registry(watched_.env);
  // The path has spaces around it and no quotes: the command stored further down has neither
  // spaces outside nor missing quotes.
  registry.CreateEXEAssociation("  C:\\Tools\\app.exe ", cls, "A test file",
                                ext);
  EXPECT_THAT(Written(), ElementsAre("." + ext, cls, cls + "\\shell\\open",
                                     cls + "\\shell\\open\\command"));
  EXPECT_EQ(Read("." + ext), (Entry{"." + ext, kRegSz, cls}));
  EXPECT_EQ(Read(cls), (Entry{cls, kRegSz, "A test file"}));
  EXPECT_EQ(Read(cls + "\\shell\\open"),
            (Entry{cls + "\\shell\\open", kRegSz, "&Open"}));
  EXPECT_EQ(Read(cls + "\\shell\\open\\command"),
            (Entry{cls + "\\shell\\open\\command", kRegSz,
                   "\"C:\\Tools\\app.exe\" \"%1\""}));
  // The optional parts are off by default, and the icon index defaults to -1, so none of these
  // keys may appear.
  for (const char* absent :
       {"\\shell\\print", "\\shell\\add", "\\shell\\new", "\\DefaultIcon"}) {
    EXPECT_FALSE(Exists(kClassesRoot, cls + absent)) << absent;
  }
  // The position of the last write stays.
  EXPECT_EQ(registry.ClassKey(), kHkeyLocalMachine);
  // The section is the short path again although the last write used the one below
  // "SOFTWARE\Classes\", because WriteClassesEntry puts it back.
  EXPECT_EQ(registry.SectionKey(), cls + "\\shell\\open\\command");
  EXPECT_EQ(registry.ValueKey(), "");
  EXPECT_EQ(registry.ValueType(), 1);
}

TEST_F(AssociationTest, EverythingRequestedIsWrittenInOrder) {
  std::string cls = ClassName();
  std::string ext = Extension();
  cRegistry registry(watched_.env);
  // The menu texts are passed empty, so the built-in ones are written. Icon index 0 counts as
  // given.
  registry.CreateEXEAssociation("\"C:\\My Tools\\app.exe\"", cls, "Described",
                                ext, "", true, "", true, "", true, "", 0);
  EXPECT_THAT(
      Written(),
      ElementsAre("." + ext, cls, cls + "\\shell\\open",
                  cls + "\\shell\\open\\command", cls + "\\shell\\print",
                  cls + "\\shell\\print\\command", cls + "\\shell\\add",
                  cls + "\\shell\\add\\command", cls + "\\shell\\new",
                  cls + "\\shell\\new\\command", cls + "\\DefaultIcon"));
  // Each entry below HKEY_CLASSES_ROOT is followed by its twin.
  ASSERT_GE(watched().created.size(), 2u);
  EXPECT_EQ(watched().created[1],
            std::to_string(kHkeyLocalMachine) + " SOFTWARE\\Classes\\." + ext);
  // The path came with its quotes and must not get a second pair.
  const std::string exe = "\"C:\\My Tools\\app.exe\"";
  const std::pair<std::string, std::string> expected[] = {
      {"\\shell\\open", "&Open"},
      {"\\shell\\print", "&Print"},
      {"\\shell\\print\\command", exe + " /p \"%1\""},
      {"\\shell\\add", "&Install " + ext},
      {"\\shell\\add\\command", exe + " /a \"%1\""},
      {"\\shell\\new", "&New"},
      {"\\shell\\new\\command", exe + " /n \"%1\""},
      {"\\DefaultIcon", exe + ",0"},
  };
  for (const auto& [path, text] : expected) {
    EXPECT_EQ(Read(cls + path), (Entry{cls + path, kRegSz, text}));
  }
}

TEST_F(AssociationTest, ProgramPathIsQuotedOnceAndPercentSignsChooseTheKind) {
  // In the third case the path has one percent sign. The command also has that of "%1", so two
  // signs make it expandable: the first is at position 7, and the search from 9 finds the other at
  // 19. The icon text has just one and stays plain.
  struct Case {
    std::string path;
    std::string exe;
    uint32_t command_kind;
    uint32_t icon_kind;
  } cases[] = {
      {" C:\\a b\\app.exe  ", "\"C:\\a b\\app.exe\"", kRegSz, kRegSz},
      {"\"C:\\app.exe\"", "\"C:\\app.exe\"", kRegSz, kRegSz},
      {"C:\\100%\\app.exe", "\"C:\\100%\\app.exe\"", kRegExpandSz, kRegSz},
      {"%ProgramDir%\\app.exe", "\"%ProgramDir%\\app.exe\"", kRegExpandSz,
       kRegExpandSz},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Each case registers a class and an extension of its own, so nothing from the case before can
    // be read by mistake.
    std::string cls = ClassName();
    cRegistry registry(watched_.env);
    // Print is switched on to show that the kind is chosen for each command separately, by the
    // same rule.
    registry.CreateEXEAssociation(c.path, cls, "d", Extension(), "&Open", true,
                                  "&Print", false, "&New", false, "", 3);
    StoredValue open =
        ReadStored(real(), kClassesRoot, cls + "\\shell\\open\\command", "");
    EXPECT_EQ(open.type, c.command_kind);
    EXPECT_EQ(open.data, Bytes(c.exe + " \"%1\"" + '\0'));
    EXPECT_EQ(
        ReadStored(real(), kClassesRoot, cls + "\\shell\\print\\command", "")
            .type,
        c.command_kind);
    StoredValue icon =
        ReadStored(real(), kClassesRoot, cls + "\\DefaultIcon", "");
    EXPECT_EQ(icon.type, c.icon_kind);
    EXPECT_EQ(icon.data, Bytes(c.exe + ",3" + '\0'));
  }
}

TEST_F(AssociationTest, AdditionalVerbsAreWrittenBelowBothRoots) {
  std::string cls = ClassName();
  cRegistry registry(watched_.env);
  registry.CreateEXEAssociation("C:\\app.exe", cls, "d", Extension());
  // The registration left the object at HKEY_LOCAL_MACHINE, where the class check would fail.
  registry.SetClassKey(kHkeyClassesRoot);
  // Drops the calls of the registration, so that Written shows the new verbs alone.
  watched().created.clear();
  // The braced list calls the overload that takes a vector. The command for "view" has one percent
  // sign and stays a plain text.
  registry.CreateAdditionalEXEAssociations(
      cls, {"edit", "&Edit", "\"%ProgramDir%\\app.exe\" /e \"%1\"", "view",
            "&View", "C:\\viewer.exe %1"});
  EXPECT_THAT(
      Written(),
      ElementsAre(cls + "\\shell\\edit", cls + "\\shell\\edit\\command",
                  cls + "\\shell\\view", cls + "\\shell\\view\\command"));
  EXPECT_EQ(Read(cls + "\\shell\\edit"),
            (Entry{cls + "\\shell\\edit", kRegSz, "&Edit"}));
  EXPECT_EQ(Read(cls + "\\shell\\edit\\command"),
            (Entry{cls + "\\shell\\edit\\command", kRegExpandSz,
                   "\"%ProgramDir%\\app.exe\" /e \"%1\""}));
  EXPECT_EQ(
      Read(cls + "\\shell\\view\\command"),
      (Entry{cls + "\\shell\\view\\command", kRegSz, "C:\\viewer.exe %1"}));
  EXPECT_EQ(registry.ClassKey(), kHkeyLocalMachine);
  EXPECT_EQ(registry.SectionKey(), cls + "\\shell\\view\\command");

  watched().created.clear();
  registry.SetClassKey(kHkeyClassesRoot);
  // With no items the template overload builds an empty list: the checks pass and nothing is
  // created.
  registry.CreateAdditionalEXEAssociations(cls);
  EXPECT_THAT(watched().created, IsEmpty());

  registry.SetClassKey(kHkeyClassesRoot);
  // The items given as separate arguments become one triple through the template overload.
  registry.CreateAdditionalEXEAssociations(cls, "play", "&Play", "player.exe");
  EXPECT_EQ(Read(cls + "\\shell\\play\\command").text, "player.exe");
}

TEST_F(AssociationTest, AdditionalVerbsRaiseBeforeWritingAnything) {
  std::string cls = ClassName();
  cRegistry registry(watched_.env);
  registry.CreateEXEAssociation("C:\\app.exe", cls, "d", Extension());
  watched().created.clear();

  try {
    registry.SetClassKey(kHkeyClassesRoot);
    // Two items are no full triple. The class exists and the root is right, so the count is the
    // sole reason for the error.
    registry.CreateAdditionalEXEAssociations(cls, {"edit", "&Edit"});
    ADD_FAILURE() << "no error raised";
  } catch (const RegistryError& error) {
    EXPECT_EQ(error.number(), kErrItemList);
    EXPECT_EQ(error.source(), kSource);
    EXPECT_EQ(
        error.description(),
        "Invalid parameter list passed to CreateAdditionalEXEAssociations - "
        "expected Name/Text/Command");
  }
  // Right after the registration the object stands below
  // HKEY_LOCAL_MACHINE, where the bare class name is no key.
  cRegistry again(watched_.env);
  again.CreateEXEAssociation("C:\\app.exe", cls, "d", Extension());
  watched().created.clear();
  try {
    // The triple is complete here, so the count check passes and the class check raises.
    again.CreateAdditionalEXEAssociations(cls, {"edit", "&Edit", "cmd"});
    ADD_FAILURE() << "no error raised";
  } catch (const RegistryError& error) {
    EXPECT_EQ(error.number(), kErrNoClass);
    EXPECT_EQ(error.source(), kSource);
    EXPECT_EQ(error.description(),
              "Error - attempt to create additional associations before class "
              "defined.");
  }
  // The calls were cleared after the registration, so an empty record proves that the error came
  // before the first write.
  EXPECT_THAT(watched().created, IsEmpty());
}

TEST_F(AssociationTest, AdditionalVerbsGoOnPastARefusedWriteAndThenRaise) {
  std::string cls = ClassName();
  // A bare key is enough for the check in CreateAdditionalEXEAssociations; no registration is
  // needed.
  ASSERT_TRUE(At(kHkeyClassesRoot, cls).CreateKey());
  // The path has no "SOFTWARE\Classes\" in front, so it matches the write below HKEY_CLASSES_ROOT.
  // The keys below it have other paths and are not refused.
  watched().refuse_create[cls + "\\shell\\bad"] = kRegAccessDenied;
  cRegistry registry = At(kHkeyClassesRoot, cls);
  try {
    registry.CreateAdditionalEXEAssociations(
        cls, {"bad", "&Bad", "bad.exe", "good", "&Good", "good.exe"});
    ADD_FAILURE() << "no error raised";
  } catch (const RegistryError& error) {
    // The error arrives after all the writes were tried, yet it describes the first one that
    // failed.
    EXPECT_EQ(error.number(), kErrRegistry);
    EXPECT_EQ(error.description(),
              "Failed to set registry value Key: '-2147483648',Section: '" +
                  cls + "\\shell\\bad',Key: '' to value: '&Bad'");
  }
  // The refused first write of an entry leaves out its twin; the command
  // of that verb and the other verb are written all the same.
  EXPECT_EQ(ReadStored(real(), kLocalMachine,
                       "SOFTWARE\\Classes\\" + cls + "\\shell\\bad", "")
                .rc,
            kRegFileNotFound);
  EXPECT_EQ(Read(cls + "\\shell\\bad\\command").text, "bad.exe");
  EXPECT_EQ(Read(cls + "\\shell\\good").text, "&Good");
  EXPECT_EQ(Read(cls + "\\shell\\good\\command").text, "good.exe");
}

TEST_F(AssociationTest, FirstRefusedWriteEndsTheRegistration) {
  std::string cls = ClassName();
  std::string ext = Extension();
  // Refuses the twin of the class entry, the fourth write: the extension below both roots and the
  // class below HKEY_CLASSES_ROOT come before it.
  watched().refuse_create["SOFTWARE\\Classes\\" + cls] = kRegAccessDenied;
  cRegistry registry(watched_.env);
  EXPECT_THROW(registry.CreateEXEAssociation("C:\\app.exe", cls, "d", ext),
               RegistryError);
  // What was written before the refusal stays, as nothing is taken back; the verbs that would
  // follow are never started.
  EXPECT_EQ(ReadStored(real(), kClassesRoot, "." + ext, "").rc, kRegSuccess);
  EXPECT_FALSE(Exists(kClassesRoot, cls + "\\shell\\open"));
}

}  // namespace
}  // namespace quelmo
