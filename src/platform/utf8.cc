// Walks through UTF-8 text, shared by both platforms.
#include "platform/text_codec.h"

namespace quelmo {

// Splits UTF-8 into characters and converts to and from code points, with no error result for
// malformed text. Counting and skipping test just the top two bits of a byte, while NextCodePoint
// checks whole sequences and Utf16Length builds on it. So they differ on stray bytes: 80 80 counts
// no characters but two UTF-16 units.
bool StartsCharacter(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
}

size_t CharacterCount(std::string_view text) {
  size_t count = 0;
  for (char byte : text) {
    if (StartsCharacter(byte)) ++count;
  }
  return count;
}

size_t SkipCharacters(std::string_view text, size_t from, size_t count) {
  size_t i = from;
  // A start at or past the end comes back unchanged.
  while (i < text.size() && count > 0) {
    ++i;
    while (i < text.size() && !StartsCharacter(text[i])) ++i;
    --count;
  }
  return i;
}

uint32_t NextCodePoint(std::string_view text, size_t* at) {
  uint32_t lead = static_cast<uint8_t>(text[*at]);
  // Continuation bytes expected; C0, C1 and F5 upwards can lead no valid sequence, so they get 0.
  int extra = lead >= 0xF0 && lead <= 0xF4   ? 3
              : lead >= 0xE0 && lead <= 0xEF ? 2
              : lead >= 0xC2 && lead <= 0xDF ? 1
                                             : 0;
  // The sum is the last byte's index: E2 82 alone gives 0 + 2 >= 2, so E2 is taken as cut off.
  if (extra == 0 || *at + extra >= text.size()) {
    ++*at;
    return lead;
  }
  // Keeps the lead's payload bits: E2 & 0x0F is 2, and 82 AC then make it 0x20AC.
  uint32_t cp = lead & (0x3Fu >> extra);
  for (int i = 1; i <= extra; ++i) {
    uint32_t next = static_cast<uint8_t>(text[*at + i]);
    if ((next & 0xC0) != 0x80) {
      ++*at;
      return lead;
    }
    cp = (cp << 6) | (next & 0x3F);
  }
  // Only a code point's one encoding: no overlong form, no surrogate,
  // nothing above U+10FFFF.
  constexpr uint32_t kLowest[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kLowest[extra] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
    ++*at;
    return lead;
  }
  *at += static_cast<size_t>(extra) + 1;
  return cp;
}

// A stray byte's value is encoded like any other: 0x80 becomes C2 80.
void AppendCodePoint(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

size_t Utf16Length(std::string_view text) {
  size_t units = 0;
  for (size_t at = 0; at < text.size();) {
    units += NextCodePoint(text, &at) >= 0x10000 ? 2 : 1;
  }
  return units;
}

}  // namespace quelmo
