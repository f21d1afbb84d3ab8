// quelmo_child: a small program the child-process tests and benchmarks run.
// It carries out its arguments in order, one action each:
//   out=TEXT      writes TEXT to standard output (unbuffered)
//   err=TEXT      writes TEXT to standard error
//   fill=N        writes N bytes of a fixed pattern to standard output
//   sleep=MS      sleeps MS milliseconds
//   exit=CODE     ends at once with exit code CODE
//   args          writes each of its arguments, program name first, as the
//                 hexadecimal digits of its UTF-8 bytes, one line each, and
//                 ends (the arguments after it are only written)
//   stdin         writes "stdin:" and what its standard input is
//   console       writes "console:yes" when it has a console (Windows),
//                 "console:no" if not, "console:n/a" on POSIX
//   fds           writes "fds:" and the descriptors it holds (Linux)
//   holds=H       writes "holds:yes" when the handle (Windows) or descriptor
//                 (POSIX) of that number is open in it, "holds:no" if not
//   pid=PATH      writes its process id to the file PATH
//   await=PATH    waits until the file PATH holds something
//   log=PATH      appends one line "ran" to the file PATH
//   to=PATH       from here on, out, args, stdin and fds append to PATH
//   start=K       starts a copy of itself with the next K arguments, as
//                 spawn does, and goes on with the arguments after those
//   spawn ...     starts a copy of itself with the remaining arguments,
//                 which inherits its standard streams, and goes on at once
//                 without waiting for it (the remaining arguments are not
//                 carried out here)
// With no action it ends at once with exit code 0.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <time.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

std::string sink_path;  // empty: the standard streams

#ifdef _WIN32
std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(),
                              static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                      wide.data(), n);
  return wide;
}

std::string Utf8(const wchar_t* wide) {
  int n =
      WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(n > 0 ? n : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), n, nullptr, nullptr);
  text.resize(text.size() - 1);
  return text;
}

void WriteAll(HANDLE handle, const char* data, size_t size) {
  while (size > 0) {
    DWORD written = 0;
    DWORD step = size > 65536 ? 65536 : static_cast<DWORD>(size);
    if (!WriteFile(handle, data, step, &written, nullptr) || written == 0)
      return;
    data += written;
    size -= written;
  }
}

void AppendToFile(const std::string& path, const std::string& text) {
  HANDLE file = CreateFileW(Wide(path).c_str(), FILE_APPEND_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  WriteAll(file, text.data(), text.size());
  CloseHandle(file);
}

void WriteStream(int stream, const std::string& text) {
  WriteAll(GetStdHandle(stream == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE),
           text.data(), text.size());
}

void SleepMs(long ms) { Sleep(static_cast<DWORD>(ms)); }

unsigned long OwnPid() { return GetCurrentProcessId(); }

std::string DescribeStdin() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return "none";
  char c;
  DWORD n = 0;
  if (!ReadFile(input, &c, 1, &n, nullptr) || n == 0) return "empty";
  return "data";
}

std::string DescribeFds() { return "n/a"; }

std::string DescribeConsole() { return GetConsoleCP() != 0 ? "yes" : "no"; }

bool Holds(unsigned long long value) {
  DWORD flags = 0;
  return GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) != 0;
}

void Spawn(const std::vector<std::string>& arguments) {
  wchar_t self[32768];
  DWORD n = GetModuleFileNameW(nullptr, self, 32768);
  if (n == 0 || n >= 32768) return;
  std::wstring line = L"\"" + std::wstring(self) + L"\"";
  for (const std::string& argument : arguments)
    line += L" \"" + Wide(argument) + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info = {};
  if (CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                     nullptr, &startup, &info)) {
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
}
#else
void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void AppendToFile(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  WriteAll(fd, text.data(), text.size());
  close(fd);
}

void WriteStream(int stream, const std::string& text) {
  WriteAll(stream == 2 ? 2 : 1, text.data(), text.size());
}

void SleepMs(long ms) {
  struct timespec pause = {ms / 1000, (ms % 1000) * 1000000};
  while (nanosleep(&pause, &pause) != 0) {
  }
}

unsigned long OwnPid() { return static_cast<unsigned long>(getpid()); }

std::string DescribeStdin() {
  char target[4096];
  ssize_t n = readlink("/proc/self/fd/0", target, sizeof target - 1);
  if (n < 0) return "none";
  return std::string(target, static_cast<size_t>(n));
}

std::string DescribeConsole() { return "n/a"; }

std::string DescribeFds() {
  std::string list;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return "?";
  int own = dirfd(dir);
  std::vector<int> fds;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    int fd = atoi(entry->d_name);
    if (fd != own) fds.push_back(fd);
  }
  closedir(dir);
  std::sort(fds.begin(), fds.end());
  for (int fd : fds) list += (list.empty() ? "" : ",") + std::to_string(fd);
  return list;
}

bool Holds(unsigned long long value) {
  return fcntl(static_cast<int>(value), F_GETFD) != -1;
}

void Spawn(const std::vector<std::string>& arguments) {
  std::vector<std::string> copy = {"quelmo_child"};
  copy.insert(copy.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : copy) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid;
  // The grandchild is not waited for; as an orphan it is reaped by init.
  posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ);
}
#endif

void Emit(int stream, const std::string& text) {
  if (sink_path.empty()) {
    WriteStream(stream, text);
  } else {
    AppendToFile(sink_path, text);
  }
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

int Run(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& action = args[i];
    size_t equals = action.find('=');
    std::string name = action.substr(0, equals);
    std::string value =
        equals == std::string::npos ? std::string() : action.substr(equals + 1);
    if (name == "out") {
      Emit(1, value);
    } else if (name == "err") {
      Emit(2, value);
    } else if (name == "fill") {
      static const char kPattern[] =
          "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_";
      std::string block;
      for (int k = 0; k < 1024; ++k) block += kPattern;  // 64 KiB
      unsigned long long left = std::strtoull(value.c_str(), nullptr, 10);
      while (left > 0) {
        size_t step =
            left < block.size() ? static_cast<size_t>(left) : block.size();
        WriteStream(1, block.substr(0, step));
        left -= step;
      }
    } else if (name == "sleep") {
      SleepMs(std::strtol(value.c_str(), nullptr, 10));
    } else if (name == "exit") {
      std::exit(static_cast<int>(std::strtol(value.c_str(), nullptr, 10)));
    } else if (name == "args") {
      std::string lines;
      for (const std::string& argument : args) lines += Hex(argument) + "\n";
      Emit(1, lines);
      return 0;
    } else if (name == "stdin") {
      Emit(1, "stdin:" + DescribeStdin() + "\n");
    } else if (name == "console") {
      Emit(1, "console:" + DescribeConsole() + "\n");
    } else if (name == "fds") {
      Emit(1, "fds:" + DescribeFds() + "\n");
    } else if (name == "holds") {
      Emit(1, std::string("holds:") +
                  (Holds(std::strtoull(value.c_str(), nullptr, 10)) ? "yes"
                                                                    : "no") +
                  "\n");
    } else if (name == "pid") {
      AppendToFile(value, std::to_string(OwnPid()));
    } else if (name == "await") {
      for (;;) {
        std::ifstream in(value);
        if (in.peek() != std::ifstream::traits_type::eof()) break;
        SleepMs(10);
      }
    } else if (name == "log") {
      AppendToFile(value, "ran\n");
    } else if (name == "to") {
      sink_path = value;
    } else if (name == "start") {
      size_t k = std::min<size_t>(std::strtoul(value.c_str(), nullptr, 10),
                                  args.size() - i - 1);
      Spawn(std::vector<std::string>(
          args.begin() + static_cast<long>(i) + 1,
          args.begin() + static_cast<long>(i + 1 + k)));
      i += k;
    } else if (name == "spawn") {
      Spawn(std::vector<std::string>(args.begin() + static_cast<long>(i) + 1,
                                     args.end()));
      return 0;
    } else {
      Emit(2, "quelmo_child: unknown action " + action + "\n");
      return 100;
    }
  }
  return 0;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(Utf8(argv[i]));
  return Run(args);
}
#else
int main(int argc, char** argv) {
  return Run(std::vector<std::string>(argv, argv + argc));
}
#endif
