// Time DOSOutputs takes to capture large outputs: it should grow linearly
// with the size (25, 50 and 100 MB by default), and the memory it holds
// should not grow at all (the first 64 KiB are kept, the rest is drained).
//   bench_capture [megabytes...]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "child_support.h"
#include "fake_system_api.h"
#include "platform/platform_parts.h"
#include "proc/dos_outputs.h"

int main(int argc, char** argv) {
  using namespace quelmo;
  std::vector<long> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
  if (sizes.empty()) sizes = {25, 50, 100};

  ProcessApi& processes = *PlatformProcessApi();
  FakeSystemApi system;
  double first_per_mb = 0;
  for (long mb : sizes) {
    unsigned long long bytes = static_cast<unsigned long long>(mb) << 20;
    DOSOutputs runner(processes, system, *PlatformClock());
    double before = WallSeconds();
    std::string output =
        runner.ExecuteCommand(ChildCommand({"fill=" + std::to_string(bytes)}));
    double spent = WallSeconds() - before;
    double per_mb = spent * 1000 / mb;
    if (first_per_mb == 0) first_per_mb = per_mb;
    size_t kept = bytes < DOSOutputs::kKeptOutput ? static_cast<size_t>(bytes)
                                                  : DOSOutputs::kKeptOutput;
    std::printf(
        "%4ld MB: %7.3f s, %6.2f ms per MB (%.2fx the first), peak %.1f MB"
        "%s\n",
        mb, spent, per_mb, per_mb / first_per_mb, PeakMegabytes(),
        output.size() == kept ? "" : "  <-- size mismatch");
  }
  return 0;
}
