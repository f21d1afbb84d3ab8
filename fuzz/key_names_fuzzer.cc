// Registry names: the key-name folding and the UTF-8 walks under it.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "platform/registry_key_folding.h"
#include "platform/text_codec.h"

namespace {

std::string Encoded(uint32_t code_point) {
  std::string text;
  quelmo::AppendCodePoint(code_point, &text);
  return text;
}

// Every code point of the Basic Multilingual Plane that has a case mate
// (another code point that folds to the same), by what they fold to: made
// once, from the folding itself.
const std::map<std::string, std::vector<uint32_t>>& CaseMates() {
  static const auto* mates = [] {
    auto* all = new std::map<std::string, std::vector<uint32_t>>;
    for (uint32_t cp = 0; cp < 0x10000; ++cp) {
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      (*all)[quelmo::FoldKeyName(Encoded(cp))].push_back(cp);
    }
    for (auto it = all->begin(); it != all->end();)
      it = it->second.size() > 1 ? std::next(it) : all->erase(it);
    return all;
  }();
  return *mates;
}

// Well-formed UTF-8, read the plain way: the lengths and ranges of the
// Unicode standard's table (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool IsWellFormed(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    size_t length;
    unsigned char low = 0x80, high = 0xBF;
    if (b < 0x80) {
      length = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      unsigned char c = static_cast<unsigned char>(text[i + k]);
      if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

// The table of case mates is made before the first input: folding the
// whole plane takes seconds in this build, and the time limit of an input
// is not meant for it.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  CaseMates();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = quelmo_fuzz::TextOf(data, size);

  // The walk: each step passes one to four bytes; a byte taken alone
  // answers its own value, and every longer step is the one encoding of the
  // code point it answers (AppendCodePoint gives those bytes back).
  size_t steps = 0, wide = 0;
  std::string variant;  // the text with letters swapped for case mates
  uint32_t choice = 2166136261u;
  for (size_t at = 0; at < text.size();) {
    size_t start = at;
    uint32_t cp = quelmo::NextCodePoint(text, &at);
    FUZZ_CHECK(at > start && at - start <= 4 && at <= text.size());
    std::string bytes = text.substr(start, at - start);
    if (at - start == 1) {
      FUZZ_CHECK(cp == static_cast<unsigned char>(text[start]));
    } else {
      FUZZ_CHECK(cp >= 0x80 && cp <= 0x10FFFF);
      FUZZ_CHECK(!(cp >= 0xD800 && cp <= 0xDFFF));
      FUZZ_CHECK(Encoded(cp) == bytes);
    }
    ++steps;
    if (cp >= 0x10000) ++wide;

    choice = (choice ^ static_cast<unsigned char>(text[start])) * 16777619u;
    auto mates = CaseMates().find(quelmo::FoldKeyName(bytes));
    if ((at - start > 1 || cp < 0x80) && mates != CaseMates().end()) {
      variant += Encoded(mates->second[choice % mates->second.size()]);
    } else {
      variant += bytes;
    }
  }
  FUZZ_CHECK(quelmo::Utf16Length(text) == steps + wide);
  if (IsWellFormed(text)) FUZZ_CHECK(quelmo::CharacterCount(text) == steps);

  // Skipping characters: never past the end, always onto the start of a
  // character or the end, one step at a time the same as all at once.
  const size_t count = quelmo::CharacterCount(text);
  FUZZ_CHECK(quelmo::SkipCharacters(text, 0, count + 1) == text.size());
  size_t from = size > 0 ? data[0] % size : 0;
  size_t at = from;
  for (size_t k = 1; k <= 12; ++k) {
    size_t next = quelmo::SkipCharacters(text, at, 1);
    FUZZ_CHECK(next <= text.size() && next >= at);
    FUZZ_CHECK(next == text.size() || quelmo::StartsCharacter(text[next]));
    FUZZ_CHECK(next == quelmo::SkipCharacters(text, from, k));
    at = next;
  }

  // Folding: the same length, done once for all, blind to letter case as
  // it defines it, and plain lower-casing on ASCII.
  const std::string folded = quelmo::FoldKeyName(text);
  FUZZ_CHECK(folded.size() == text.size());
  FUZZ_CHECK(quelmo::FoldKeyName(folded) == folded);
  FUZZ_CHECK(quelmo::FoldKeyName(variant) == folded);
  bool ascii = true;
  std::string lower = text;
  for (char& c : lower) {
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  if (ascii) FUZZ_CHECK(folded == lower);
  return 0;
}
