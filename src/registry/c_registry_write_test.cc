// cRegistry's writes to the platform's registry: each kind as the kind rules
// say, the writes it refuses and those the platform refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "c_registry_fixture.h"
#include "platform/text_codec.h"
#include "registry/c_registry.h"

namespace quelmo {
namespace {

// One write through cRegistry, and the raw type and bytes it must leave in the registry. The kind
// asked for and the type stored are separate fields because they can differ.
struct WriteCase {
  const char* label;
  int32_t value_type;
  RegValue value;
  uint32_t stored_type;
  ByteArray stored;
};

// For kinds 1 and 2 the text decides: two percent signs with at least one character between them
// make it expandable, so "%a%" is, while "50%" and "%%x" are not. Kind 5 is stored as an ordinary
// number, lowest byte first. A 16-bit number is widened with its sign, so -2 becomes FE FF FF FF.
TEST_F(RegistryTest, WritesEachKindAsTheKindRulesSay) {
  std::string umlauts = Utf8ToAnsi("Grüße");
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
    // Two levels below base_, neither of them there, so each write also has to make its whole
    // path.
    std::string section = base_ + "\\new\\levels";
    cRegistry registry = At(kHkeyCurrentUser, section, "v", c.value_type);
    registry.SetValue(c.value);
    // Read past cRegistry on purpose: Value() would expand references and convert the code page,
    // hiding what was really stored.
    StoredValue stored = ReadStored(real(), kCurrentUser, section, "v");
    EXPECT_EQ(stored.rc, kRegSuccess);
    EXPECT_EQ(stored.type, c.stored_type);
    EXPECT_EQ(stored.data, c.stored);
    // Without this the next case would find the key already made, and a value left by the case
    // before it.
    DeleteTree(real(), kCurrentUser, base_);
  }
}

TEST_F(RegistryTest, WrittenTextReadsBackExpandedWhenItHasAReference) {
  cRegistry registry = At(kHkeyCurrentUser, base_, "v", kRegSz);
  // The reference is stored as written and replaced only on reading, so a later change of the
  // variable changes what is read.
  registry.SetValue("Grüße from %QUELMO_TEST_VAR%");
  EXPECT_EQ(registry.Value(), Text("Grüße from expanded"));
  // The kind was set to 1. The text was stored as expandable because of its reference, and the
  // read took over that type.
  EXPECT_EQ(registry.ValueType(), 2);
}

// A value that does not fit its kind, and the error number the write must raise.
struct RefusedWrite {
  const char* label;
  int32_t value_type;
  RegValue value;
  int32_t number;
};

// Kinds 7, 0 and -1 cannot be written at all. The number kinds take only 16- and 32-bit integers,
// so even a byte or a truth value is refused, and text is not parsed: "1" fails as well. The
// binary kind refuses text under a number of its own.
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
    cRegistry registry = At(kHkeyCurrentUser, base_, "v", c.value_type);
    try {
      registry.SetValue(c.value);
      ADD_FAILURE() << "no error raised";
    } catch (const RegistryError& error) {
      EXPECT_EQ(error.number(), c.number);
      if (c.number == kErrValueNotWritten) {
        EXPECT_EQ(error.source(), kSource);
        // The refused value appears in its ValueText form, so the truth value case ends in 'True'.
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
    // The key is made before value and kind are checked against each other, so a refused write
    // still leaves the key behind, without the value.
    EXPECT_TRUE(Exists(kCurrentUser, base_));
    EXPECT_EQ(ReadStored(real(), kCurrentUser, base_, "v").rc,
              kRegFileNotFound);
  }
}

TEST_F(RegistryTest, WriteThePlatformRefusesRaisesValueNotWritten) {
  // One more than the 16383 characters Windows allows. Kind and value are fine here, so the
  // refusal comes from the platform.
  std::string too_long(16384, 'n');  // a value name longer than allowed
  cRegistry registry = At(kHkeyCurrentUser, base_, too_long, kRegSz);
  try {
    registry.SetValue("x");
    ADD_FAILURE() << "no error raised";
  } catch (const RegistryError& error) {
    // The same number as for a value that does not fit its kind: a caller cannot tell the two
    // apart by number.
    EXPECT_EQ(error.number(), kErrValueNotWritten);
  }
}

TEST_F(RegistryTest, WriteWhoseKeyCannotBeMadeRaisesRegistryError) {
  cRegistry registry = At(0, base_, "v", kRegSz);
  try {
    registry.SetValue(int32_t{3});
    ADD_FAILURE() << "no error raised";
  } catch (const RegistryError& error) {
    // The description has the form used for a value not written, so the number alone tells that
    // the key was what failed.
    EXPECT_EQ(error.number(), kErrRegistry);
    EXPECT_EQ(error.source(), kSource);
    EXPECT_EQ(error.description(),
              "Failed to set registry value Key: '0',Section: '" + base_ +
                  "',Key: 'v' to value: '3'");
  }
}

// The position set by one call stays in the object, where the getters show it. The default is
// stored there too, and is also what gets written when the text is empty.
TEST_F(RegistryTest, ValueExSetsThePositionAndWritesTheDefaultForEmptyText) {
  cRegistry registry(watched_.env);
  // The last two arguments are the default and the value; as the value is empty text and the kind
  // is 1, "default text" goes to the registry.
  registry.SetValueEx(kHkeyCurrentUser, base_, "v", kRegSz, "default text", "");
  EXPECT_EQ(registry.ClassKey(), kHkeyCurrentUser);
  EXPECT_EQ(registry.SectionKey(), base_);
  EXPECT_EQ(registry.ValueKey(), "v");
  EXPECT_EQ(registry.Default(), Text("default text"));
  // Asks for a number with an empty default, yet gets the stored text: what is stored outweighs
  // the kind asked for, and ValueType() goes back to 1.
  EXPECT_EQ(
      registry.ValueEx(kHkeyCurrentUser, base_, "v", kRegDword, RegValue()),
      Text("default text"));
  EXPECT_EQ(registry.ValueType(), 1);

  // Text that is not empty wins over the default, which is then only remembered.
  registry.SetValueEx(kHkeyCurrentUser, base_, "v", kRegSz, "default text",
                      "new text");
  EXPECT_EQ(registry.ValueEx(kHkeyCurrentUser, base_, "v", kRegSz, RegValue()),
            Text("new text"));

  // Only kind 1 falls back to the default: an empty number is refused.
  EXPECT_THROW(registry.SetValueEx(kHkeyCurrentUser, base_, "n", kRegDword,
                                   int32_t{9}, RegValue()),
               RegistryError);
  // Neither the empty value nor the default 9 was written.
  EXPECT_EQ(ReadStored(real(), kCurrentUser, base_, "n").rc, kRegFileNotFound);
}

}  // namespace
}  // namespace quelmo
