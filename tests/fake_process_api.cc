/*
 * Plays child processes without starting any. A start runs the program's script to its end inside
 * StartProcess, so the output is waiting in the pipe before the caller first reads. Handles are
 * numbers counted upwards, live while they are in open_; pipes and children stay on record after
 * their handles are closed. A child marked as running changes state only when it is killed, and
 * waiting on it just moves the clock.
 */
#include "fake_process_api.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quelmo {

std::string InStartFolder(const StartRequest& request, const std::string& name,
                          char separator) {
  const bool full =
      name.starts_with(separator) || (name.size() >= 2 && name[1] == ':');
  if (full || request.folder.path.empty()) return name;
  return request.folder.path + separator + name;
}

void FakeProcessApi::AddProgram(const std::string& path, Program program) {
  programs_[path] = std::move(program);
}

std::vector<std::string> FakeProcessApi::CommandLines() const {
  std::vector<std::string> lines;
  for (const StartRequest& request : starts)
    lines.push_back(request.command_line);
  return lines;
}

PlatformHandle FakeProcessApi::NewHandle() {
  PlatformHandle handle = next_handle_++;
  open_.insert(handle);
  return handle;
}

// Finds the pipe even when the handle is closed, so callers check open_ themselves. The pointer
// leads into pipes_ and holds only until the next MakePipe.
FakeProcessApi::Pipe* FakeProcessApi::PipeOfReadEnd(PlatformHandle handle) {
  for (Pipe& pipe : pipes_)
    if (pipe.read_end == handle) return &pipe;
  return nullptr;
}

FakeProcessApi::Pipe* FakeProcessApi::PipeOfWriteEnd(PlatformHandle handle) {
  for (Pipe& pipe : pipes_)
    if (pipe.write_end == handle) return &pipe;
  return nullptr;
}

FakeProcessApi::Child* FakeProcessApi::ChildOfPid(uint32_t pid) {
  for (Child& child : children_)
    if (child.pid == pid) return &child;
  return nullptr;
}

FakeProcessApi::Child* FakeProcessApi::ChildOfHandle(PlatformHandle handle) {
  auto it = process_handles_.find(handle);
  // A closed handle finds no child although its pid is still on record. Thread handles are never
  // entered in the map, so waiting on one fails.
  if (it == process_handles_.end() || !open_.count(handle)) return nullptr;
  return ChildOfPid(it->second);
}

bool FakeProcessApi::MakePipe(PlatformHandle* read_end,
                              PlatformHandle* write_end, uint32_t*) {
  Pipe pipe;
  pipe.read_end = *read_end = NewHandle();
  pipe.write_end = *write_end = NewHandle();
  pipes_.push_back(pipe);
  return true;
}

bool FakeProcessApi::StartProcess(const StartRequest& request,
                                  StartedProcess* started, uint32_t* error) {
  // Recorded before any check, so starts that fail are listed too.
  starts.push_back(request);
  auto it = programs_.find(request.program);
  if (it == programs_.end()) {
    *error = 2;
    return false;
  }
  const Program& program = it->second;
  Pipe* pipe = nullptr;
  if (request.output != kNoHandle) {
    pipe = PipeOfWriteEnd(request.output);
    if (!pipe || !open_.count(request.output)) {
      ADD_FAILURE() << "start with an output that is no open pipe write end";
      *error = 6;
      return false;
    }
  }
  // The action runs before the report, hangs_of and exit_code_of are asked, so they see what it
  // changed. It must not make pipes, as pipe points into pipes_.
  if (program.action) program.action(request);
  // The child has written all it will and closed its copy of the write end;
  // the reads end once the parent has closed its own.
  if (pipe && program.report) pipe->data += program.report(request);

  Child child;
  child.pid = next_pid_++;
  child.running = program.hangs_of ? program.hangs_of(request) : program.hangs;
  child.exit_code =
      program.exit_code_of ? program.exit_code_of(request) : program.exit_code;
  children_.push_back(child);
  started->pid = child.pid;
  started->process = NewHandle();
  started->thread = NewHandle();
  process_handles_[started->process] = child.pid;
  return true;
}

bool FakeProcessApi::ReadPipe(PlatformHandle handle, char* buffer,
                              uint32_t size, uint32_t* count) {
  *count = 0;
  Pipe* pipe = PipeOfReadEnd(handle);
  if (!pipe || !open_.count(handle)) return false;
  // With the write end closed, an empty pipe means the end of the output: false with a count of 0.
  // Ten bytes read through a buffer of 4 come as 4, 4 and 2, and the next read ends.
  if (pipe->data.empty()) {
    if (open_.count(pipe->write_end))
      ADD_FAILURE() << "read would block for ever: the write end is still open";
    return false;
  }
  uint32_t n = static_cast<uint32_t>(std::min<size_t>(size, pipe->data.size()));
  std::copy(pipe->data.begin(), pipe->data.begin() + n, buffer);
  pipe->data.erase(0, n);
  *count = n;
  return true;
}

bool FakeProcessApi::Close(PlatformHandle handle) {
  return open_.erase(handle) > 0;
}

bool FakeProcessApi::ExitCode(PlatformHandle process, uint32_t* code) {
  Child* child = ChildOfHandle(process);
  // A running child also answers true, with 259 in place of an exit code.
  if (!child) return false;
  *code = child->running ? 259 : child->exit_code;
  return true;
}

WaitOutcome FakeProcessApi::WaitForProcess(PlatformHandle process,
                                           int64_t timeout_ms) {
  Child* child = ChildOfHandle(process);
  if (!child) return WaitOutcome::kFailed;
  if (!child->running) return WaitOutcome::kEnded;
  // A negative time-out means no limit. It fails the test only for a child still running, since an
  // ended one has been answered above.
  if (timeout_ms < 0) {
    ADD_FAILURE() << "wait without a limit on a program that never ends";
    return WaitOutcome::kFailed;
  }
  // No real time passes: a wait of 250 ms adds 250000 to the clock and returns at once.
  clock.now_micros += timeout_ms * 1000;
  return WaitOutcome::kTimedOut;
}

bool FakeProcessApi::KillProcessById(uint32_t pid, uint32_t exit_code) {
  // Noted even for an unknown or ended pid. Only a running child takes the given exit code; one
  // that has ended keeps its own.
  kills.push_back(pid);
  Child* child = ChildOfPid(pid);
  if (!child || !child->running) return false;
  child->running = false;
  child->exit_code = exit_code;
  return true;
}

}  // namespace quelmo
