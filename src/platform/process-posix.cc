// Child processes on Linux. Programs are started directly (never through a
// shell) with posix_spawn; a process handle is a pidfd, which can be waited
// on with poll and never names a recycled process id.
//
// Outcomes match the Windows process API the runners were shaped on:
// - a start that fails (no such file, not a program, no permission) fails
//   StartProcess itself, not later in the child;
// - a child given a folder to start in changes to it by its descriptor
//   before its program runs; a descriptor that is no folder fails the start;
// - the child inherits exactly its standard streams: input from the null
//   device, output and error to the given pipe end, or for a hidden program
//   to the null device, or else to this process's own streams; every other
//   descriptor stays behind;
// - reads block until data comes and fail once every write end is closed;
// - exit codes: the status a program exits with; a program ended by a signal
//   reports 128 + the signal's number; 259 while it runs;
// - every child started here is reaped: closing its handle reaps it when it
//   has ended, and hands it to a reaper thread while it still runs;
// - each child leads a process group of its own, which holds whatever it
//   starts. Killing the child kills its whole group; so does the end of the
//   child (once its handle is closed) and the end of this process, however
//   it ends: a watchdog in the group (a fork of this process that only
//   reads a pipe whose write end this process alone holds, for its whole
//   life) kills the group when that pipe closes. A program that leaves its
//   group (setsid) is out of reach.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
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

// What is kept of a child started here.
struct Child {
  pid_t pid = 0;       // also the id of its process group
  pid_t watchdog = 0;  // the watchdog in its group; 0: none
};

// Starts the watchdog of the group led by child->pid, holding life_read,
// the read end of a pipe whose write end only this process holds. On
// failure the group goes without one (it is still killed with its leader).
// Only calls that are safe after fork() in a process with threads are made
// in the watchdog.
void StartWatchdog(Child* child, int life_read) {
  if (life_read < 0) return;
  const pid_t group = child->pid;
  pid_t watchdog = fork();
  if (watchdog == 0) {
    // Joins the group, so its id cannot go to another group while the
    // watchdog lives, and holds nothing but the pipe's read end.
    if (setpgid(0, group) != 0 && getpgrp() != group) _exit(1);
    if (dup2(life_read, 0) != 0) _exit(1);
    syscall(SYS_close_range, 1u, ~0u, 0u);
    char c;
    while (read(0, &c, 1) < 0 && errno == EINTR) {
    }
    // The pipe closed: this process has ended.
    if (getpgrp() == group) kill(-group, SIGKILL);
    _exit(0);
  }
  if (watchdog < 0) return;
  // Both sides set the group, so it is set before either goes on.
  setpgid(watchdog, group);
  child->watchdog = watchdog;
}

// Kills what is left of a group whose leader has ended and is not reaped
// yet (so its id still names the group), its watchdog too, and reaps the
// watchdog.
void EndGroup(const Child& child) {
  kill(-child.pid, SIGKILL);
  if (child.watchdog > 0) {
    int status;
    while (waitpid(child.watchdog, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

// The child's streams and the folder it starts in, every other descriptor
// closed: 0 when the actions are made, or the error to report (they are
// destroyed then).
uint32_t ChildFileActions(const StartRequest& request,
                          posix_spawn_file_actions_t* actions) {
  posix_spawn_file_actions_init(actions);
  bool ok = true;
  if (request.output != kNoHandle) {
    int output = static_cast<int>(request.output);
    ok = posix_spawn_file_actions_adddup2(actions, output, 1) == 0 &&
         posix_spawn_file_actions_adddup2(actions, output, 2) == 0;
  } else if (request.show_window == 0) {
    // A hidden program shows nothing, as on Windows: what it writes goes
    // to the null device, not to the terminal or the log of our caller.
    ok = posix_spawn_file_actions_addopen(actions, 1, "/dev/null", O_WRONLY,
                                          0) == 0 &&
         posix_spawn_file_actions_adddup2(actions, 1, 2) == 0;
  }
  ok = ok && posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY,
                                              0) == 0;
  // The folder to start in, by the descriptor its holder keeps (before
  // every descriptor but the standard streams is closed), never by path.
  if (request.folder.set()) {
    if (request.folder.handle == kNoHandle) {
      posix_spawn_file_actions_destroy(actions);
      return EINVAL;
    }
    ok = ok && posix_spawn_file_actions_addfchdir_np(
                   actions, static_cast<int>(request.folder.handle)) == 0;
  }
  ok = ok && posix_spawn_file_actions_addclosefrom_np(actions, 3) == 0;
  if (!ok) {
    posix_spawn_file_actions_destroy(actions);
    return ENOMEM;
  }
  return 0;
}

// The child starts with the default signal dispositions and an empty
// signal mask, whatever this process has set for itself, in a process
// group of its own, led by the child.
void ChildAttributes(posix_spawnattr_t* attributes) {
  posix_spawnattr_init(attributes);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(attributes, &all);
  posix_spawnattr_setsigmask(attributes, &none);
  posix_spawnattr_setpgroup(attributes, 0);
  posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGDEF |
                                           POSIX_SPAWN_SETSIGMASK |
                                           POSIX_SPAWN_SETPGROUP);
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
    if (interruption_ != 0) {
      *error = EINTR;
      return false;
    }
    std::vector<std::string> arguments = SplitCommandLine(request.command_line);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (const uint32_t failed = ChildFileActions(request, &actions);
        failed != 0) {
      *error = failed;
      return false;
    }
    posix_spawnattr_t attributes;
    ChildAttributes(&attributes);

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

    Child child;
    child.pid = pid;
    StartWatchdog(&child, LifeReadEnd());
    // The child is not reaped before this, so its id cannot have been reused.
    int pidfd = PidfdOpen(pid);
    if (pidfd < 0) {
      *error = static_cast<uint32_t>(errno);
      kill(-pid, SIGKILL);
      HandToReaper(child);
      return false;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      handles_.insert(pidfd);
      children_[pidfd] = child;
      // Started while an interruption ended the others: ended at once.
      if (interruption_ != 0) kill(-pid, SIGKILL);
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
    Child child;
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
    if (child.pid != 0) {
      // An ended child's group ends with it; a child that still runs is
      // left to run, and its group ends when it does.
      siginfo_t info = {};
      int seen = waitid(P_PID, static_cast<id_t>(child.pid), &info,
                        WEXITED | WNOHANG | WNOWAIT);
      if (seen == 0 && info.si_pid == 0) {
        HandToReaper(child);
      } else {
        EndGroup(child);
        waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG);
      }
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
    // A process that had already ended is not ended again. Whether it runs
    // is asked before its group is killed: that kill may end it before the
    // question, and it would then seem to have ended by itself.
    const bool running = RetryPoll(pidfd, 0) == 0;
    // A child of ours leads a group, which is killed whole, whether the
    // child itself still runs or not: it is not reaped before its handle is
    // closed, so its id still names that group.
    if (IsOwnChild(static_cast<pid_t>(pid)))
      kill(-static_cast<pid_t>(pid), SIGKILL);
    if (running &&
        (syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0 ||
         errno == ESRCH)) {
      ended = RetryPoll(pidfd, kKillSettleMs) == 1;
    }
    close(pidfd);
    return ended;
  }

  int Interruption() override { return interruption_; }

  // Ends every child's group, and every one started from now on.
  void Interrupt(int signal) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (interruption_ == 0) interruption_ = signal;
    for (const auto& [handle, child] : children_) kill(-child.pid, SIGKILL);
  }

 private:
  // A child that still runs when its handle is closed is waited for on a
  // thread of its own, so it is reaped whenever it ends.
  // Its group is ended (and its watchdog reaped) before it is reaped.
  static void HandToReaper(const Child& child) {
    try {
      std::thread([child] {
        siginfo_t info = {};
        while (waitid(P_PID, static_cast<id_t>(child.pid), &info,
                      WEXITED | WNOWAIT) < 0 &&
               errno == EINTR) {
        }
        EndGroup(child);
        int status;
        while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    } catch (...) {
      // No thread to be had: the child is reaped when this process ends,
      // and its watchdog ends the group then.
    }
  }

  // The read end of the pipe every watchdog holds, made at the first
  // start; -1 when it cannot be made. Both ends stay open for the whole
  // life of this process, the write end only here: its end is the pipe's.
  int LifeReadEnd() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (life_read_ < 0) {
      int fds[2];
      if (pipe2(fds, O_CLOEXEC) == 0) {
        life_read_ = fds[0];
        life_write_ = fds[1];
      }
    }
    return life_read_;
  }

  bool IsOwnChild(pid_t pid) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [handle, child] : children_)
      if (child.pid == pid) return true;
    return false;
  }

  std::mutex mutex_;
  std::set<int> handles_;          // every descriptor given out and not closed
  std::map<int, Child> children_;  // process handles of children started here
  int life_read_ = -1;
  int life_write_ = -1;
  std::atomic<int> interruption_ = 0;
};

PosixProcessApi& ThePosixProcessApi() {
  static PosixProcessApi api;
  return api;
}

}  // namespace

ProcessApi* PlatformProcessApi() { return &ThePosixProcessApi(); }

void InterruptPlatformProcesses(int signal) {
  ThePosixProcessApi().Interrupt(signal);
}

}  // namespace quelmo
