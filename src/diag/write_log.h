// The run log: one timestamped line per call, appended to the log file in
// the base folder and closed again at once.
#pragma once

#include <string>

#include "platform/env.h"
#include "platform/system_api.h"

namespace quelmo {

// "quelmo_replacement.log" in the base folder.
std::string LogFilePath(const std::string& base_path);

// The timestamp of a line: the date, a blank and the time; the date alone
// at exactly midnight.
std::string Timestamp(const LocalTime& now);

// Appends "<timestamp> - <message>", every control character of the
// message shown escaped ("\n", "\r", "\t", "\x1b" for the others below 0x20
// and 0x7f; a backslash stays as it is). Never fails; a line that cannot be
// written is lost. Callers test the debug switch first.
void WriteLog(const Env& env, const std::string& base_path,
              const std::string& message);

}  // namespace quelmo
