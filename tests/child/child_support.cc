/*
 * Starts a helper program for tests and looks at what its runs leave in the operating system. The
 * upper part builds the helper's path and command line, decodes the hexadecimal lines it prints
 * and polls for conditions. The lower part is written twice, for Windows and for POSIX, with the
 * same functions: the Windows half asks the Win32 API, the POSIX half mostly reads /proc. Tests
 * that compare handle counts need WarmUpChildren to run before the first count, since the first
 * child, kill or thread may open handles that stay open.
 */
#include "child_support.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/command_line.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quelmo {

// Failures are passed over: a step whose pipe or child can't be made is skipped and the next one
// still runs. Each started child has its process handle closed here, and its thread handle too
// where there is one, so the warm-up itself adds nothing to a later count.
void WarmUpChildren(ProcessApi& processes) {
  uint32_t error = 0;
  PlatformHandle read_end = kNoHandle;
  PlatformHandle write_end = kNoHandle;
  if (processes.MakePipe(&read_end, &write_end, &error)) {
    StartRequest request;
    request.program = ChildProgram();
    request.command_line = ChildCommand({"out=warm"});
    request.output = write_end;
    StartedProcess started;
    bool ok = processes.StartProcess(request, &started, &error);
    // Must come before the read loop. While this process holds a write end of its own, the pipe
    // never reaches its end, and the loop would wait on after the child has gone.
    processes.Close(write_end);
    if (ok) {
      char buffer[256];
      uint32_t count = 0;
      while (processes.ReadPipe(read_end, buffer, sizeof buffer, &count)) {
      }
      processes.WaitForProcess(started.process, 20000);
      processes.Close(started.process);
      if (started.thread != kNoHandle) processes.Close(started.thread);
    }
    processes.Close(read_end);
  }
  StartRequest request;
  request.program = ChildProgram();
  request.command_line = ChildCommand({});
  StartedProcess started;
  if (processes.StartProcess(request, &started, &error)) {
    processes.WaitForProcess(started.process, 20000);
    processes.Close(started.process);
    if (started.thread != kNoHandle) processes.Close(started.thread);
  }
  // A kill, which may open what it needs the first time.
  request.command_line = ChildCommand({"sleep=20000"});
  // The child would sleep for 20 seconds, so a prompt return from the wait below comes from the
  // kill. Both fields of request but the command line are kept from the run before.
  if (processes.StartProcess(request, &started, &error)) {
    processes.KillProcessById(started.pid, 0);
    processes.WaitForProcess(started.process, 20000);
    processes.Close(started.process);
    if (started.thread != kNoHandle) processes.Close(started.thread);
  }
  // A thread that waits with a limit and is woken, as a captured run's
  // watcher is: the threads library opens what it keeps for that once.
  std::mutex mutex;
  std::condition_variable woken;
  bool done = false;
  // The flag is set under the mutex and tested by the wait itself, so a notification sent before
  // the watcher starts waiting isn't lost: it finds done true and returns at once. The lambda
  // holds references to locals, which is why the join has to come before they go out of scope.
  std::thread watcher([&] {
    std::unique_lock<std::mutex> lock(mutex);
    woken.wait_for(lock, std::chrono::seconds(5), [&] { return done; });
  });
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  woken.notify_one();
  watcher.join();
#ifdef _WIN32
  // GoogleTest hands each message it prints (a skip's too) to
  // OutputDebugString, which under Wine opens a mutex the first time and
  // keeps it.
  OutputDebugStringA("warm-up\n");
#endif
  // What the system opens on its own after the first children's end (Wine
  // does some of it on threads of its own) is open by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

std::string ChildProgram() {
  std::string path = QUELMO_CHILD_PATH;
#ifdef _WIN32
  // A tree built on Linux and run under Wine names its files by their Unix
  // paths, which Wine shows as drive Z:.
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  // Runs after the drive is put in front, so "/b/child" becomes "Z:/b/child" and then
  // "Z:\b\child".
  for (char& c : path)
    if (c == '/') c = '\\';
#endif
  return path;
}

std::string CommandLineOf(const std::vector<std::string>& parts) {
  std::string line;
  for (const std::string& part : parts) {
    if (!line.empty()) line += ' ';
    line += QuoteArgument(part);
  }
  return line;
}

std::string ChildCommandAt(const std::string& program,
                           const std::vector<std::string>& actions) {
  // The program goes first because a process expects its own name as argument 0; the helper takes
  // its actions from argument 1 on.
  std::vector<std::string> parts = {program};
  parts.insert(parts.end(), actions.begin(), actions.end());
  return CommandLineOf(parts);
}

std::string ChildCommand(const std::vector<std::string>& actions) {
  return ChildCommandAt(ChildProgram(), actions);
}

// Each line is one argument, two digits a byte: "6f7574" gives "out". An empty line is kept as an
// empty argument, so positions still match. A pair that doesn't start with a hexadecimal digit
// makes std::stoi throw.
std::vector<std::string> DecodeArguments(const std::string& hex_lines) {
  std::vector<std::string> arguments;
  std::istringstream lines(hex_lines);
  std::string line;
  while (std::getline(lines, line)) {
    // getline takes off only the line feed, so a carriage return before it would otherwise be left
    // among the digits.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string bytes;
    for (size_t i = 0; i + 1 < line.size(); i += 2)
      bytes += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
    arguments.push_back(bytes);
  }
  return arguments;
}

// The condition is tested before the deadline, so it runs at least once even with ms at 0, and
// once more after the last sleep. The steady clock keeps the limit free of changes to the system
// time.
bool WaitUntil(const std::function<bool()>& condition, int ms) {
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The condition stores the number as a side effect, and 0 stands for "nothing readable yet",
// whether the file is absent or empty. With ms at 0 this is a single look without a sleep, which
// ClockFromPidFile relies on.
uint32_t ReadPidFile(const std::string& path, int ms) {
  uint32_t pid = 0;
  WaitUntil(
      [&] {
        std::ifstream in(path);
        unsigned long value = 0;
        if (in >> value) pid = static_cast<uint32_t>(value);
        return pid != 0;
      },
      ms);
  return pid;
}

#ifdef _WIN32

bool RunsUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr &&
         GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

long OpenHandleCount() {
  DWORD count = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0)
    return static_cast<long>(count);
  // Wine answers 0 whatever is open: count the handle values that name
  // something instead. They are multiples of 4, the lowest free one given
  // out first, so a test process's handles all lie low.
  long found = 0;
  for (ULONG_PTR value = 4; value < 4096; value += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++found;
  }
  return found;
}

std::vector<std::string> OpenHandles() {
  // The kind through NtQueryObject's type information, where ntdll has it.
  struct TypeName {
    // The length counts bytes, not characters, hence the halving in the loop below: a length of 8
    // is the four characters of "File".
    USHORT length;
    USHORT maximum;
    wchar_t* text;
  };
  using QueryObject = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
  auto query = reinterpret_cast<QueryObject>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
  std::vector<std::string> found;
  for (ULONG_PTR value = 4; value < 4096; value += 4) {
    HANDLE handle = reinterpret_cast<HANDLE>(value);
    DWORD flags = 0;
    if (!GetHandleInformation(handle, &flags)) continue;
    std::string kind = "?";
    alignas(8) unsigned char info[1024];
    // A negative status means failure; the kind then stays "?" and the handle is still listed.
    if (query != nullptr && query(handle, 2, info, sizeof info, nullptr) >= 0) {
      const TypeName* name = reinterpret_cast<const TypeName*>(info);
      kind.clear();
      for (USHORT i = 0; i < name->length / 2; ++i)
        kind += static_cast<char>(name->text[i]);
    }
    std::ostringstream line;
    line << "0x" << std::hex << value << " " << kind;
    found.push_back(line.str());
  }
  return found;
}

bool HasUnreapedChild() { return false; }

bool ProcessRuns(uint32_t pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return false;
  // A process handle becomes signalled when the process ends, so a wait of zero that times out
  // means it is still running.
  bool runs = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return runs;
}

bool ProcessExists(uint32_t pid) {
  // Opening works for as long as the process object lives, so an ended process still counts while
  // somebody holds a handle to it.
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return false;
  CloseHandle(process);
  return true;
}

StdinWithData::StdinWithData() {
  // The TRUE makes the pipe's handles inheritable; without it a child couldn't receive the read
  // end as its input.
  SECURITY_ATTRIBUTES security = {sizeof security, nullptr, TRUE};
  HANDLE reading = nullptr;
  HANDLE writing = nullptr;
  if (!CreatePipe(&reading, &writing, &security, 0)) return;
  DWORD written = 0;
  WriteFile(writing, "x", 1, &written, nullptr);
  saved_ = reinterpret_cast<intptr_t>(GetStdHandle(STD_INPUT_HANDLE));
  SetStdHandle(STD_INPUT_HANDLE, reading);
  // Set last, so that after a failed CreatePipe it is still -1 and the destructor leaves standard
  // input alone.
  write_end_ = reinterpret_cast<intptr_t>(writing);
}

StdinWithData::~StdinWithData() {
  if (write_end_ == -1) return;
  // The read end isn't stored but fetched back from the standard input slot, so nothing else may
  // replace that handle while the object lives.
  HANDLE reading = GetStdHandle(STD_INPUT_HANDLE);
  SetStdHandle(STD_INPUT_HANDLE, reinterpret_cast<HANDLE>(saved_));
  CloseHandle(reading);
  CloseHandle(reinterpret_cast<HANDLE>(write_end_));
}

void EndProcess(uint32_t pid) {
  if (pid == 0) return;
  HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return;
  TerminateProcess(process, 1);
  // TerminateProcess returns before the process is gone, so this waits for the end, at most 5
  // seconds.
  WaitForSingleObject(process, 5000);
  CloseHandle(process);
}

bool DebugPrivilegeOn() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  LUID luid;
  bool on = false;
  DWORD size = 0;
  // The first call has no buffer and only reports the size needed; the second one, below, fills a
  // buffer of that size.
  GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
  std::vector<char> buffer(size);
  if (LookupPrivilegeValueW(nullptr, L"SeDebugPrivilege", &luid) &&
      GetTokenInformation(token, TokenPrivileges, buffer.data(), size, &size)) {
    auto* privileges = reinterpret_cast<TOKEN_PRIVILEGES*>(buffer.data());
    for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
      const LUID_AND_ATTRIBUTES& entry = privileges->Privileges[i];
      if (entry.Luid.LowPart == luid.LowPart &&
          entry.Luid.HighPart == luid.HighPart)
        on = (entry.Attributes & SE_PRIVILEGE_ENABLED) != 0;
    }
  }
  CloseHandle(token);
  return on;
}

bool SwitchDebugPrivilegeOn() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token))
    return false;
  TOKEN_PRIVILEGES privileges = {};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  // AdjustTokenPrivileges also reports success when the token lacks the privilege, and only the
  // last error tells the difference. It has to be read straight after that call, before
  // CloseHandle can change it.
  bool ok =
      LookupPrivilegeValueW(nullptr, L"SeDebugPrivilege",
                            &privileges.Privileges[0].Luid) &&
      AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) &&
      GetLastError() == ERROR_SUCCESS;
  CloseHandle(token);
  return ok;
}

StrayDescriptor::StrayDescriptor() {}
StrayDescriptor::~StrayDescriptor() {}

#else

bool RunsUnderWine() { return false; }

long OpenHandleCount() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  long count = 0;
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  closedir(dir);
  return count - 1;  // the listing's own descriptor
}

std::vector<std::string> OpenHandles() {
  std::vector<std::string> found;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return found;
  // The listing opens a descriptor of its own, which is left out here just as OpenHandleCount
  // subtracts it.
  const int own = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
    char target[512] = {};
    std::string link = std::string("/proc/self/fd/") + entry->d_name;
    ssize_t size = readlink(link.c_str(), target, sizeof target - 1);
    found.push_back(std::string(entry->d_name) + " " +
                    (size > 0 ? std::string(target, size) : "?"));
  }
  closedir(dir);
  return found;
}

// WNOWAIT leaves the ended child waitable, so looking doesn't reap it. With WNOHANG the call also
// returns 0 when children exist but none has ended; si_pid is then 0, which tells the two cases
// apart.
bool HasUnreapedChild() {
  siginfo_t info = {};
  return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid != 0;
}

namespace {
// Gives the state letter, or 0 when there is no such process or the line is too short. For "12 (a)
// b) S 1" the last bracket closes the name, and two places on stands 'S'.
char ProcessState(uint32_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return 0;
  size_t close = text.rfind(')');  // the name may hold blanks and brackets
  if (close == std::string::npos || close + 2 >= text.size()) return 0;
  return text[close + 2];
}
}  // namespace

bool ProcessRuns(uint32_t pid) {
  char state = ProcessState(pid);
  return state != 0 && state != 'Z' && state != 'X';
}

// The /proc folder stays until the process is reaped, so a zombie exists here although ProcessRuns
// gives false for it.
bool ProcessExists(uint32_t pid) {
  struct stat info;
  return stat(("/proc/" + std::to_string(pid)).c_str(), &info) == 0;
}

StdinWithData::StdinWithData() {
  int fds[2];
  if (pipe(fds) != 0) return;
  if (write(fds[1], "x", 1) != 1) {
    close(fds[0]);
    close(fds[1]);
    return;
  }
  // Keeps the old input under another number, because dup2 closes whatever 0 named before.
  saved_ = dup(0);
  dup2(fds[0], 0);
  close(fds[0]);
  write_end_ = fds[1];
}

StdinWithData::~StdinWithData() {
  if (write_end_ == -1) return;
  if (saved_ >= 0) {
    dup2(static_cast<int>(saved_), 0);
    close(static_cast<int>(saved_));
  } else {
    close(0);
  }
  close(static_cast<int>(write_end_));
}

void EndProcess(uint32_t pid) {
  if (pid == 0) return;  // kill(0) would reach the whole process group
  kill(static_cast<pid_t>(pid), SIGKILL);
  // SIGKILL takes effect some time after kill returns. A zombie ends this wait, so a child of this
  // process is left for its parent code to reap.
  WaitUntil([pid] { return !ProcessRuns(pid); }, 5000);
}

bool DebugPrivilegeOn() { return false; }
bool SwitchDebugPrivilegeOn() { return false; }

// A failed open leaves a negative number, which the destructor doesn't close.
StrayDescriptor::StrayDescriptor() : number_(open("/dev/null", O_RDONLY)) {}

StrayDescriptor::~StrayDescriptor() {
  if (number_ >= 0) close(number_);
}

#endif

}  // namespace quelmo
