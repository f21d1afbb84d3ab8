// Child processes: the requests the runners make of the platform. The shape
// follows the Windows process API (pipes, process creation, reads, handles);
// POSIX answers the same requests with the same outcomes. The calls are
// named in our own words, never after a Win32 function or a windows.h macro,
// so a file that includes windows.h sees this class as every other file does.
#pragma once

#include <cstdint>
#include <string>

namespace quelmo {

// A platform handle: a Windows HANDLE, or a POSIX descriptor.
using PlatformHandle = intptr_t;
constexpr PlatformHandle kNoHandle = -1;

// A folder a program starts in, other than this process's working folder:
// one its caller holds for as long as the program runs (a HeldFolder gives
// it), so that the names relative to it the program is given lead into
// that very folder, whatever its path leads to meanwhile.
struct StartFolder {
  // POSIX: a descriptor of the folder; the program starts in the folder the
  // descriptor holds, never by its path.
  PlatformHandle handle = kNoHandle;
  // Windows: the folder's full path; the holder's handle keeps the folder
  // from being renamed or deleted while it is held, so the path leads to it
  // alone. Given on POSIX too, for a person and for tests.
  std::string path;
  bool set() const { return handle != kNoHandle || !path.empty(); }
};

struct StartRequest {
  // The program file, named explicitly by its full path: it is never looked
  // for on the search path.
  std::string program;
  // The whole command line, program first, split into arguments by the rules
  // a Windows program applies to its own command line.
  std::string command_line;
  // Show-window value for the program's first window (0: hidden).
  int show_window = 0;
  // When set, standard output and standard error both go to this handle
  // (the write end of a pipe). Either way the program gets no terminal input.
  PlatformHandle output = kNoHandle;
  // When set, the program starts in this folder; otherwise in this
  // process's own working folder.
  StartFolder folder;
};

struct StartedProcess {
  PlatformHandle process = kNoHandle;
  PlatformHandle thread = kNoHandle;  // none on POSIX
  uint32_t pid = 0;
};

enum class WaitOutcome { kEnded, kTimedOut, kFailed };

class ProcessApi {
 public:
  virtual ~ProcessApi() = default;

  // An anonymous pipe whose write end a child can inherit. On failure
  // *error holds the system error code.
  virtual bool MakePipe(PlatformHandle* read_end, PlatformHandle* write_end,
                        uint32_t* error) = 0;
  // Starts a program without waiting for it.
  virtual bool StartProcess(const StartRequest& request,
                            StartedProcess* started, uint32_t* error) = 0;
  // Reads at most size bytes; blocks until data comes. Fails (count 0) once
  // every write end of the pipe is closed.
  virtual bool ReadPipe(PlatformHandle handle, char* buffer, uint32_t size,
                        uint32_t* count) = 0;
  // Closes any handle this interface gave out. Closing a process handle of a
  // child that has ended also reaps it on POSIX; none is left as a zombie.
  virtual bool Close(PlatformHandle handle) = 0;
  // 259 (STILL_ACTIVE) while the process runs. On POSIX a process ended by
  // a signal reports 128 + the signal's number, and the exit code of a
  // process that is not this one's child cannot be had (false once it ended).
  virtual bool ExitCode(PlatformHandle process, uint32_t* code) = 0;
  // Blocks until the process ends or timeout_ms passes (negative: no limit),
  // costing no CPU; on Windows waiting window messages are still dispatched.
  virtual WaitOutcome WaitForProcess(PlatformHandle process,
                                     int64_t timeout_ms) = 0;
  // Ends a process at once; true when it was ended. POSIX ends it with
  // SIGKILL, which sets no exit code: exit_code is not used there.
  virtual bool KillProcessById(uint32_t pid, uint32_t exit_code) = 0;
  // The signal that asked this program to end (see WatchInterruptions in
  // env.h), once every child started here was ended and while new starts
  // are refused; 0 while none came.
  virtual int Interruption() = 0;
};

// Forwards every call to another ProcessApi. A test double derives from it
// and overrides only the calls it watches.
class ProcessApiWrapper : public ProcessApi {
 public:
  explicit ProcessApiWrapper(ProcessApi* target) : target_(target) {}

  ProcessApi* target() const { return target_; }

  bool MakePipe(PlatformHandle* read_end, PlatformHandle* write_end,
                uint32_t* error) override {
    return target_->MakePipe(read_end, write_end, error);
  }
  bool StartProcess(const StartRequest& request, StartedProcess* started,
                    uint32_t* error) override {
    return target_->StartProcess(request, started, error);
  }
  bool ReadPipe(PlatformHandle handle, char* buffer, uint32_t size,
                uint32_t* count) override {
    return target_->ReadPipe(handle, buffer, size, count);
  }
  bool Close(PlatformHandle handle) override { return target_->Close(handle); }
  bool ExitCode(PlatformHandle process, uint32_t* code) override {
    return target_->ExitCode(process, code);
  }
  WaitOutcome WaitForProcess(PlatformHandle process,
                             int64_t timeout_ms) override {
    return target_->WaitForProcess(process, timeout_ms);
  }
  bool KillProcessById(uint32_t pid, uint32_t exit_code) override {
    return target_->KillProcessById(pid, exit_code);
  }
  int Interruption() override { return target_->Interruption(); }

 private:
  ProcessApi* target_;
};

}  // namespace quelmo
