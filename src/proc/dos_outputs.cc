#include "proc/dos_outputs.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/command_line.h"
#include "platform/text_codec.h"
#include "proc/kill_process.h"

namespace quelmo {
namespace {

constexpr uint32_t kReadSize = 256;
constexpr uint32_t kDrainSize = 65536;
constexpr int kHidden = 0;

}  // namespace

DOSOutputs::DOSOutputs(ProcessApi& processes, SystemApi& system,
                       double time_limit)
    : processes_(processes), system_(system), time_limit_(time_limit) {}

void DOSOutputs::SetCommandLine(const std::string& dos_command) {
  command_line_ = dos_command;
}

std::string DOSOutputs::CommandLine() const { return command_line_; }

std::string DOSOutputs::Outputs() const { return outputs_; }

void DOSOutputs::AddReceiveOutputsListener(ReceiveOutputs listener) {
  listeners_.push_back(std::move(listener));
}

std::string DOSOutputs::ExecuteCommand(const std::string& command_line) {
  if (!command_line.empty()) command_line_ = command_line;
  if (command_line_.empty()) {
    system_.ShowMessage("Command Line empty", kMessageTitle);
    return std::string();
  }

  PlatformHandle read_end = kNoHandle;
  PlatformHandle write_end = kNoHandle;
  uint32_t error = 0;
  if (!processes_.MakePipe(&read_end, &write_end, &error)) {
    system_.ShowMessage("CreatePipe failed. Error: " + std::to_string(error),
                        kMessageTitle);
    return std::string();
  }

  StartRequest request;
  request.program = ProgramOfCommandLine(command_line_);
  request.command_line = command_line_;
  request.show_window = kHidden;
  request.output = write_end;
  StartedProcess started;
  if (!processes_.StartProcess(request, &started, &error)) {
    processes_.Close(read_end);
    processes_.Close(write_end);
    system_.ShowMessage("File or command not found", kMessageTitle);
    return std::string();
  }
  // Only the program (and whatever it hands the pipe on to) holds the write
  // end now, so the reads end once they all have closed it.
  processes_.Close(write_end);

  // The limit is watched on a thread of its own while this one reads: at
  // the limit the program and whatever it started are killed, which closes
  // the write ends they hold, so the reads here come to their end.
  std::mutex mutex;
  std::condition_variable reads_ended;
  bool done = false;
  bool killed = false;
  std::thread watcher;
  try {
    watcher = std::thread([&, pid = started.pid] {
      std::unique_lock<std::mutex> lock(mutex);
      auto deadline = std::chrono::steady_clock::now() +
                      std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::duration<double>(time_limit_));
      if (reads_ended.wait_until(lock, deadline, [&] { return done; }))
        return;
      killed = true;
      lock.unlock();
      KillProcess(processes_, pid, 0);
    });
  } catch (const std::system_error&) {
    // No thread to be had: the program is read without a limit.
  }

  outputs_.clear();
  size_t kept = 0;  // bytes read and kept, before any conversion
  std::vector<char> drain;
  char buffer[kReadSize];
  for (;;) {
    uint32_t count = 0;
    bool ok;
    if (kept < kKeptOutput) {
      uint32_t want = static_cast<uint32_t>(
          std::min<size_t>(kReadSize, kKeptOutput - kept));
      ok = processes_.ReadPipe(read_end, buffer, want, &count);
      if (!ok) count = 0;
      kept += count;
    } else {
      // Past what is kept: read on in large pieces and throw them away, so
      // the program is never stopped by a full pipe.
      if (drain.empty()) drain.resize(kDrainSize);
      ok = processes_.ReadPipe(read_end, drain.data(), kDrainSize, &count);
      if (ok) continue;
      count = 0;
    }
    std::string piece = AnsiToUtf8(std::string_view(buffer, count));
    outputs_ += piece;
    for (const ReceiveOutputs& listener : listeners_) {
      std::string copy = piece;
      listener(copy);
    }
    if (!ok) break;
  }

  if (watcher.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
    }
    reads_ended.notify_one();
    watcher.join();
  }
  // A program killed at the limit gives nothing, as one that failed.
  if (killed) outputs_.clear();

  processes_.Close(started.process);
  if (started.thread != kNoHandle) processes_.Close(started.thread);
  processes_.Close(read_end);
  return outputs_;
}

}  // namespace quelmo
