/*
 * Ends a run, or one movie's job, with a status and a reason in words. FatalEnd logs the message,
 * then either stores the outcome in the movie's block or stops the progress display and writes the
 * reason to standard error; both ways finish by throwing RunEnded, so it never returns. Log makes
 * the same choice between block and run log.
 */
#include "state/fatal_end.h"

#include "diag/write_log.h"
#include "state/movie_block.h"

namespace quelmo {

const char kUsageLine[] =
    "usage: quelmo -c COLUMNS -r ROWS [-B SECONDS] [-w WIDTH] PATH "
    "(more: quelmo --help)";

Progress& NoProgress() {
  // Built on the first call, so RunState's default member value can use it at any time, even
  // during static initialisation.
  static Progress nobody;
  return nobody;
}

void Log(const RunState& run, const std::string& message) {
  if (!run.debug_mode) return;
  if (run.block != nullptr)
    run.block->lines.push_back(message);
  else
    WriteLog(run.env, run.log_folder.empty() ? run.base_path : run.log_folder,
             message);
}

std::string ReasonOfStatus(ExitStatus status) {
  switch (status) {
    case kExitInvalidCommandLine:
      return "invalid command line";
    case kExitEncoderMissing:
      return "the encoder is missing beside the program";
    case kExitFolderMissing:
      return "folder not found";
    case kExitMovieMissing:
      return "movie not found";
    case kExitMovieTooShort:
      return "the movie is too short, or its length cannot be read";
    case kExitSheetNotMade:
      return "the sheet was not written";
    // Also reached by kExitShortSheet and the interruption statuses, so a caller with one of those
    // should pass its own reason.
    default:
      return "unexpected failure";
  }
}

std::string FatalEndText(ExitStatus status, const std::string& reason) {
  std::string text =
      "quelmo: " + (reason.empty() ? ReasonOfStatus(status) : reason) + "\n";
  if (status == kExitInvalidCommandLine) text += std::string(kUsageLine) + "\n";
  return text;
}

void FatalEnd(const RunState& run, const std::string& message,
              ExitStatus status, const std::string& reason) {
  if (!message.empty()) Log(run, message);
  // The held-back path leaves out the banner, the Stop and the write to standard error: other
  // movies may still be in work.
  if (run.block != nullptr) {
    run.block->ended = true;
    run.block->status = status;
    run.block->error_text = FatalEndText(status, reason);
    throw RunEnded{status};
  }
  Log(run, kFinishBanner);
  // Must come before the write, or the reason would land behind the working line.
  run.progress->Stop();
  if (run.env.system != nullptr)
    run.env.system->WriteError(FatalEndText(status, reason));
  throw RunEnded{status};
}

void EndIfInterrupted(const RunState& run, const std::string& line_start) {
  const int signal =
      run.env.processes != nullptr ? run.env.processes->Interruption() : 0;
  if (signal == 0) return;
  // Signal 2, for example, gives status 128 + 2 = 130.
  FatalEnd(
      run,
      line_start + "ERROR - Interrupted by signal " + std::to_string(signal),
      static_cast<ExitStatus>(kExitInterruptedBase + signal), "interrupted");
}

void FatalEnd(const RunState& run, const std::string& message,
              ExitStatus status) {
  FatalEnd(run, message, status, std::string());
}

}  // namespace quelmo
