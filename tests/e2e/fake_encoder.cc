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
//                    (write a whole picture, then end with status 1),
//                    "hang-with-child" (start a copy of itself that leaves
//                    its process id in fake_grandchild_pid.txt and sleeps
//                    for two minutes, then hang), "loud" (write 1 MiB
//                    to standard error, then the picture), "gate" (wait,
//                    at most two minutes, until a file fake_go.txt is in
//                    its folder, then write the picture) or "slow <ms>"
//                    (wait that many milliseconds, then write the picture;
//                    "slow <ms> <text> <other ms>": the other wait for a
//                    movie whose path holds that text; "slow-first <ms>
//                    <other ms>": the first sheet run waits ms, every later
//                    one the other; either appends each wait it finished
//                    to fake_slept.txt)
//   fake_listing.txt printed to standard output by a packet listing (a call
//                    with "framecrc"), when it is there
// and appends its arguments, one per line, then a line "--", to
// fake_calls.txt. A call with "-vf" is a sheet run; its last argument is the
// picture to write (a relative name from the folder it was started in), and
// it leaves its process id in fake_pid.txt and that folder in fake_cwd.txt.
#include <chrono>
#include <cstdio>
#include <cstring>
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
#include <spawn.h>
#include <unistd.h>
extern char** environ;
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

fs::path OwnFile() {
  wchar_t buffer[32768];
  DWORD n = GetModuleFileNameW(nullptr, buffer, 32768);
  return fs::path(std::wstring(buffer, n));
}

unsigned long OwnPid() { return GetCurrentProcessId(); }

// Starts a copy of this program with one argument, not waited for.
void StartCopy(const char* argument) {
  std::wstring self = OwnFile().wstring();
  std::wstring line = L"\"" + self + L"\" " +
                      std::wstring(argument, argument + strlen(argument));
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  if (CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, FALSE, 0,
                     nullptr, nullptr, &startup, &info)) {
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
}
#else
std::vector<std::string> Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

fs::path OwnFile() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  return fs::path(std::string(buffer, n > 0 ? n : 0));
}

unsigned long OwnPid() { return static_cast<unsigned long>(getpid()); }

void StartCopy(const char* argument) {
  std::string self = OwnFile().string();
  char* argv[] = {self.data(), const_cast<char*>(argument), nullptr};
  pid_t pid;
  posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ);
}
#endif

fs::path OwnFolder() { return OwnFile().parent_path(); }

std::string ReadOr(const fs::path& file, const std::string& otherwise) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return otherwise;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each call's arguments, one a line, ended by "--".
void RecordCall(const fs::path& folder,
                const std::vector<std::string>& arguments) {
  std::ofstream calls(folder / "fake_calls.txt",
                      std::ios::binary | std::ios::app);
  for (const std::string& argument : arguments) calls << argument << "\n";
  calls << "--\n";
}

// What a sheet run does, as fake_sheet.txt says (write when there is none).
std::string SheetMode(const fs::path& folder) {
  std::string mode = ReadOr(folder / "fake_sheet.txt", "write");
  while (!mode.empty() && (mode.back() == '\n' || mode.back() == '\r'))
    mode.pop_back();
  return mode;
}

// The modes that wait (or make noise) before the picture is written, as
// write; any other mode as it is.
std::string WaitAsTheModeSays(const fs::path& folder,
                              const std::vector<std::string>& arguments,
                              std::string mode) {
  std::error_code error;
  if (mode == "gate") {
    for (int i = 0; i < 12000 && !fs::exists(folder / "fake_go.txt"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    mode = "write";
  }
  if (mode.starts_with("slow-first ")) {
    std::istringstream words(mode.substr(11));
    int ms = 0, other_ms = 0;
    words >> ms >> other_ms;
    // Made by the first run alone.
    const bool first = fs::create_directory(folder / "fake_first", error);
    std::this_thread::sleep_for(
        std::chrono::milliseconds(first ? ms : other_ms));
    std::ofstream(folder / "fake_slept.txt", std::ios::binary | std::ios::app)
        << (first ? ms : other_ms) << "\n";
    mode = "write";
  }
  if (mode.starts_with("slow ")) {
    std::istringstream words(mode.substr(5));
    int ms = 0, other_ms = 0;
    std::string text;
    words >> ms >> text >> other_ms;
    for (size_t i = 0; !text.empty() && i + 1 < arguments.size(); ++i)
      if (arguments[i] == "-i" &&
          arguments[i + 1].find(text) != std::string::npos)
        ms = other_ms;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    std::ofstream(folder / "fake_slept.txt", std::ios::binary | std::ios::app)
        << ms << "\n";
    mode = "write";
  }
  if (mode == "loud") {
    std::string noise(1 << 20, 'n');
    fwrite(noise.data(), 1, noise.size(), stderr);
    fflush(stderr);
    mode = "write";
  }
  return mode;
}

// Writes the picture at the last argument as the mode says; the status.
int WritePicture(const std::string& mode, const std::string& last) {
  std::error_code error;
  // Like FFmpeg without -y, a picture that is there already is not
  // overwritten: the run fails.
  if (mode != "none" && fs::exists(fs::symlink_status(FromUtf8(last), error)))
    return 1;
  if (mode == "write" || mode == "failed") {
    std::ofstream picture(FromUtf8(last), std::ios::binary);
    picture << "\xFF\xD8 fake sheet \xFF\xD9";
  } else if (mode == "partial") {
    std::ofstream(FromUtf8(last), std::ios::binary) << "\xFF\xD8\xFF";
    return 1;
  } else if (mode == "empty") {
    std::ofstream picture(FromUtf8(last), std::ios::binary);
  }
  return mode == "failed" ? 1 : 0;
}

// A packet listing's call, answered from fake_listing.txt when that is
// there: true when it was.
bool PrintedListing(const fs::path& folder,
                    const std::vector<std::string>& arguments) {
  const std::string listing = ReadOr(folder / "fake_listing.txt", "");
  if (listing.empty()) return false;
  for (const std::string& argument : arguments)
    if (argument == "framecrc") {
      fwrite(listing.data(), 1, listing.size(), stdout);
      return true;
    }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments = Arguments(argc, argv);
  fs::path folder = OwnFolder();
  if (arguments.size() == 1 && arguments[0] == "--grandchild") {
    std::ofstream(folder / "fake_grandchild_pid.txt", std::ios::binary)
        << OwnPid();
    std::this_thread::sleep_for(std::chrono::minutes(2));
    return 0;
  }
  RecordCall(folder, arguments);

  bool sheet_run = false;
  for (const std::string& argument : arguments)
    if (argument == "-vf") sheet_run = true;

  if (!sheet_run && PrintedListing(folder, arguments)) return 0;
  if (!sheet_run) {
    std::string report =
        ReadOr(folder / "fake_report.txt",
               "Input #0, matroska,webm, from 'movie':\n"
               "  Duration: 00:12:30.00, start: 0.000000, bitrate: 10 kb/s\n"
               "At least one output file must be specified\n");
    fwrite(report.data(), 1, report.size(), stderr);
    return 1;
  }

  std::error_code error;
  std::string mode = SheetMode(folder);
  if (mode == "hang-with-child") {
    StartCopy("--grandchild");
    while (!fs::exists(folder / "fake_grandchild_pid.txt"))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    mode = "hang";
  }
  std::ofstream(folder / "fake_pid.txt", std::ios::binary) << OwnPid();
  {
    const std::u8string here = fs::current_path(error).u8string();
    std::ofstream(folder / "fake_cwd.txt", std::ios::binary)
        << std::string(here.begin(), here.end());
  }
  if (mode == "hang") {
    std::this_thread::sleep_for(std::chrono::minutes(2));
    return 0;
  }
  if (arguments.empty()) return 1;
  mode = WaitAsTheModeSays(folder, arguments, mode);
  return WritePicture(mode, arguments.back());
}
