// A stand-in for the encoder, for what a real one cannot be made to do: a
// report of our choosing, a sheet never written, a run that never ends.
//
// It reads its orders from files in its own folder:
//   fake_report.txt  printed to standard error when probed (default: a
//                    report of a 12 minute 30 second movie)
//   fake_sheet.txt   "write" (default), "none" (write nothing), "hang"
//                    (write nothing and sleep for two minutes), "partial"
//                    (write 3 bytes of the picture, then end with status 1),
//                    "empty" (write an empty picture, status 0), "failed"
//                    (write a whole picture, then end with status 1)
// and appends its arguments, one per line, then a line "--", to
// fake_calls.txt. A call with "-vf" is a sheet run; its last argument is the
// picture to write, and it leaves its process id in fake_pid.txt.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

fs::path FromUtf8(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

#ifdef _WIN32
std::string ToUtf8(const wchar_t* wide) {
  int n =
      WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string text(n > 0 ? n - 1 : 0, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), n, nullptr, nullptr);
  return text;
}

std::vector<std::string> Arguments(int, char**) {
  int count = 0;
  wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(ToUtf8(list[i]));
  LocalFree(list);
  return arguments;
}

fs::path OwnFolder() {
  wchar_t buffer[32768];
  DWORD n = GetModuleFileNameW(nullptr, buffer, 32768);
  return fs::path(std::wstring(buffer, n)).parent_path();
}
#else
std::vector<std::string> Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

fs::path OwnFolder() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  return fs::path(std::string(buffer, n > 0 ? n : 0)).parent_path();
}
#endif

std::string ReadOr(const fs::path& file, const std::string& otherwise) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return otherwise;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments = Arguments(argc, argv);
  fs::path folder = OwnFolder();
  {
    std::ofstream calls(folder / "fake_calls.txt",
                        std::ios::binary | std::ios::app);
    for (const std::string& argument : arguments) calls << argument << "\n";
    calls << "--\n";
  }

  bool sheet_run = false;
  for (const std::string& argument : arguments)
    if (argument == "-vf") sheet_run = true;

  if (!sheet_run) {
    std::string report =
        ReadOr(folder / "fake_report.txt",
               "Input #0, matroska,webm, from 'movie':\n"
               "  Duration: 00:12:30.00, start: 0.000000, bitrate: 10 kb/s\n"
               "At least one output file must be specified\n");
    fwrite(report.data(), 1, report.size(), stderr);
    return 1;
  }

  {
#ifdef _WIN32
    unsigned long pid = GetCurrentProcessId();
#else
    unsigned long pid = static_cast<unsigned long>(getpid());
#endif
    std::ofstream(folder / "fake_pid.txt", std::ios::binary) << pid;
  }
  std::string mode = ReadOr(folder / "fake_sheet.txt", "write");
  while (!mode.empty() && (mode.back() == '\n' || mode.back() == '\r'))
    mode.pop_back();
  if (mode == "hang") {
    std::this_thread::sleep_for(std::chrono::minutes(2));
    return 0;
  }
  if (arguments.empty()) return 1;
  // Like FFmpeg without -y, a picture that is there already is not
  // overwritten: the run fails.
  std::error_code error;
  if (mode != "none" &&
      fs::exists(fs::symlink_status(FromUtf8(arguments.back()), error)))
    return 1;
  if (mode == "write" || mode == "failed") {
    std::ofstream picture(FromUtf8(arguments.back()), std::ios::binary);
    picture << "\xFF\xD8 fake sheet \xFF\xD9";
  } else if (mode == "partial") {
    std::ofstream(FromUtf8(arguments.back()), std::ios::binary)
        << "\xFF\xD8\xFF";
    return 1;
  } else if (mode == "empty") {
    std::ofstream picture(FromUtf8(arguments.back()), std::ios::binary);
  }
  return mode == "failed" ? 1 : 0;
}
