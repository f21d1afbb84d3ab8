#include "diag/debug_setting.h"

namespace quelmo {

std::string ReadDebugSetting(const Env&) {
  return std::string();  // the registry class lands next
}

bool DebugSwitch(const Env& env, const std::string& base_path) {
  bool from_registry = ReadDebugSetting(env) == "1";
  // A marker test the platform cannot answer switches debug mode on, as a
  // marker that is there does.
  bool from_marker = env.files->FileExists(base_path + kPathSeparator +
                                           "quelmo.debug") != Presence::kMissing;
  return from_registry || from_marker;
}

}  // namespace quelmo
