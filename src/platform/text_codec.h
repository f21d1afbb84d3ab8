// Conversions between the UTF-8 text used inside and the platform's own
// single-byte code page. On POSIX both are UTF-8 and nothing changes.
#pragma once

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

}  // namespace quelmo
