// ProcessApis for tests.
//
// FakeProcessApi: scripted programs, pipes that hand back what a program
// "wrote", a clock its waits move on, and every start and kill recorded. It
// holds its callers to the contract of process_api.h: a read that would
// block for ever (a write end still open in the parent) or a wait without
// limit on a program that never ends fails the test.
//
// NoProcessApi: nothing can be done. A double that watches only a few calls
// derives from ProcessApiWrapper and forwards the rest to it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fake_clock.h"
#include "platform/process_api.h"

namespace quelmo {

// Every request fails. It holds no state, so any number of doubles may
// forward to the one NoProcesses() gives.
class NoProcessApi : public ProcessApi {
 public:
  bool MakePipe(PlatformHandle*, PlatformHandle*, uint32_t*) override {
    return false;
  }
  bool StartProcess(const StartRequest&, StartedProcess*, uint32_t*) override {
    return false;
  }
  bool ReadPipe(PlatformHandle, char*, uint32_t, uint32_t* count) override {
    *count = 0;
    return false;
  }
  bool Close(PlatformHandle) override { return false; }
  bool ExitCode(PlatformHandle, uint32_t*) override { return false; }
  WaitOutcome WaitForProcess(PlatformHandle, int64_t) override {
    return WaitOutcome::kFailed;
  }
  bool KillProcessById(uint32_t, uint32_t) override { return false; }
  int Interruption() override { return 0; }
};

// The path a name given to a started program reaches: a relative one from
// the folder it was started in (request.folder's path), when it was given
// one; a full one (from the separator or a drive, "D:") as it stands.
std::string InStartFolder(const StartRequest& request, const std::string& name,
                          char separator);

inline ProcessApi* NoProcesses() {
  static NoProcessApi none;
  return &none;
}

class FakeProcessApi : public ProcessApi {
 public:
  struct Program {
    // What the program writes to its output when its start is captured
    // (request.output set), given the start request.
    std::function<std::string(const StartRequest&)> report;
    // What the program does when started (either way), e.g. write a file.
    std::function<void(const StartRequest&)> action;
    // A program that never ends by itself.
    bool hangs = false;
    uint32_t exit_code = 0;
    // When set, they tell hangs and exit_code for each start.
    std::function<bool(const StartRequest&)> hangs_of;
    std::function<uint32_t(const StartRequest&)> exit_code_of;
  };

  // Scripts the program started under this full path. A start of any other
  // program fails with error 2 (file not found).
  void AddProgram(const std::string& path, Program program);

  // Every start request, in order (the folder it starts in too), and their
  // command lines.
  std::vector<StartRequest> starts;
  std::vector<std::string> CommandLines() const;
  // The process ids KillProcessById was asked to end, in order.
  std::vector<uint32_t> kills;
  // Handles given out and not closed yet.
  const std::set<PlatformHandle>& open_handles() const { return open_; }

  // The run's clock; a wait on a hanging program moves it on by the whole
  // time-out.
  FakeClock clock;

  bool MakePipe(PlatformHandle* read_end, PlatformHandle* write_end,
                uint32_t* error) override;
  bool StartProcess(const StartRequest& request, StartedProcess* started,
                    uint32_t* error) override;
  bool ReadPipe(PlatformHandle handle, char* buffer, uint32_t size,
                uint32_t* count) override;
  bool Close(PlatformHandle handle) override;
  bool ExitCode(PlatformHandle process, uint32_t* code) override;
  WaitOutcome WaitForProcess(PlatformHandle process,
                             int64_t timeout_ms) override;
  bool KillProcessById(uint32_t pid, uint32_t exit_code) override;
  // What Interruption() tells (a program's action may set it).
  int interruption = 0;
  int Interruption() override { return interruption; }

 private:
  struct Pipe {
    PlatformHandle read_end = kNoHandle;
    PlatformHandle write_end = kNoHandle;
    std::string data;  // written by the child, not read yet
  };
  struct Child {
    uint32_t pid = 0;
    bool running = true;
    uint32_t exit_code = 0;
  };

  PlatformHandle NewHandle();
  Pipe* PipeOfReadEnd(PlatformHandle handle);
  Pipe* PipeOfWriteEnd(PlatformHandle handle);
  Child* ChildOfHandle(PlatformHandle handle);
  Child* ChildOfPid(uint32_t pid);

  std::map<std::string, Program> programs_;
  std::vector<Pipe> pipes_;
  std::vector<Child> children_;
  std::map<PlatformHandle, uint32_t> process_handles_;  // handle -> pid
  std::set<PlatformHandle> open_;
  PlatformHandle next_handle_ = 100;
  uint32_t next_pid_ = 4000;
};

}  // namespace quelmo
