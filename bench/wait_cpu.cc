// The waiting tool's own CPU time while ShellAndWait waits for a child that
// runs for 10 seconds (the goal: under 20 ms).
//   bench_wait_cpu [seconds]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_support.h"
#include "child_support.h"
#include "platform/platform_parts.h"
#include "proc/shell_and_wait.h"

int main(int argc, char** argv) {
  using namespace quelmo;
  int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  ProcessApi& processes = *PlatformProcessApi();
  std::string command =
      ChildCommand({"sleep=" + std::to_string(seconds * 1000)});

  // Both ways the limit can go: a limit that is never reached, and none.
  for (int limit : {seconds + 40, 0}) {
    double cpu_before = OwnCpuSeconds();
    double wall_before = WallSeconds();
    bool timed_out =
        ShellAndWait(processes, *PlatformClock(), command, limit, 0, true);
    double wall = WallSeconds() - wall_before;
    double cpu_ms = (OwnCpuSeconds() - cpu_before) * 1000;
    std::printf(
        "limit %2d s: child ran %.2f s, waiting cost %.2f ms of CPU "
        "(timed out: %s)%s\n",
        limit, wall, cpu_ms, timed_out ? "yes" : "no",
        cpu_ms < 20 ? "" : "  <-- over the 20 ms goal");
  }
  return 0;
}
