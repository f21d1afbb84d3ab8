#include "proc/kill_process.h"

namespace quelmo {

bool KillProcess(ProcessApi& processes, uint32_t pid, uint32_t exit_code) {
  return processes.KillProcessById(pid, exit_code);
}

}  // namespace quelmo
