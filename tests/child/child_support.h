// What the child-process tests need around the helper program quelmo_child:
// where it is, how to name it in a command line, and how to look at what a
// run left behind (open handles, unreaped children, running processes).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/process_api.h"

namespace quelmo {

// Full path of the helper program, with the platform's separators.
std::string ChildProgram();

// Runs the helper three times through the platform's requests, once with
// its output captured through a pipe, once waited for with a limit and once
// killed, and waits on a thread of its own once, so that whatever the
// platform opens on its first child, first wait, first kill or first thread
// (or first debug message: GoogleTest's on Windows) is open before a test
// counts handles.
void WarmUpChildren(ProcessApi& processes);

// A command line: every part quoted so SplitCommandLine gives it back.
std::string CommandLineOf(const std::vector<std::string>& parts);

// The command line that runs program (the helper by default) with actions.
std::string ChildCommand(const std::vector<std::string>& actions);
std::string ChildCommandAt(const std::string& program,
                           const std::vector<std::string>& actions);

// The arguments the helper's "args" action wrote, decoded.
std::vector<std::string> DecodeArguments(const std::string& hex_lines);

// How many handles (Windows) or descriptors (POSIX) this process holds.
long OpenHandleCount();

// Each open handle (Windows: its value and kind) or descriptor (POSIX: its
// number and what it names), for a message that shows which one was left.
std::vector<std::string> OpenHandles();

// True in a Windows program that runs under Wine.
bool RunsUnderWine();

// True when some child of this process has ended and was not reaped (a
// zombie). Always false on Windows, which has none.
bool HasUnreapedChild();

// True while the process with that id runs; one that has ended (a zombie
// too) or that never was runs not.
bool ProcessRuns(uint32_t pid);

// True while the id still names a process, one that has ended included: a
// zombie on POSIX, a process object not yet freed on Windows.
bool ProcessExists(uint32_t pid);

// Ends a process by its id with the platform's own means (test clean-up).
void EndProcess(uint32_t pid);

// Checks condition every few milliseconds until it holds or ms pass.
bool WaitUntil(const std::function<bool()>& condition, int ms);

// The process id the helper's "pid=PATH" action wrote there; 0 when none
// came within ms.
uint32_t ReadPidFile(const std::string& path, int ms);

// A clock for a limit that is to count from the moment a program has
// written its id to a file: it stands still until then, however long a
// busy machine takes to start that program.
class ClockFromPidFile : public ClockWrapper {
 public:
  ClockFromPidFile(Clock* target, std::string path)
      : ClockWrapper(target),
        path_(std::move(path)),
        start_(target->NowMicros()) {}
  int64_t NowMicros() override {
    const int64_t now = target()->NowMicros();
    if (origin_ < 0) {
      if (ReadPidFile(path_, 0) == 0) return start_;
      origin_ = now;
    }
    return start_ + (now - origin_);
  }

 private:
  std::string path_;
  int64_t start_;
  int64_t origin_ = -1;
};

// Whether this process's token holds the debug privilege switched on, and
// switching it on (true when that worked). POSIX has no such privilege: both
// give false there.
bool DebugPrivilegeOn();
bool SwitchDebugPrivilegeOn();

// While one lives, this process holds a descriptor of the null device that
// is not closed on exec: one a child would inherit unless its start keeps
// all but its standard streams behind. POSIX only: on Windows it holds
// nothing and number() is -1.
class StrayDescriptor {
 public:
  StrayDescriptor();
  ~StrayDescriptor();
  StrayDescriptor(const StrayDescriptor&) = delete;
  StrayDescriptor& operator=(const StrayDescriptor&) = delete;
  int number() const { return number_; }

 private:
  int number_ = -1;
};

// While one lives, this process's standard input is a pipe with data
// waiting in it, so a child that inherited it would have something to read.
class StdinWithData {
 public:
  StdinWithData();
  ~StdinWithData();
  StdinWithData(const StdinWithData&) = delete;
  StdinWithData& operator=(const StdinWithData&) = delete;

 private:
  intptr_t saved_ = -1;
  intptr_t write_end_ = -1;
};

}  // namespace quelmo
