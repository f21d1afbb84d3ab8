// The fatal end of a run: its error line and the finish banner go to the run
// log (debug mode only), then the whole run stops, wherever it is.
#pragma once

#include <string>

#include "state/run_state.h"

namespace quelmo {

// Thrown by FatalEnd and caught only by the program's entry, which ends the
// process with the status. Nothing between them does any work on the way.
struct RunEnded {
  ExitStatus status;
};

// Logs message (when not empty) and the finish banner while debug mode is
// on, then ends the run with status.
[[noreturn]] void FatalEnd(const RunState& run, const std::string& message,
                           ExitStatus status);

// Writes one line to the run log while debug mode is on.
void Log(const RunState& run, const std::string& message);

}  // namespace quelmo
