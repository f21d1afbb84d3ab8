#include "state/fatal_end.h"

#include "diag/write_log.h"

namespace quelmo {

void Log(const RunState& run, const std::string& message) {
  if (run.debug_mode) WriteLog(run.env, run.base_path, message);
}

void FatalEnd(const RunState& run, const std::string& message,
              ExitStatus status) {
  if (!message.empty()) Log(run, message);
  Log(run, kFinishBanner);
  throw RunEnded{status};
}

}  // namespace quelmo
