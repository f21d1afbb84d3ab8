#include "diag/write_log.h"

namespace quelmo {
namespace {

// The message with every control character shown as text: "\n", "\r" and
// "\t" by name, the rest of 0x00-0x1f and 0x7f as "\x" and two lowercase
// hex digits. A name may hold any of them, and one of them must not start a
// line of its own or move the reader's cursor. Everything else stays as it
// is: a backslash too, since Windows paths are full of them (so a name that
// holds the text "\n" reads the same as one that holds a line end).
std::string Shown(const std::string& message) {
  std::string shown;
  shown.reserve(message.size());
  for (char c : message) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      shown += c;
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (c == '\t') {
      shown += "\\t";
    } else {
      const char* digits = "0123456789abcdef";
      shown += "\\x";
      shown += digits[byte >> 4];
      shown += digits[byte & 0xf];
    }
  }
  return shown;
}

}  // namespace

std::string LogFilePath(const std::string& base_path) {
  return base_path + kPathSeparator + "quelmo_replacement.log";
}

std::string Timestamp(const LocalTime& now) {
  if (now.hour == 0 && now.minute == 0 && now.second == 0) return now.date;
  return now.date + " " + now.time;
}

void WriteLog(const Env& env, const std::string& base_path,
              const std::string& message) {
  std::string line = Timestamp(env.system->Now()) + " - " + Shown(message);
  // A line that cannot be written is lost; the run goes on as without it.
  env.files->AppendLine(LogFilePath(base_path), line);
}

}  // namespace quelmo
