// The run log: one timestamped line per call, appended to the log file in
// the base folder (or, when that cannot be written, in the user's own log
// folder) and closed again at once.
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

// Appends "<timestamp> - <message>" to the log in log_folder, every
// control character of the message shown escaped ("\n", "\r", "\t", "\x1b"
// for the others below 0x20 and 0x7f; a backslash stays as it is). Never
// fails; a line that cannot be written is lost. Callers test the debug
// switch first.
void WriteLog(const Env& env, const std::string& log_folder,
              const std::string& message);

// The user's own log folder, for a program whose folder cannot be written:
// on POSIX "$XDG_STATE_HOME/quelmo" (an absolute one), else
// "$HOME/.local/state/quelmo"; on Windows "%LOCALAPPDATA%\quelmo". An empty
// value counts as none; the empty text when no folder is known.
std::string UserLogFolder(bool windows, const std::string& xdg_state_home,
                          const std::string& home,
                          const std::string& local_app_data);

// The file in the user's log folder that remembers that a terminal was
// told where the log went.
constexpr char kLogPlaceToldName[] = "quelmo_replacement.log-told";

// Writes the first line of a logged run and so decides, once for the run,
// where all its lines go: the base folder when the line could be appended
// there (as ever), else the user's own log folder, made when missing. At a
// terminal, the first run that goes there says so on standard error. Returns
// the folder chosen.
std::string StartRunLog(const Env& env, const std::string& base_path,
                        const std::string& first_line);

}  // namespace quelmo
