// KillProcess: ends another process at once, given its id.
#pragma once

#include <cstdint>

#include "platform/process_api.h"

namespace quelmo {

// True only when the process was terminated.
bool KillProcess(ProcessApi& processes, uint32_t pid, uint32_t exit_code);

}  // namespace quelmo
