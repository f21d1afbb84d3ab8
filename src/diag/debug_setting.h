// The debug switch: the registry value HKEY_LOCAL_MACHINE\SOFTWARE\QUELMO
// "debug", or a marker file "quelmo.debug" in the base folder.
#pragma once

#include <string>

#include "platform/env.h"

namespace quelmo {

// The registry value's text form; the empty text when it cannot be read.
std::string ReadDebugSetting(const Env& env);

// True when the registry value is exactly "1" or the marker file exists.
// Both are always consulted, the registry first.
bool DebugSwitch(const Env& env, const std::string& base_path);

// The fast sheet's registry value "fast" beside "debug", in text form; the
// empty text when it cannot be read.
std::string ReadFastSetting(const Env& env);

}  // namespace quelmo
