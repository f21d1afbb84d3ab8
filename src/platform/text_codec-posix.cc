// On POSIX the platform's text is UTF-8 already.
#include "platform/text_codec.h"

namespace quelmo {

std::string AnsiToUtf8(std::string_view ansi) { return std::string(ansi); }
std::string Utf8ToAnsi(std::string_view utf8) { return std::string(utf8); }

}  // namespace quelmo
