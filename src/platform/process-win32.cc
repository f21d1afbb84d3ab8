// Child processes on Windows, through the wide-character process API so that
// program paths and arguments outside the ANSI code page arrive intact.
//
// - a child given a folder to start in gets it as its current folder, by
//   the full path its holder's handle keeps from being renamed;
// - a child inherits its standard streams and nothing else: each start
//   names the handles it hands on (a list of handles to inherit), so no
//   other child (and nothing a child starts) holds a pipe end it was not
//   given, even one that another start on another thread has made
//   inheritable for its own child meanwhile, or that something else in this
//   process made inheritable. Starts on several threads therefore run at
//   once: under Wine a start waits for the child's own start-up, and
//   decoders started together would otherwise begin one after another;
// - no handle made here is inheritable but for a start: the write end a
//   child is given is inheritable while a start that gives it runs; kills
//   take turns for the debug privilege. The turns are slim locks, which
//   open nothing, so that however often two threads meet at one this
//   process holds no handle more for it;
// - a hidden child without a capture pipe writes to the null device, never
//   to this process's own streams, and gets no console window;
// - each child runs in a job object of its own that holds whatever it
//   starts and kills it all when the job's last handle closes: at the
//   child's kill, once its handle is closed after it ended, and when this
//   process ends, however it ends. A child whose handle is closed while it
//   still runs is let go of its job's kill-on-close.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>  // std::lock_guard
#include <string>
#include <vector>

#include "platform/platform_parts.h"
#include "platform/slim_lock.h"
#include "platform/text_codec.h"
#include "platform/windowing-win32.h"

namespace quelmo {
namespace {

HANDLE ToHandle(PlatformHandle handle) {
  return reinterpret_cast<HANDLE>(handle);
}

PlatformHandle FromHandle(HANDLE handle) {
  return reinterpret_cast<PlatformHandle>(handle);
}

// Closes the handle it holds when it goes.
class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle = nullptr) : handle_(handle) {}
  ~OwnedHandle() {
    if (handle_ != nullptr) ::CloseHandle(handle_);
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;

  HANDLE get() const { return handle_; }
  HANDLE* receive() { return &handle_; }  // for a call that opens one

 private:
  HANDLE handle_;
};

// The null device, inheritable, for one start; null when it cannot be had.
HANDLE InheritableNullDevice() {
  SECURITY_ATTRIBUTES security = {};
  security.nLength = sizeof security;
  security.bInheritHandle = TRUE;
  HANDLE handle = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, &security,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

// A job that kills every process in it when its last handle closes; null
// when none can be made.
HANDLE KillOnCloseJob() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                               sizeof limits)) {
    ::CloseHandle(job);
    return nullptr;
  }
  return job;
}

// An inheritable copy of one of this process's standard handles, or null
// when it has none (a program without a console).
HANDLE InheritableStdHandle(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy,
                       0, TRUE, DUPLICATE_SAME_ACCESS))
    return nullptr;
  return copy;
}

// Dispatches every window message waiting for this thread.
void PumpMessages(const WindowingCalls& windowing) {
  MSG message;
  while (windowing.peek_message(&message, nullptr, 0, 0, PM_REMOVE)) {
    windowing.translate_message(&message);
    windowing.dispatch_message(&message);
  }
}

// The handles given pipe ends are made inheritable for, and by how many
// starts under way: a pipe end given to two starts at once stays
// inheritable until both have made their child.
class GivenHandles {
 public:
  void Give(HANDLE handle) {
    std::lock_guard<SlimLock> lock(mutex_);
    if (starts_[handle]++ == 0)
      SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  void TakeBack(HANDLE handle) {
    std::lock_guard<SlimLock> lock(mutex_);
    auto it = starts_.find(handle);
    if (it == starts_.end() || --it->second > 0) return;
    starts_.erase(it);
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
  }

 private:
  SlimLock mutex_;
  std::map<HANDLE, int> starts_;
};

// The streams a program starts with. It never gets an input stream of
// ours. Its output and error go to the given pipe end; a hidden program's
// else to the null device, a shown one's to this process's own streams.
// They are inheritable from Open to Close; the child inherits them alone.
struct ChildStreams {
  HANDLE given = nullptr;  // the pipe end, inheritable for this start
  HANDLE own_output = nullptr;
  HANDLE own_error = nullptr;
  HANDLE null_input = nullptr;
  std::vector<HANDLE> inherited;  // each handle the child inherits, once

  void Open(const StartRequest& request, bool hidden, GivenHandles& handles,
            STARTUPINFOW* startup) {
    if (hidden) {
      // Without a console of its own a program given no input at all may
      // find another; the null device gives it an input with nothing in it.
      null_input = InheritableNullDevice();
      startup->hStdInput = null_input;
    }
    if (request.output != kNoHandle) {
      given = ToHandle(request.output);
      handles.Give(given);
      startup->hStdOutput = given;
      startup->hStdError = given;
    } else if (hidden) {
      startup->hStdOutput = null_input;
      startup->hStdError = null_input;
    } else {
      own_output = InheritableStdHandle(STD_OUTPUT_HANDLE);
      own_error = InheritableStdHandle(STD_ERROR_HANDLE);
      startup->hStdOutput = own_output;
      startup->hStdError = own_error;
    }
    for (HANDLE handle :
         {startup->hStdInput, startup->hStdOutput, startup->hStdError}) {
      // A console's own handles on the older systems (their lowest two bits
      // set) reach a child through the console, never through a list.
      const auto value = reinterpret_cast<uintptr_t>(handle);
      if (handle == nullptr || (value & 3) == 3) continue;
      if (std::find(inherited.begin(), inherited.end(), handle) ==
          inherited.end())
        inherited.push_back(handle);
    }
  }

  // The pipe end no longer inheritable, the copies closed.
  void Close(GivenHandles& handles) {
    if (given != nullptr) handles.TakeBack(given);
    if (own_output != nullptr) ::CloseHandle(own_output);
    if (own_error != nullptr) ::CloseHandle(own_error);
    if (null_input != nullptr) ::CloseHandle(null_input);
  }
};

// The attribute that names the handles a child inherits, for one start;
// holds none (and Get gives null) when it cannot be made.
class InheritedList {
 public:
  explicit InheritedList(std::vector<HANDLE>& handles) {
    if (handles.empty()) return;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list =
        reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (size == 0 || !InitializeProcThreadAttributeList(list, 1, 0, &size))
      return;
    if (!UpdateProcThreadAttribute(
            list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
            handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
      DeleteProcThreadAttributeList(list);
      return;
    }
    list_ = list;
  }
  ~InheritedList() {
    if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
  }
  InheritedList(const InheritedList&) = delete;
  InheritedList& operator=(const InheritedList&) = delete;

  LPPROC_THREAD_ATTRIBUTE_LIST Get() const { return list_; }

 private:
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// A job that kills the process when it closes, with the process in it; null
// without one (none to be had, or this process's own job refuses a nested
// one): the program still runs, as a lone process.
HANDLE JobHolding(HANDLE process) {
  HANDLE job = KillOnCloseJob();
  if (job != nullptr && !AssignProcessToJobObject(job, process)) {
    ::CloseHandle(job);
    job = nullptr;
  }
  return job;
}

// Makes the child, suspended, with its streams; false with the system's
// error code when it cannot be made.
bool CreateChild(const StartRequest& request, GivenHandles& given,
                 PROCESS_INFORMATION* info, uint32_t* error) {
  const std::wstring folder = Utf8ToWide(request.folder.path);
  std::wstring program = Utf8ToWide(request.program);
  std::wstring command_line = Utf8ToWide(request.command_line);
  std::vector<wchar_t> writable(command_line.begin(), command_line.end());
  writable.push_back(L'\0');

  const bool hidden = request.show_window == 0;
  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.StartupInfo.wShowWindow = static_cast<WORD>(request.show_window);
  startup.StartupInfo.hStdInput = nullptr;
  // A child would inherit every inheritable handle of this process, those
  // another thread's start makes inheritable for its own child as well
  // (and a read of that one's pipe would wait for this child too): it is
  // given the list of its own streams, and inherits those alone.
  ChildStreams streams;
  streams.Open(request, hidden, given, &startup.StartupInfo);
  InheritedList inherited(streams.inherited);

  // Handle inheritance is on so the program gets its streams; its own
  // process and thread handles are not inheritable, so no later child
  // holds them. It starts suspended, so that it is in its job before it
  // can start anything of its own; a console program started hidden gets
  // no console at all (its streams are the ones given): a console without
  // a window is a console host started beside it, under Wine a whole
  // program more for every run.
  DWORD flags = NORMAL_PRIORITY_CLASS | CREATE_SUSPENDED;
  if (hidden) flags |= DETACHED_PROCESS;
  BOOL inherit = FALSE;
  if (inherited.Get() != nullptr) {
    flags |= EXTENDED_STARTUPINFO_PRESENT;
    startup.lpAttributeList = inherited.Get();
    inherit = TRUE;
  } else {
    // Without the list nothing is inherited: a child given streams it
    // cannot be handed alone is not started.
    startup.StartupInfo.cb = sizeof startup.StartupInfo;
  }
  BOOL ok = FALSE;
  DWORD last_error = ERROR_NOT_ENOUGH_MEMORY;
  if (inherit || streams.inherited.empty()) {
    ok = ::CreateProcessW(program.c_str(), writable.data(), nullptr, nullptr,
                          inherit, flags, nullptr,
                          folder.empty() ? nullptr : folder.c_str(),
                          &startup.StartupInfo, info);
    last_error = GetLastError();
  }
  streams.Close(given);
  if (!ok) *error = last_error;
  return ok != FALSE;
}

class Win32ProcessApi : public ProcessApi {
 public:
  bool MakePipe(PlatformHandle* read_end, PlatformHandle* write_end,
                uint32_t* error) override {
    // Neither end is inheritable (so a pipe may be made while another
    // thread starts a child); StartProcess makes the write end it hands on
    // inheritable for that start alone.
    HANDLE reading = nullptr;
    HANDLE writing = nullptr;
    if (!::CreatePipe(&reading, &writing, nullptr, 0)) {
      *error = GetLastError();
      return false;
    }
    *read_end = FromHandle(reading);
    *write_end = FromHandle(writing);
    return true;
  }

  bool StartProcess(const StartRequest& request, StartedProcess* started,
                    uint32_t* error) override {
    if (interruption_ != 0) {
      *error = ERROR_OPERATION_ABORTED;
      return false;
    }
    // The program is named explicitly: no search path, no guessing where
    // an unquoted name with blanks ends.
    // A folder to start in is given by its full path, which its holder's
    // handle keeps leading to it.
    if (request.folder.set() && request.folder.path.empty()) {
      *error = ERROR_INVALID_PARAMETER;
      return false;
    }
    PROCESS_INFORMATION info = {};
    if (!CreateChild(request, given_, &info, error)) return false;
    HANDLE job = JobHolding(info.hProcess);
    ResumeThread(info.hThread);
    {
      std::lock_guard<SlimLock> lock(mutex_);
      if (job != nullptr) jobs_[info.hProcess] = Job{job, info.dwProcessId};
      // Started while an interruption ended the others: ended at once.
      if (interruption_ != 0) {
        if (job != nullptr) TerminateJobObject(job, 1);
        TerminateProcess(info.hProcess, 1);
      }
    }
    started->process = FromHandle(info.hProcess);
    started->thread = FromHandle(info.hThread);
    started->pid = info.dwProcessId;
    return true;
  }

  bool ReadPipe(PlatformHandle handle, char* buffer, uint32_t size,
                uint32_t* count) override {
    DWORD read = 0;
    BOOL ok = ::ReadFile(ToHandle(handle), buffer, size, &read, nullptr);
    *count = ok ? read : 0;
    return ok != FALSE;
  }

  bool Close(PlatformHandle handle) override {
    // kNoHandle is also the value of the pseudo-handle of this process.
    if (handle == kNoHandle || handle == 0) return false;
    HANDLE job = nullptr;
    {
      std::lock_guard<SlimLock> lock(mutex_);
      auto it = jobs_.find(ToHandle(handle));
      if (it != jobs_.end()) {
        job = it->second.job;
        jobs_.erase(it);
      }
    }
    if (job != nullptr) {
      // An ended program's job goes with it, and whatever it left running
      // with the job. One that still runs is let go of the kill-on-close.
      if (WaitForSingleObject(ToHandle(handle), 0) != WAIT_OBJECT_0) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                                sizeof limits);
      }
      ::CloseHandle(job);
    }
    return ::CloseHandle(ToHandle(handle)) != FALSE;
  }

  bool ExitCode(PlatformHandle process, uint32_t* code) override {
    DWORD value = 0;
    if (!::GetExitCodeProcess(ToHandle(process), &value)) return false;
    *code = value;
    return true;
  }

  WaitOutcome WaitForProcess(PlatformHandle process,
                             int64_t timeout_ms) override {
    // Waits on the process handle itself, so a program whose own exit code
    // is 259 is seen to end; window messages that arrive meanwhile are
    // dispatched as they come.
    const ULONGLONG begin = GetTickCount64();
    HANDLE handle = ToHandle(process);
    const WindowingCalls& windowing = Windowing();
    for (;;) {
      if (windowing.loaded()) PumpMessages(windowing);
      DWORD step = INFINITE;
      if (timeout_ms >= 0) {
        ULONGLONG spent = GetTickCount64() - begin;
        ULONGLONG left = spent >= static_cast<ULONGLONG>(timeout_ms)
                             ? 0
                             : static_cast<ULONGLONG>(timeout_ms) - spent;
        step = left >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(left);
      }
      // Without the windowing library no message can come.
      DWORD woke = windowing.loaded()
                       ? windowing.wait_for_messages(
                             1, &handle, step, QS_ALLINPUT, MWMO_INPUTAVAILABLE)
                       : WaitForSingleObject(handle, step);
      if (woke == WAIT_OBJECT_0) return WaitOutcome::kEnded;
      if (woke == WAIT_OBJECT_0 + 1) continue;  // messages: pump, wait again
      if (woke == WAIT_TIMEOUT) {
        if (step == INFINITE - 1) continue;  // a long wait goes on in steps
        return WaitOutcome::kTimedOut;
      }
      return WaitOutcome::kFailed;
    }
  }

  bool KillProcessById(uint32_t pid, uint32_t exit_code) override {
    // The privilege is the whole process's: a kill on another thread would
    // switch it off under this one.
    std::lock_guard<SlimLock> privilege(privilege_);
    bool result = false;
    OwnedHandle token;
    TOKEN_PRIVILEGES privileges = {};
    // The NT family: switch the debug privilege on for the moment, so that
    // processes this one could not otherwise open fully can be ended.
    if (static_cast<LONG>(GetVersion()) >= 0) {
      if (!OpenProcessToken(GetCurrentProcess(),
                            TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY,
                            token.receive()) ||
          !LookupPrivilegeValueA("", "SeDebugPrivilege",
                                 &privileges.Privileges[0].Luid)) {
        return false;
      }
      privileges.PrivilegeCount = 1;
      privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
      if (!AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr,
                                 nullptr)) {
        return false;
      }
    }
    {
      // The full set of process rights as the older systems define it.
      OwnedHandle process(::OpenProcess(0x1F0FFF, FALSE, pid));
      if (process.get() != nullptr)
        result = TerminateProcess(process.get(), exit_code) != FALSE;
    }
    // A program started here is ended with everything in its job.
    {
      std::lock_guard<SlimLock> lock(mutex_);
      for (const auto& [handle, job] : jobs_)
        if (job.pid == pid) TerminateJobObject(job.job, exit_code);
    }
    if (static_cast<LONG>(GetVersion()) < 0) return result;
    privileges.Privileges[0].Attributes = 0;
    AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr);
    return result;
  }

  int Interruption() override { return interruption_; }

  // Ends every child's job, and every child started from now on.
  void Interrupt(int signal) {
    std::lock_guard<SlimLock> lock(mutex_);
    if (interruption_ == 0) interruption_ = signal;
    for (const auto& [handle, job] : jobs_) {
      TerminateJobObject(job.job, 1);
      TerminateProcess(handle, 1);
    }
  }

 private:
  struct Job {
    HANDLE job = nullptr;
    uint32_t pid = 0;
  };
  SlimLock mutex_;
  std::map<HANDLE, Job> jobs_;  // by the process handle given out
  std::atomic<int> interruption_ = 0;
  GivenHandles given_;  // the pipe ends inheritable for starts under way
  SlimLock privilege_;  // while a kill holds the debug privilege
};

Win32ProcessApi& TheWin32ProcessApi() {
  static Win32ProcessApi api;
  return api;
}

}  // namespace

ProcessApi* PlatformProcessApi() { return &TheWin32ProcessApi(); }

void InterruptPlatformProcesses(int signal) {
  TheWin32ProcessApi().Interrupt(signal);
}

}  // namespace quelmo
