// The UTF-8 walks every part shares: stray and cut-off bytes, lengths in
// characters and in UTF-16 units.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/text_codec.h"

namespace quelmo {
namespace {

// Each code point of a text with the bytes it took.
std::vector<std::pair<uint32_t, size_t>> Decoded(std::string_view text) {
  std::vector<std::pair<uint32_t, size_t>> points;
  for (size_t at = 0; at < text.size();) {
    size_t start = at;
    uint32_t cp = NextCodePoint(text, &at);
    points.emplace_back(cp, at - start);
  }
  return points;
}

TEST(Utf8, DecodesSequencesAndTakesStrayBytesAlone) {
  using Points = std::vector<std::pair<uint32_t, size_t>>;
  const std::pair<std::string, Points> cases[] = {
      {"A", {{0x41, 1}}},
      {"\xC3\xA9", {{0xE9, 2}}},
      {"\xE2\x82\xAC", {{0x20AC, 3}}},
      {"\xF0\x9F\x8E\xAC", {{0x1F3AC, 4}}},
      {"a\xC3\xA9z", {{0x61, 1}, {0xE9, 2}, {0x7A, 1}}},
      // Cut off at the end of the text.
      {"\xC3", {{0xC3, 1}}},
      {"\xE2\x82", {{0xE2, 1}, {0x82, 1}}},
      {"\xF0\x9F\x8E", {{0xF0, 1}, {0x9F, 1}, {0x8E, 1}}},
      // A continuation byte missing inside the text.
      {"\xC3(", {{0xC3, 1}, {0x28, 1}}},
      {"\xE2\x82(", {{0xE2, 1}, {0x82, 1}, {0x28, 1}}},
      // Bytes that start no sequence.
      {"\x80"
       "A",
       {{0x80, 1}, {0x41, 1}}},
      {"\xC0\x80", {{0xC0, 1}, {0x80, 1}}},
      {"\xF5\x80\x80\x80", {{0xF5, 1}, {0x80, 1}, {0x80, 1}, {0x80, 1}}},
      {"\xFF", {{0xFF, 1}}},
      // Forms that are no code point's one encoding: an overlong form, a
      // surrogate, a number above U+10FFFF. Each byte stands alone, so that
      // no two byte strings decode alike.
      {"\xE0\x81\x81", {{0xE0, 1}, {0x81, 1}, {0x81, 1}}},
      {"\xF0\x80\x80\xAC", {{0xF0, 1}, {0x80, 1}, {0x80, 1}, {0xAC, 1}}},
      {"\xED\xA0\x80", {{0xED, 1}, {0xA0, 1}, {0x80, 1}}},
      {"\xF4\x90\x80\x80", {{0xF4, 1}, {0x90, 1}, {0x80, 1}, {0x80, 1}}},
      // Their neighbours that are characters.
      {"\xE0\xA0\x80", {{0x800, 3}}},
      {"\xED\x9F\xBF", {{0xD7FF, 3}}},
      {"\xEE\x80\x80", {{0xE000, 3}}},
      {"\xF0\x90\x80\x80", {{0x10000, 4}}},
      {"\xF4\x8F\xBF\xBF", {{0x10FFFF, 4}}},
  };
  for (const auto& [text, points] : cases) {
    EXPECT_EQ(Decoded(text), points) << testing::PrintToString(text);
  }
}

TEST(Utf8, EncodesEachLengthAtItsBounds) {
  const std::pair<uint32_t, std::string> cases[] = {
      {0x00, std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& [cp, utf8] : cases) {
    std::string out = "x";
    AppendCodePoint(cp, &out);
    EXPECT_EQ(out, "x" + utf8) << std::hex << cp;
    size_t at = 1;
    EXPECT_EQ(NextCodePoint(out, &at), cp) << std::hex << cp;
    EXPECT_EQ(at, out.size()) << std::hex << cp;
  }
}

TEST(Utf8, CountsLengths) {
  struct Case {
    std::string text;
    size_t characters;
    size_t utf16_units;
  };
  const Case cases[] = {
      {"", 0, 0},
      {"abc", 3, 3},
      {"\xC3\xA9t\xC3\xA9", 3, 3},
      {"\xE2\x82\xAC", 1, 1},
      {"\xF0\x9F\x8E\xAC", 1, 2},
      {"a\xF0\x9F\x8E\xAC"
       "b",
       3, 4},
      // Stray bytes: a continuation byte is no character of its own, but
      // each one alone counts one UTF-16 unit.
      {"\x80\x80"
       "ab",
       2, 4},
      {"\xF0\x9F", 1, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CharacterCount(c.text), c.characters)
        << testing::PrintToString(c.text);
    EXPECT_EQ(Utf16Length(c.text), c.utf16_units)
        << testing::PrintToString(c.text);
  }
}

TEST(Utf8, SkipsWholeCharacters) {
  struct Case {
    std::string text;
    size_t from;
    size_t count;
    size_t offset;
  };
  const Case cases[] = {
      {"h\xC3\xA9llo", 0, 0, 0},
      {"h\xC3\xA9llo", 0, 1, 1},
      {"h\xC3\xA9llo", 0, 2, 3},
      {"h\xC3\xA9llo", 1, 1, 3},
      {"\xF0\x9F\x8E\xAC"
       "a",
       0, 1, 4},
      // The first step passes a byte whatever it is.
      {"\x80\x80"
       "a",
       0, 1, 2},
      // Never past the end.
      {"abc", 1, 10, 3},
      {"abc", 3, 1, 3},
      {"\xE2\x82", 0, 1, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SkipCharacters(c.text, c.from, c.count), c.offset)
        << testing::PrintToString(c.text) << " from " << c.from << " by "
        << c.count;
  }
  EXPECT_TRUE(StartsCharacter('a'));
  EXPECT_TRUE(StartsCharacter('\xC3'));
  EXPECT_TRUE(StartsCharacter('\xFF'));
  EXPECT_FALSE(StartsCharacter('\x80'));
  EXPECT_FALSE(StartsCharacter('\xBF'));
}

}  // namespace
}  // namespace quelmo
