#include "diag/debug_setting.h"

#include "registry/c_registry.h"
#include "registry/registry_error.h"

namespace quelmo {

namespace {

// The registry as it is, noting whether a request found the store locked.
class LockWatch : public RegistryApiWrapper {
 public:
  using RegistryApiWrapper::RegistryApiWrapper;

  long OpenKey(RegKey parent, const std::string& sub_key, uint32_t options,
               uint32_t access, RegKey* result) override {
    return Noted(
        RegistryApiWrapper::OpenKey(parent, sub_key, options, access, result));
  }
  long QueryValue(RegKey key, const std::string& name, uint32_t* type,
                  uint8_t* data, uint32_t* size) override {
    return Noted(RegistryApiWrapper::QueryValue(key, name, type, data, size));
  }
  bool locked() const { return locked_; }

 private:
  long Noted(long rc) {
    if (rc == kRegBusy) locked_ = true;
    return rc;
  }
  bool locked_ = false;
};

}  // namespace

MachineSetting ReadMachineSetting(const Env& env, const char* name) {
  MachineSetting setting;
  LockWatch watch(env.registry);
  Env watched = env;
  watched.registry = &watch;
  try {
    cRegistry registry(watched);
    registry.SetClassKey(kHkeyLocalMachine);
    registry.SetSectionKey("SOFTWARE\\QUELMO");
    registry.SetValueKey(name);
    registry.SetValueType(kRegSz);
    setting.text = ValueText(registry.Value());
  } catch (const RegistryError&) {
    setting.text.clear();
  }
  setting.locked = watch.locked();
  return setting;
}

std::string LockedSettingLine(const char* name) {
  return std::string("...The registry store is locked by another program - ") +
         name + " is taken as not set";
}

std::string ReadDebugSetting(const Env& env) {
  // A value that cannot be read leaves the switch to the marker file.
  return ReadMachineSetting(env, "debug").text;
}

std::string ReadFastSetting(const Env& env) {
  return ReadMachineSetting(env, "fast").text;
}

bool DebugSwitch(const Env& env, const std::string& base_path,
                 bool* registry_locked) {
  const MachineSetting debug = ReadMachineSetting(env, "debug");
  if (registry_locked != nullptr) *registry_locked = debug.locked;
  bool from_registry = debug.text == "1";
  // A marker test the platform cannot answer switches debug mode on, as a
  // marker that is there does.
  bool from_marker =
      env.files->FileExists(base_path + kPathSeparator + "quelmo.debug") !=
      Presence::kMissing;
  return from_registry || from_marker;
}

}  // namespace quelmo
