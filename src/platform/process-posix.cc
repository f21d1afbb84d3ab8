// Child processes on Linux. Programs are started directly (never through a
// shell) with posix_spawn; a process handle is a pidfd, which can be waited
// on with poll and never names a recycled process id.
//
// Outcomes match the Windows process API the runners were shaped on:
// - a start that fails (no such file, not a program, no permission) fails
//   StartProcess itself, not later in the child;
// - the child inherits exactly its standard streams: input from the null
//   device, output and error to the given pipe end, or for a hidden program
//   to the null device, or else to this process's own streams; every other
//   descriptor stays behind;
// - reads block until data comes and fail once every write end is closed;
// - exit codes: the status a program exits with; a program ended by a signal
//   reports 128 + the signal's number; 259 while it runs;
// - every child started here is reaped: closing its handle reaps it when it
//   has ended, and hands it to a reaper thread while it still runs.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/command_line.h"
#include "platform/platform_parts.h"

extern char** environ;

namespace quelmo {
namespace {

constexpr uint32_t kStillActive = 259;
// waitid's selector for a pidfd (Linux 5.4 and later).
constexpr idtype_t kWaitPidfd = static_cast<idtype_t>(3);
// How long KillProcessById waits to see the process gone after SIGKILL.
constexpr int kKillSettleMs = 2000;

// A pidfd for a process id (close-on-exec, as every pidfd).
int PidfdOpen(pid_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

int RetryPoll(int fd, int64_t timeout_ms) {
  // poll takes an int of milliseconds; longer waits go round in steps.
  struct timespec begin;
  clock_gettime(CLOCK_MONOTONIC, &begin);
  for (;;) {
    int step = -1;
    if (timeout_ms >= 0) {
      struct timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      int64_t spent = (now.tv_sec - begin.tv_sec) * 1000 +
                      (now.tv_nsec - begin.tv_nsec) / 1000000;
      int64_t left = timeout_ms - spent;
      if (left < 0) left = 0;
      step = left > INT_MAX ? INT_MAX : static_cast<int>(left);
    }
    struct pollfd entry = {fd, POLLIN, 0};
    int n = poll(&entry, 1, step);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n > 0) return (entry.revents & POLLNVAL) ? -1 : 1;
    if (timeout_ms >= 0 && step < INT_MAX) return 0;
  }
}

class PosixProcessApi : public ProcessApi {
 public:
  bool MakePipe(PlatformHandle* read_end, PlatformHandle* write_end,
                uint32_t* error) override {
    // Both ends close on exec: a child gets the write end only by being
    // handed it as its output.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      *error = static_cast<uint32_t>(errno);
      return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    handles_.insert(fds[0]);
    handles_.insert(fds[1]);
    *read_end = fds[0];
    *write_end = fds[1];
    return true;
  }

  bool StartProcess(const StartRequest& request, StartedProcess* started,
                    uint32_t* error) override {
    std::vector<std::string> arguments = SplitCommandLine(request.command_line);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    bool ok = true;
    if (request.output != kNoHandle) {
      int output = static_cast<int>(request.output);
      ok = posix_spawn_file_actions_adddup2(&actions, output, 1) == 0 &&
           posix_spawn_file_actions_adddup2(&actions, output, 2) == 0;
    } else if (request.show_window == 0) {
      // A hidden program shows nothing, as on Windows: what it writes goes
      // to the null device, not to the terminal or the log of our caller.
      ok = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY,
                                            0) == 0 &&
           posix_spawn_file_actions_adddup2(&actions, 1, 2) == 0;
    }
    ok = ok &&
         posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY,
                                          0) == 0 &&
         posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
    if (!ok) {
      posix_spawn_file_actions_destroy(&actions);
      *error = ENOMEM;
      return false;
    }

    // The child starts with the default signal dispositions and an empty
    // signal mask, whatever this process has set for itself.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // posix_spawn, not posix_spawnp: the program is the file named, never
    // one looked for on the search path. glibc reports a failed exec here.
    pid_t pid = 0;
    int result = posix_spawn(&pid, request.program.c_str(), &actions,
                             &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) {
      *error = static_cast<uint32_t>(result);
      return false;
    }

    // The child is not reaped before this, so its id cannot have been reused.
    int pidfd = PidfdOpen(pid);
    if (pidfd < 0) {
      *error = static_cast<uint32_t>(errno);
      kill(pid, SIGKILL);
      HandToReaper(pid);
      return false;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      handles_.insert(pidfd);
      children_[pidfd] = pid;
    }
    started->process = pidfd;
    started->thread = kNoHandle;
    started->pid = static_cast<uint32_t>(pid);
    return true;
  }

  bool ReadPipe(PlatformHandle handle, char* buffer, uint32_t size,
                uint32_t* count) override {
    *count = 0;
    for (;;) {
      ssize_t n = read(static_cast<int>(handle), buffer, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;  // 0: every write end is closed
      *count = static_cast<uint32_t>(n);
      return true;
    }
  }

  bool Close(PlatformHandle handle) override {
    pid_t child = 0;
    {
      // Only handles given out here are closed, so closing one twice can
      // never close a descriptor that has since been reused elsewhere.
      std::lock_guard<std::mutex> lock(mutex_);
      if (handles_.erase(static_cast<int>(handle)) == 0) return false;
      auto it = children_.find(static_cast<int>(handle));
      if (it != children_.end()) {
        child = it->second;
        children_.erase(it);
      }
    }
    if (child != 0) {
      siginfo_t info = {};
      int reaped =
          waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG);
      if (reaped == 0 && info.si_pid == 0) HandToReaper(child);
    }
    return close(static_cast<int>(handle)) == 0;
  }

  bool ExitCode(PlatformHandle process, uint32_t* code) override {
    siginfo_t info = {};
    // WNOWAIT: an ended child stays waitable until its handle is closed.
    if (waitid(kWaitPidfd, static_cast<id_t>(process), &info,
               WEXITED | WNOHANG | WNOWAIT) == 0) {
      if (info.si_pid == 0) {
        *code = kStillActive;
      } else if (info.si_code == CLD_EXITED) {
        *code = static_cast<uint32_t>(info.si_status);
      } else {
        *code = 128 + static_cast<uint32_t>(info.si_status);
      }
      return true;
    }
    // Not a child of this process: whether it runs can be told, not how it
    // ended.
    if (errno == ECHILD && RetryPoll(static_cast<int>(process), 0) == 0) {
      *code = kStillActive;
      return true;
    }
    return false;
  }

  WaitOutcome WaitForProcess(PlatformHandle process,
                             int64_t timeout_ms) override {
    // A pidfd becomes readable when its process ends.
    switch (RetryPoll(static_cast<int>(process), timeout_ms)) {
      case 1:
        return WaitOutcome::kEnded;
      case 0:
        return WaitOutcome::kTimedOut;
      default:
        return WaitOutcome::kFailed;
    }
  }

  bool KillProcessById(uint32_t pid, uint32_t) override {
    // A signal cannot set an exit code: the ended process reports 128 + 9.
    // Through a pidfd the signal reaches exactly the process that was named;
    // 0 and ids beyond INT_MAX (process groups for kill()) are refused.
    if (pid == 0 || pid > static_cast<uint32_t>(INT_MAX)) return false;
    int pidfd = PidfdOpen(static_cast<pid_t>(pid));
    if (pidfd < 0) return false;
    bool ended = false;
    // A process that has already ended is not ended again.
    if (RetryPoll(pidfd, 0) == 0 &&
        syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0) {
      ended = RetryPoll(pidfd, kKillSettleMs) == 1;
    }
    close(pidfd);
    return ended;
  }

  double MonotonicSeconds() override {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
  }

  double SecondsSinceMidnight() override {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local;
    localtime_r(&now.tv_sec, &local);
    return local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec +
           now.tv_nsec / 1e9;
  }

 private:
  // A child that still runs when its handle is closed is waited for on a
  // thread of its own, so it is reaped whenever it ends.
  static void HandToReaper(pid_t pid) {
    try {
      std::thread([pid] {
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    } catch (...) {
      // No thread to be had: the child is reaped when this process ends.
    }
  }

  std::mutex mutex_;
  std::set<int> handles_;          // every descriptor given out and not closed
  std::map<int, pid_t> children_;  // process handles of children started here
};

}  // namespace

ProcessApi* PlatformProcessApi() {
  static PosixProcessApi api;
  return &api;
}

}  // namespace quelmo
