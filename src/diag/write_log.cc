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

namespace {

std::string Line(const Env& env, const std::string& message) {
  return Timestamp(env.system->Now()) + " - " + Shown(message);
}

std::string Variable(const Env& env, const char* name) {
  std::string value;
  if (!env.system->EnvironmentValue(name, &value)) return std::string();
  return value;
}

// Makes a folder and every missing one above it, for this user alone (the
// log tells which movies were worked on); true when it is there.
bool MakeFolders(const Env& env, const std::string& folder) {
  for (size_t cut = folder.find(kPathSeparator, 1); cut != std::string::npos;
       cut = folder.find(kPathSeparator, cut + 1)) {
    env.files->MakeOwnFolder(folder.substr(0, cut));
  }
  return env.files->MakeOwnFolder(folder);
}

}  // namespace

void WriteLog(const Env& env, const std::string& log_folder,
              const std::string& message) {
  // A line that cannot be written is lost; the run goes on as without it.
  env.files->AppendLine(LogFilePath(log_folder), Line(env, message));
}

std::string UserLogFolder(bool windows, const std::string& xdg_state_home,
                          const std::string& home,
                          const std::string& local_app_data) {
  if (windows)
    return local_app_data.empty() ? std::string() : local_app_data + "\\quelmo";
  if (!xdg_state_home.empty() && xdg_state_home[0] == '/')
    return xdg_state_home + "/quelmo";
  if (!home.empty() && home[0] == '/') return home + "/.local/state/quelmo";
  return std::string();
}

std::string StartRunLog(const Env& env, const std::string& base_path,
                        const std::string& first_line) {
  std::string line = Line(env, first_line);
  if (env.files->AppendLine(LogFilePath(base_path), line)) return base_path;
  std::string folder =
      UserLogFolder(kWindows, Variable(env, "XDG_STATE_HOME"),
                    Variable(env, "HOME"), Variable(env, "LOCALAPPDATA"));
  if (folder.empty()) return base_path;
  if (!MakeFolders(env, folder) ||
      !env.files->AppendLine(LogFilePath(folder), line))
    return folder;  // the line is lost, as any other that cannot be written
  if (env.system->ErrorIsTerminal() &&
      env.files->WriteNewFile(folder + kPathSeparator + kLogPlaceToldName,
                              std::string()))
    env.system->WriteError("quelmo: " + base_path +
                           " cannot be written; the run log is " +
                           LogFilePath(folder) + "\n");
  return folder;
}

}  // namespace quelmo
