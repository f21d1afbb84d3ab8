#include "diag/debug_setting.h"

#include "registry/c_registry.h"
#include "registry/registry_error.h"

namespace quelmo {

namespace {

std::string ReadSetting(const Env& env, const char* name) {
  try {
    cRegistry registry(env);
    registry.SetClassKey(kHkeyLocalMachine);
    registry.SetSectionKey("SOFTWARE\\QUELMO");
    registry.SetValueKey(name);
    registry.SetValueType(kRegSz);
    return ValueText(registry.Value());
  } catch (const RegistryError&) {
    return std::string();
  }
}

}  // namespace

std::string ReadDebugSetting(const Env& env) {
  // A value that cannot be read leaves the switch to the marker file.
  return ReadSetting(env, "debug");
}

std::string ReadFastSetting(const Env& env) { return ReadSetting(env, "fast"); }

bool DebugSwitch(const Env& env, const std::string& base_path) {
  bool from_registry = ReadDebugSetting(env) == "1";
  // A marker test the platform cannot answer switches debug mode on, as a
  // marker that is there does.
  bool from_marker =
      env.files->FileExists(base_path + kPathSeparator + "quelmo.debug") !=
      Presence::kMissing;
  return from_registry || from_marker;
}

}  // namespace quelmo
