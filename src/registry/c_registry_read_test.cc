// cRegistry's reads from the platform's registry: each kind of value as
// stored, expanded text, the debug switch's read, and what a read that fails
// gives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "c_registry_fixture.h"
#include "platform/text_codec.h"
#include "registry/c_registry.h"

namespace quelmo {
namespace {

// One stored value, given as raw bytes, and what reading it must give. The comparison covers the
// kind as well as the content: the number 1 is not equal to the text "1".
struct ReadCase {
  const char* label;
  // Serves twice: the type the bytes are stored under and the ValueType() expected after the read.
  uint32_t type;
  ByteArray stored;
  RegValue expected;
};

// Text loses its last byte whatever that byte is, so "abc" without a terminator reads as "ab", and
// five bytes of multi text give four. A number takes at most its first four bytes, lowest first,
// with missing ones as zero: 34 12 gives 0x1234, and 1 to 8 give 0x04030201. Types without a rule
// of their own come back as bytes.
TEST_F(RegistryTest, ReadsEveryKindAsStored) {
  // The registry holds text in the ANSI code page while RegValue holds UTF-8, so the stored bytes
  // are converted here and the expected text is not.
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
    // Each case overwrites the same "v" with its own type and bytes, so no cleaning up is needed
    // in between.
    ASSERT_EQ(WriteStored(real(), kCurrentUser, base_, "v", c.type, c.stored),
              kRegSuccess);
    // The kind is set to text for every case, so the ValueType() checked below can only come from
    // the stored type. Value() has to run first, as it is the read that updates the kind.
    cRegistry registry = At(kHkeyCurrentUser, base_, "v", kRegSz);
    EXPECT_EQ(registry.Value(), c.expected);
    EXPECT_EQ(registry.ValueType(), static_cast<int32_t>(c.type));
  }
}

TEST_F(RegistryTest, ExpandsEnvironmentReferencesOfExpandableText) {
  ASSERT_EQ(WriteStored(real(), kCurrentUser, base_, "v", kRegExpandSz,
                        Sz("<%QUELMO_TEST_VAR%|%QUELMO_NO_SUCH_VAR%>")),
            kRegSuccess);
  cRegistry registry = At(kHkeyCurrentUser, base_, "v", kRegSz);
  // The known variable is replaced by its content; the unknown one stays as written, percent signs
  // included.
  EXPECT_EQ(registry.Value(), Text("<expanded|%QUELMO_NO_SUCH_VAR%>"));
  EXPECT_EQ(registry.ValueType(), 2);
}

TEST_F(RegistryTest, UnreadableValueGivesTheDefaultAndKeepsTheKind) {
  // Makes base_ exist, so the last case fails on the missing value and not on the key.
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
    // With no default set, a failed read gives the empty value and raises nothing; the kind keeps
    // the 1 it was given.
    EXPECT_EQ(fresh.Value(), RegValue());
    EXPECT_EQ(fresh.ValueType(), 1);

    cRegistry with_default = At(c.root, c.section, "v", kRegDword);
    // The default comes back untouched: it stays a 16-bit number although the kind asked for is 4,
    // whose stored values read as 32-bit ones.
    with_default.SetDefault(int16_t{7});
    EXPECT_EQ(with_default.Value(), RegValue(int16_t{7}));
    EXPECT_EQ(with_default.ValueType(), 4);
  }
}

// The read the debug switch makes, as text.
TEST_F(RegistryTest, DebugSwitchReadGivesTheValueAsText) {
  std::string section = machine_base_ + "\\QUELMO";
  cRegistry missing = At(kHkeyLocalMachine, section, "debug", kRegSz);
  // A missing switch becomes empty text, so a caller can compare the text without asking first
  // whether the value exists.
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
  // A number 1 gives the same "1" as the text did, so both ways of storing the switch read alike;
  // only ValueType() tells them apart. The name is found in capitals too.
  cRegistry number = At(kHkeyLocalMachine, section, "DEBUG", kRegSz);
  EXPECT_EQ(ValueText(number.Value()), "1");
  EXPECT_EQ(number.ValueType(), 4);
}

TEST_F(RegistryTest, TextStoredWithoutAnyByteRaisesInvalidArgument) {
  for (uint32_t type : {kRegSz, kRegExpandSz, kRegMultiSz}) {
    SCOPED_TRACE(type);
    // No byte at all differs from a lone terminator, which is how empty text is stored. Binary
    // data without bytes reads as an empty array, but the three text types raise.
    ASSERT_EQ(WriteStored(real(), kCurrentUser, base_, "v", type, ByteArray()),
              kRegSuccess);
    cRegistry registry = At(kHkeyCurrentUser, base_, "v", kRegSz);
    try {
      registry.Value();
      ADD_FAILURE() << "no error raised";
    } catch (const RegistryError& error) {
      EXPECT_EQ(error.number(), 5);
      // This source lacks the ".cRegistry" ending, so code that sorts errors by source must expect
      // both forms.
      EXPECT_EQ(error.source(), "registry_tests");
    }
  }
}

TEST_F(RegistryTest, FailedExpansionRaisesInvalidArgument) {
  ASSERT_EQ(
      WriteStored(real(), kCurrentUser, base_, "v", kRegExpandSz, Sz("%PATH%")),
      kRegSuccess);
  // Set after the value is stored, so that only the read meets the failure. The caller then gets
  // an error, not the unexpanded text or the default.
  watched().expand_fails = true;
  cRegistry registry = At(kHkeyCurrentUser, base_, "v", kRegSz);
  try {
    registry.Value();
    ADD_FAILURE() << "no error raised";
  } catch (const RegistryError& error) {
    EXPECT_EQ(error.number(), 5);
  }
}

// Names of fewer than three characters are stored as empty, and longer ones get two leading
// backslashes unless they have them. "éé" is four bytes in UTF-8 but two characters, so the length
// is counted in characters.
TEST_F(RegistryTest, MachineNamesAreNormalised) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},     {"ab", ""},         {"\\\\", ""},
      {"éé", ""},   {"abc", "\\\\abc"}, {"\\\\srv", "\\\\srv"},
      {"\\\\", ""},
  };
  // One object takes all the names in turn, so the last case also shows that a name too short
  // clears the "\\srv" set before it.
  cRegistry registry(watched_.env);
  for (const auto& [given, stored] : cases) {
    registry.SetMachine(given);
    EXPECT_EQ(registry.Machine(), stored) << given;
  }
}

TEST_F(RegistryTest, UnreachableMachineReadsDefaultAndWritesNothing) {
  // A local value of the same name exists, so a read that fell back to this machine would give
  // "local" and not the default.
  ASSERT_EQ(WriteStored(real(), kCurrentUser, base_, "v", kRegSz, Sz("local")),
            kRegSuccess);
  cRegistry registry = At(kHkeyCurrentUser, base_, "v", kRegSz);
  registry.SetMachine("quelmo-no-such-host");
  registry.SetDefault("fallback");
  EXPECT_EQ(registry.Value(), Text("fallback"));

  registry.SetSectionKey(base_ + "\\remote");
  // Returns without an error although nothing is written, unlike a write under root 0, which
  // raises. A caller cannot tell from the call alone that the value was dropped.
  registry.SetValue("written");
  EXPECT_FALSE(Exists(kCurrentUser, base_ + "\\remote"));
}

}  // namespace
}  // namespace quelmo
