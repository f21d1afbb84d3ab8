// Child processes on Windows, through the wide-character process API so that
// program paths and arguments outside the ANSI code page arrive intact.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/platform_parts.h"
#include "platform/text_codec.h"

namespace quelmo {
namespace {

HANDLE ToHandle(PlatformHandle handle) {
  return reinterpret_cast<HANDLE>(handle);
}

PlatformHandle FromHandle(HANDLE handle) {
  return reinterpret_cast<PlatformHandle>(handle);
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
void PumpMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

class Win32ProcessApi : public ProcessApi {
 public:
  bool MakePipe(PlatformHandle* read_end, PlatformHandle* write_end,
                uint32_t* error) override {
    SECURITY_ATTRIBUTES security = {};
    security.nLength = sizeof security;
    security.lpSecurityDescriptor = nullptr;
    security.bInheritHandle = TRUE;
    HANDLE reading = nullptr;
    HANDLE writing = nullptr;
    if (!::CreatePipe(&reading, &writing, &security, 0)) {
      *error = GetLastError();
      return false;
    }
    *read_end = FromHandle(reading);
    *write_end = FromHandle(writing);
    return true;
  }

  bool StartProcess(const StartRequest& request, StartedProcess* started,
                    uint32_t* error) override {
    // The program is named explicitly: no search path, no guessing where
    // an unquoted name with blanks ends.
    std::wstring program = Utf8ToWide(request.program);
    std::wstring command_line = Utf8ToWide(request.command_line);
    std::vector<wchar_t> writable(command_line.begin(), command_line.end());
    writable.push_back(L'\0');

    // The program never gets an input stream. Its output and error go to
    // the given pipe end, or else to this process's own streams.
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.wShowWindow = static_cast<WORD>(request.show_window);
    startup.hStdInput = nullptr;
    HANDLE own_output = nullptr;
    HANDLE own_error = nullptr;
    if (request.output != kNoHandle) {
      startup.hStdOutput = ToHandle(request.output);
      startup.hStdError = ToHandle(request.output);
    } else {
      own_output = InheritableStdHandle(STD_OUTPUT_HANDLE);
      own_error = InheritableStdHandle(STD_ERROR_HANDLE);
      startup.hStdOutput = own_output;
      startup.hStdError = own_error;
    }

    // Handle inheritance is on so the program gets its streams; its own
    // process and thread handles are not inheritable, so no later child
    // holds them.
    PROCESS_INFORMATION info = {};
    BOOL ok = ::CreateProcessW(program.c_str(), writable.data(), nullptr,
                               nullptr, TRUE, NORMAL_PRIORITY_CLASS, nullptr,
                               nullptr, &startup, &info);
    DWORD last_error = GetLastError();
    if (own_output != nullptr) ::CloseHandle(own_output);
    if (own_error != nullptr) ::CloseHandle(own_error);
    if (!ok) {
      *error = last_error;
      return false;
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
    for (;;) {
      PumpMessages();
      DWORD step = INFINITE;
      if (timeout_ms >= 0) {
        ULONGLONG spent = GetTickCount64() - begin;
        ULONGLONG left = spent >= static_cast<ULONGLONG>(timeout_ms)
                             ? 0
                             : static_cast<ULONGLONG>(timeout_ms) - spent;
        step = left >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(left);
      }
      DWORD woke = MsgWaitForMultipleObjectsEx(1, &handle, step, QS_ALLINPUT,
                                               MWMO_INPUTAVAILABLE);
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
    bool result = false;
    HANDLE token = nullptr;
    TOKEN_PRIVILEGES privileges = {};
    // The NT family: switch the debug privilege on for the moment, so that
    // processes this one could not otherwise open fully can be ended.
    if (static_cast<LONG>(GetVersion()) >= 0) {
      if (!OpenProcessToken(GetCurrentProcess(),
                            TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
        return false;
      }
      if (!LookupPrivilegeValueA("", "SeDebugPrivilege",
                                 &privileges.Privileges[0].Luid)) {
        ::CloseHandle(token);
        return false;
      }
      privileges.PrivilegeCount = 1;
      privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
      if (!AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr,
                                 nullptr)) {
        ::CloseHandle(token);
        return false;
      }
    }
    // The full set of process rights as the older systems define it.
    HANDLE process = ::OpenProcess(0x1F0FFF, FALSE, pid);
    if (process != nullptr) {
      result = TerminateProcess(process, exit_code) != FALSE;
      ::CloseHandle(process);
    }
    if (static_cast<LONG>(GetVersion()) < 0) return result;
    privileges.Privileges[0].Attributes = 0;
    AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    ::CloseHandle(token);
    return result;
  }

  double MonotonicSeconds() override {
    LARGE_INTEGER frequency;
    LARGE_INTEGER now;
    if (QueryPerformanceFrequency(&frequency) &&
        QueryPerformanceCounter(&now) && frequency.QuadPart > 0) {
      // Whole seconds and the rest apart, so no precision is lost to a
      // large counter.
      LONGLONG seconds = now.QuadPart / frequency.QuadPart;
      LONGLONG rest = now.QuadPart % frequency.QuadPart;
      return static_cast<double>(seconds) +
             static_cast<double>(rest) /
                 static_cast<double>(frequency.QuadPart);
    }
    return static_cast<double>(GetTickCount64()) / 1000.0;
  }

  double SecondsSinceMidnight() override {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return now.wHour * 3600.0 + now.wMinute * 60.0 + now.wSecond +
           now.wMilliseconds / 1000.0;
  }
};

}  // namespace

ProcessApi* PlatformProcessApi() {
  static Win32ProcessApi api;
  return &api;
}

}  // namespace quelmo
