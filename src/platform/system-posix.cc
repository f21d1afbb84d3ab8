// What a POSIX program learns about itself and its user.
#include <errno.h>
#include <locale.h>
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/platform_parts.h"

namespace quelmo {
namespace {

// The locale that decides LC_TIME, by POSIX's order of the variables.
std::string TimeLocaleName() {
  for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* value = getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "C";
}

// C and POSIX, and their variants for a character set ("C.UTF-8", Debian's
// default, or "C.utf8"), have no regional settings of their own.
bool IsPlainLocale(const std::string& name) {
  return name == "C" || name == "POSIX" || name.starts_with("C.") ||
         name.starts_with("POSIX.");
}

// One write(2) per piece, so a line is not torn by another thread's; a
// stream that is gone (a closed pipe) loses the text.
void WriteAll(int descriptor, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(descriptor, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

class PosixSystemApi : public SystemApi {
 public:
  PosixSystemApi(int argc, char** argv) {
    // A write to a pipe nobody reads any more fails like any other write
    // instead of ending the program. Children start with the default again.
    signal(SIGPIPE, SIG_IGN);
    for (int i = 1; i < argc; ++i) arguments_.list.push_back(argv[i]);
  }

  std::string ProgramPath() override {
    std::string buffer(4096, '\0');
    for (;;) {
      ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
      if (n < 0) return std::string();
      // Only a full path names the program's folder.
      if (n == 0 || buffer[0] != '/') return std::string();
      if (static_cast<size_t>(n) < buffer.size()) {
        buffer.resize(static_cast<size_t>(n));
        return buffer;
      }
      buffer.resize(buffer.size() * 2);
    }
  }

  ProgramArguments Arguments() override { return arguments_; }

  LocalTime Now() override {
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    LocalTime result;
    result.hour = local.tm_hour;
    result.minute = local.tm_min;
    result.second = local.tm_sec;
    char date[128] = "";
    char clock[128] = "";
    std::string name = TimeLocaleName();
    locale_t locale =
        IsPlainLocale(name)
            ? static_cast<locale_t>(0)
            : newlocale(LC_TIME_MASK, name.c_str(), static_cast<locale_t>(0));
    if (locale != static_cast<locale_t>(0)) {
      strftime_l(date, sizeof date, "%x", &local, locale);
      strftime_l(clock, sizeof clock, "%X", &local, locale);
      freelocale(locale);
    } else {
      // No regional settings: one fixed form, date then time with seconds.
      strftime(date, sizeof date, "%Y-%m-%d", &local);
      strftime(clock, sizeof clock, "%H:%M:%S", &local);
    }
    result.date = date;
    result.time = clock;
    return result;
  }

  void ShowMessage(const std::string&, const std::string&) override {}

  void WriteOutput(const std::string& text) override {
    WriteAll(STDOUT_FILENO, text);
  }
  void WriteError(const std::string& text) override {
    WriteAll(STDERR_FILENO, text);
  }
  bool ErrorIsTerminal() override { return isatty(STDERR_FILENO) == 1; }
  std::string ErrorText(uint32_t code) override {
    char buffer[256] = "";
    // The GNU form returns the text, in buffer or a static one.
    return strerror_r(static_cast<int>(code), buffer, sizeof buffer);
  }

  bool EnvironmentValue(const std::string& name, std::string* value) override {
    const char* found = getenv(name.c_str());
    if (found == nullptr) return false;
    *value = found;
    return true;
  }

  int CoreCount() override {
    // The processors the program may be scheduled on (taskset narrows them).
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
    return static_cast<int>(std::thread::hardware_concurrency());
  }

 private:
  ProgramArguments arguments_;
};

}  // namespace

SystemApi* PlatformSystemApi(int argc, char** argv) {
  static PosixSystemApi system(argc, argv);
  return &system;
}

}  // namespace quelmo
