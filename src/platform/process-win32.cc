// Placeholder until the child-process layer lands: every request fails.
#include "platform/platform_parts.h"

namespace quelmo {
namespace {

class UnavailableProcessApi : public ProcessApi {
 public:
  bool CreatePipe(PlatformHandle*, PlatformHandle*, uint32_t* error) override {
    *error = 1;
    return false;
  }
  bool CreateProcess(const StartRequest&, StartedProcess*,
                     uint32_t* error) override {
    *error = 2;
    return false;
  }
  bool ReadFile(PlatformHandle, char*, uint32_t, uint32_t* count) override {
    *count = 0;
    return false;
  }
  bool CloseHandle(PlatformHandle) override { return false; }
  PlatformHandle OpenProcess(uint32_t, uint32_t) override { return kNoHandle; }
  bool GetExitCodeProcess(PlatformHandle, uint32_t*) override { return false; }
  WaitOutcome WaitForProcess(PlatformHandle, int64_t) override {
    return WaitOutcome::kFailed;
  }
  bool KillProcess(uint32_t, uint32_t) override { return false; }
  double MonotonicSeconds() override { return 0; }
  double SecondsSinceMidnight() override { return 0; }
};

}  // namespace

ProcessApi* PlatformProcessApi() {
  static UnavailableProcessApi api;
  return &api;
}

}  // namespace quelmo
