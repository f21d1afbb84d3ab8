#include "proc/shell_and_wait.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/command_line.h"
#include "proc/kill_process.h"

namespace quelmo {
namespace {

constexpr int64_t kMicrosPerSecond = 1000000;

}  // namespace

bool ShellAndWait(ProcessApi& processes, Clock& clock,
                  const std::string& command_line, int32_t time_limit,
                  int32_t window_style, const bool& kill, ProgramEnd* end,
                  const StartFolder& folder) {
  if (end != nullptr) *end = ProgramEnd();
  // A limit that would run past what the time of day's arithmetic holds is
  // refused before anything starts; the limit itself is measured below.
  int64_t start =
      static_cast<int64_t>(std::nearbyint(clock.SecondsSinceMidnight()));
  if (time_limit > 0 &&
      start + time_limit > std::numeric_limits<int32_t>::max())
    return true;

  StartRequest request;
  request.program = ProgramOfCommandLine(command_line);
  request.command_line = command_line;
  request.show_window = window_style;
  request.folder = folder;
  StartedProcess started;
  uint32_t error = 0;
  if (!processes.StartProcess(request, &started, &error)) return true;
  if (started.thread != kNoHandle) processes.Close(started.thread);

  // The limit is measured on a clock that only moves forward, so neither
  // midnight nor a clock that is set or moved for daylight saving shortens
  // or stretches it. The wait blocks on the process itself.
  const int64_t deadline =
      clock.NowMicros() + int64_t{time_limit} * kMicrosPerSecond;
  bool timed_out = false;
  for (;;) {
    int64_t timeout_ms = -1;
    if (time_limit != 0) {
      const int64_t remaining = deadline - clock.NowMicros();
      timeout_ms = remaining <= 0 ? 0 : (remaining + 999) / 1000;
    }
    WaitOutcome outcome = processes.WaitForProcess(started.process, timeout_ms);
    // The time test comes first: an end first seen at the limit is a time-out.
    if (time_limit != 0 && clock.NowMicros() >= deadline) {
      timed_out = true;
      if (end != nullptr) end->timed_out = true;
      if (kill) KillProcess(processes, started.pid, 0);
      break;
    }
    if (outcome != WaitOutcome::kTimedOut) {
      uint32_t status = 0;
      if (end != nullptr && outcome == WaitOutcome::kEnded &&
          processes.ExitCode(started.process, &status)) {
        end->by_itself = true;
        end->status = status;
      }
      break;  // ended, or cannot be watched
    }
  }
  processes.Close(started.process);
  return timed_out;
}

}  // namespace quelmo
