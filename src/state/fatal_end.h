// The fatal end of a run: its error line and the finish banner go to the run
// log (debug mode only), the reason in plain words goes to standard error,
// then the whole run stops, wherever it is.
#pragma once

#include <string>

#include "state/run_state.h"

namespace quelmo {

// Thrown by FatalEnd and caught only by the program's entry, which ends the
// process with the status. Nothing between them does any work on the way.
struct RunEnded {
  ExitStatus status;
};

// The one-line usage that follows the reason of an invalid command line.
extern const char kUsageLine[];

// Logs message (when not empty) and the finish banner while debug mode is
// on; stops the progress shown; writes "quelmo: <reason>" to standard error
// (on Windows, which has no console, that write does nothing), followed by
// the usage line for an invalid command line; then ends the run with status.
// An empty reason is said in the status's general words. For a movie whose
// lines are held back (run.block set) it only logs message, keeps the status
// and the text for standard error in the block, and ends the movie's job.
[[noreturn]] void FatalEnd(const RunState& run, const std::string& message,
                           ExitStatus status, const std::string& reason);
[[noreturn]] void FatalEnd(const RunState& run, const std::string& message,
                           ExitStatus status);

// When the program was asked to end (ProcessApi::Interruption): a fatal end
// with the line "<line_start>ERROR - Interrupted by signal <N>", the status
// 128 + N and the reason "interrupted". Nothing otherwise.
void EndIfInterrupted(const RunState& run, const std::string& line_start);

// The status's general words ("movie not found", ...).
std::string ReasonOfStatus(ExitStatus status);

// The text written to standard error for a fatal end.
std::string FatalEndText(ExitStatus status, const std::string& reason);

// Writes one line to the run log while debug mode is on (into run.block,
// when set).
void Log(const RunState& run, const std::string& message);

}  // namespace quelmo
