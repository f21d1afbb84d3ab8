#include "diag/write_log.h"

namespace quelmo {

std::string LogFilePath(const std::string& base_path) {
  return base_path + kPathSeparator + "quelmo_replacement.log";
}

std::string Timestamp(const LocalTime& now) {
  if (now.hour == 0 && now.minute == 0 && now.second == 0) return now.date;
  return now.date + " " + now.time;
}

void WriteLog(const Env& env, const std::string& base_path,
              const std::string& message) {
  std::string line = Timestamp(env.system->Now()) + " - " + message;
  // A line that cannot be written is lost; the run goes on as without it.
  env.files->AppendLine(LogFilePath(base_path), line);
}

}  // namespace quelmo
