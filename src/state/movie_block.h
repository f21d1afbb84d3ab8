// The log lines of one movie of a walk, held back: movies worked on at once
// still reach the log one whole block at a time, in walk order, so the log
// reads as that of a walk that does one movie after the other.
#pragma once

#include <string>
#include <vector>

#include "state/run_state.h"

namespace quelmo {

struct MovieBlock {
  std::vector<std::string> lines;  // the messages, stamped when written
  // Set by a fatal end of the movie's job, which then writes nothing itself:
  // the walk writes its lines and decides whether the run ends.
  bool ended = false;
  ExitStatus status = kExitDone;
  std::string error_text;  // what the fatal end writes to standard error
};

}  // namespace quelmo
