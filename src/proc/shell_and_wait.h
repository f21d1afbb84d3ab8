// ShellAndWait: starts a program and waits for it at most time_limit
// seconds (0: no limit), killing it at the limit when kill is set.
#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "platform/process_api.h"

namespace quelmo {

// How the program ended, for a caller that asks.
struct ProgramEnd {
  bool by_itself = false;  // it ended before the limit, not killed by us
  uint32_t status = 0;     // its exit status, when it ended by itself
  bool timed_out = false;  // the limit passed first (killed when kill is set)
};

// True when the limit passed (killed or not) or the program could not be
// started; false when it ended before the limit. When end is given it tells
// whether the program ended by itself and with which status (by_itself is
// false when it could not be started, watched or asked for its status).
// When folder is set the program starts in it (see StartRequest), else in
// this process's working folder.
bool ShellAndWait(ProcessApi& processes, Clock& clock,
                  const std::string& command_line, int32_t time_limit,
                  int32_t window_style, const bool& kill,
                  ProgramEnd* end = nullptr,
                  const StartFolder& folder = StartFolder());

}  // namespace quelmo
