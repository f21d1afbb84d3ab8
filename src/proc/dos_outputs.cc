#include "proc/dos_outputs.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/command_line.h"
#include "platform/slim_lock.h"
#include "platform/text_codec.h"
#include "proc/kill_process.h"

namespace quelmo {
namespace {

constexpr uint32_t kDrainSize = 65536;
constexpr int kHidden = 0;

// One thread for the limits of every run, started with the first and kept
// for the life of the process (so a run costs no thread of its own). At a
// deadline (in the NowMicros() of the clock given with it) it calls what was
// given for it, on its own thread.
class LimitWatcher {
 public:
  static LimitWatcher& Get() {
    static LimitWatcher* watcher = new LimitWatcher();  // never ended
    return *watcher;
  }

  // 0 when no thread can be had: the run goes without a limit.
  uint64_t Add(Clock& clock, int64_t deadline, std::function<void()> at_limit) {
    std::lock_guard<SlimLock> lock(mutex_);
    if (!started_) {
      try {
        std::thread([this] { Run(); }).detach();
      } catch (const std::system_error&) {
        return 0;
      }
      started_ = true;
    }
    uint64_t id = ++last_id_;
    entries_[id] = Entry{&clock, deadline, std::move(at_limit)};
    changed_.notify_all();
    return id;
  }

  // After this the call for id is neither made nor under way.
  void Remove(uint64_t id) {
    if (id == 0) return;
    std::unique_lock<SlimLock> lock(mutex_);
    entries_.erase(id);
    // The watcher waits for the next deadline; told now, it waits for the
    // one after (or for nothing) instead of waking at a run long gone.
    changed_.notify_all();
    changed_.wait(lock, [&] { return calling_ != id; });
  }

 private:
  struct Entry {
    Clock* clock;
    int64_t deadline;
    std::function<void()> at_limit;
  };

  void Run() {
    std::unique_lock<SlimLock> lock(mutex_);
    for (;;) {
      if (entries_.empty()) {
        changed_.wait(lock);
        continue;
      }
      // The entry nearest its deadline; the wait lets go of the lock, so
      // the list is looked at afresh when it wakes.
      auto next = entries_.begin();
      int64_t wait = 0;
      for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        const int64_t left =
            it->second.deadline - it->second.clock->NowMicros();
        if (it == entries_.begin() || left < wait) {
          next = it;
          wait = left;
        }
      }
      if (wait > 0) {
        changed_.wait_for(lock, std::chrono::microseconds(wait));
        continue;
      }
      uint64_t id = next->first;
      std::function<void()> at_limit = std::move(next->second.at_limit);
      entries_.erase(next);
      calling_ = id;
      lock.unlock();
      at_limit();
      lock.lock();
      calling_ = 0;
      changed_.notify_all();
    }
  }

  SlimLock mutex_;
  SlimCondition changed_;
  std::map<uint64_t, Entry> entries_;
  uint64_t last_id_ = 0;
  uint64_t calling_ = 0;
  bool started_ = false;
};

// Reads the program's output until the pipe ends: the first kept_output
// bytes, read_size at most a read, are added to outputs as UTF-8 and
// handed to each listener read by read; past them the rest is read on in
// large pieces and thrown away, so that the program is never stopped by a
// full pipe.
void ReadToTheEnd(ProcessApi& processes, PlatformHandle read_end,
                  size_t kept_output, uint32_t read_size,
                  const std::vector<DOSOutputs::ReceiveOutputs>& listeners,
                  std::string* outputs) {
  outputs->clear();
  size_t kept = 0;  // bytes read and kept, before any conversion
  std::vector<char> drain;
  std::vector<char> buffer(std::max<uint32_t>(read_size, 1));
  for (;;) {
    uint32_t count = 0;
    bool ok;
    if (kept < kept_output) {
      uint32_t want = static_cast<uint32_t>(
          std::min<size_t>(buffer.size(), kept_output - kept));
      ok = processes.ReadPipe(read_end, buffer.data(), want, &count);
      if (!ok) count = 0;
      kept += count;
    } else {
      if (drain.empty()) drain.resize(kDrainSize);
      ok = processes.ReadPipe(read_end, drain.data(), kDrainSize, &count);
      if (ok) continue;
      count = 0;
    }
    std::string piece = AnsiToUtf8(std::string_view(buffer.data(), count));
    *outputs += piece;
    for (const DOSOutputs::ReceiveOutputs& listener : listeners) {
      std::string copy = piece;
      listener(copy);
    }
    if (!ok) break;
  }
}

}  // namespace

DOSOutputs::DOSOutputs(ProcessApi& processes, SystemApi& system, Clock& clock,
                       double time_limit, size_t kept_output,
                       uint32_t read_size)
    : processes_(processes),
      system_(system),
      clock_(clock),
      time_limit_(time_limit),
      kept_output_(kept_output),
      read_size_(read_size) {}

void DOSOutputs::SetCommandLine(const std::string& dos_command) {
  command_line_ = dos_command;
}

std::string DOSOutputs::CommandLine() const { return command_line_; }

std::string DOSOutputs::Outputs() const { return outputs_; }

void DOSOutputs::AddReceiveOutputsListener(ReceiveOutputs listener) {
  listeners_.push_back(std::move(listener));
}

void DOSOutputs::Fail(const std::string& message, uint32_t code) {
  failure_ = message;
  failure_code_ = code;
  system_.ShowMessage(message, kMessageTitle);
}

std::string DOSOutputs::ExecuteCommand(const std::string& command_line) {
  failure_.clear();
  failure_code_ = 0;
  if (!command_line.empty()) command_line_ = command_line;
  if (command_line_.empty()) {
    Fail("Command Line empty", 0);
    return std::string();
  }

  PlatformHandle read_end = kNoHandle;
  PlatformHandle write_end = kNoHandle;
  uint32_t error = 0;
  if (!processes_.MakePipe(&read_end, &write_end, &error)) {
    Fail("CreatePipe failed. Error: " + std::to_string(error), error);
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
    Fail("File or command not found", error);
    return std::string();
  }
  // Only the program (and whatever it hands the pipe on to) holds the write
  // end now, so the reads end once they all have closed it.
  processes_.Close(write_end);

  // The limit is watched on another thread while this one reads: at the
  // limit the program and whatever it started are killed, which closes the
  // write ends they hold, so the reads here come to their end.
  std::atomic<bool> killed{false};
  const uint32_t pid = started.pid;
  const uint64_t watch = LimitWatcher::Get().Add(
      clock_,
      clock_.NowMicros() +
          static_cast<int64_t>(std::llround(time_limit_ * 1e6)),
      [&] {
        killed = true;
        KillProcess(processes_, pid, 0);
      });

  ReadToTheEnd(processes_, read_end, kept_output_, read_size_, listeners_,
               &outputs_);

  LimitWatcher::Get().Remove(watch);
  // A program killed at the limit gives nothing, as one that failed.
  if (killed) outputs_.clear();

  processes_.Close(started.process);
  if (started.thread != kNoHandle) processes_.Close(started.thread);
  processes_.Close(read_end);
  return outputs_;
}

}  // namespace quelmo
