// The debug switch: the registry value HKEY_LOCAL_MACHINE\SOFTWARE\QUELMO
// "debug", or a marker file "quelmo.debug" in the base folder.
#pragma once

#include <string>

#include "platform/env.h"

namespace quelmo {

// One of the machine's values under HKEY_LOCAL_MACHINE\SOFTWARE\QUELMO, as
// read.
struct MachineSetting {
  std::string text;     // its text form; empty when it cannot be read
  bool locked = false;  // another program held the registry store's lock
};
MachineSetting ReadMachineSetting(const Env& env, const char* name);

// The run log's line for a value a locked store kept from being read:
// "...The registry store is locked by another program - NAME is taken as
// not set".
std::string LockedSettingLine(const char* name);

// The registry value's text form; the empty text when it cannot be read.
std::string ReadDebugSetting(const Env& env);

// True when the registry value is exactly "1" or the marker file exists.
// Both are always consulted, the registry first. *registry_locked, when
// given, tells whether a locked store kept the value from being read.
bool DebugSwitch(const Env& env, const std::string& base_path,
                 bool* registry_locked = nullptr);

// The fast sheet's registry value "fast" beside "debug", in text form; the
// empty text when it cannot be read.
std::string ReadFastSetting(const Env& env);

}  // namespace quelmo
