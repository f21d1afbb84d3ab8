// Conversions between the UTF-8 text used inside and the platform's own
// single-byte code page. On POSIX both are UTF-8 and nothing changes.
// Below them, the walks through UTF-8 text every part shares: plain
// functions, the same on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quelmo {

// Bytes in the system's ANSI code page to UTF-8.
std::string AnsiToUtf8(std::string_view ansi);
// UTF-8 to the ANSI code page; characters it cannot hold become '?'.
std::string Utf8ToAnsi(std::string_view utf8);

#ifdef _WIN32
std::wstring Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::wstring_view wide);
#endif

// Whether a byte starts a character: any byte but a continuation byte
// (10xxxxxx).
bool StartsCharacter(char byte);
// The characters of a text: its bytes that are no continuation bytes.
size_t CharacterCount(std::string_view text);
// The byte offset `count` characters on from byte `from`: each step passes
// one byte and the continuation bytes behind it. Stops at the text's end.
size_t SkipCharacters(std::string_view text, size_t from, size_t count);
// Decodes the code point at text[*at] and moves *at past it. A byte that
// starts no complete sequence, or one that is no code point's one encoding
// (an overlong form, a surrogate, above U+10FFFF), is taken alone, as a
// code point of its own value (a stray byte moves *at by one and answers
// itself).
uint32_t NextCodePoint(std::string_view text, size_t* at);
// Appends a code point's UTF-8 form.
void AppendCodePoint(uint32_t code_point, std::string* out);
// A text's length in UTF-16 units: two for a code point above U+FFFF, one
// for every other code point or stray byte.
size_t Utf16Length(std::string_view text);

}  // namespace quelmo
