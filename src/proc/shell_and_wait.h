// ShellAndWait: starts a program and waits for it at most time_limit
// seconds (0: no limit), killing it at the limit when kill is set.
#pragma once

#include <cstdint>
#include <string>

#include "platform/process_api.h"

namespace quelmo {

// True when the limit passed (killed or not) or the program could not be
// started; false when it ended before the limit.
bool ShellAndWait(ProcessApi& processes, const std::string& command_line,
                  int32_t time_limit, int32_t window_style, const bool& kill);

}  // namespace quelmo
