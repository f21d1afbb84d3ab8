// What a Windows program learns about itself and its user.
#include <windows.h>

#include <algorithm>
#include <bit>
#include <string>
#include <thread>

#include "platform/platform_parts.h"
#include "platform/text_codec.h"
#include "platform/windowing-win32.h"

namespace quelmo {
namespace {

// The raw command line after the program's own name and the blanks that
// separate the two. The name ends at the next double quote when it starts
// with one, otherwise at the first blank or tab, as Windows reads it.
std::wstring TextAfterProgramName(const wchar_t* line) {
  const wchar_t* p = line;
  if (*p == L'"') {
    ++p;
    while (*p != L'\0' && *p != L'"') ++p;
    if (*p == L'"') ++p;
  } else {
    while (*p != L'\0' && *p != L' ' && *p != L'\t') ++p;
  }
  while (*p == L' ' || *p == L'\t') ++p;
  return p;
}

// Writes the whole text: to a console as its characters, to a file or a
// pipe as its UTF-8 bytes, as far as it takes it.
void WriteTo(HANDLE out, const std::string& text) {
  DWORD mode = 0;
  if (GetConsoleMode(out, &mode)) {
    const std::wstring wide = Utf8ToWide(text);
    DWORD written = 0;
    WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written,
                  nullptr);
    return;
  }
  size_t done = 0;
  while (done < text.size()) {
    DWORD written = 0;
    const DWORD part =
        static_cast<DWORD>(std::min<size_t>(text.size() - done, 1 << 16));
    if (!WriteFile(out, text.data() + done, part, &written, nullptr) ||
        written == 0)
      return;
    done += written;
  }
}

class Win32SystemApi : public SystemApi {
 public:
  std::string ProgramPath() override {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
      DWORD n = GetModuleFileNameW(nullptr, buffer.data(),
                                   static_cast<DWORD>(buffer.size()));
      if (n == 0) return std::string();
      if (n < buffer.size()) {
        buffer.resize(n);
        return WideToUtf8(buffer);
      }
      buffer.resize(buffer.size() * 2);
    }
  }

  ProgramArguments Arguments() override {
    ProgramArguments arguments;
    arguments.is_text = true;
    arguments.text = WideToUtf8(TextAfterProgramName(GetCommandLineW()));
    return arguments;
  }

  LocalTime Now() override {
    SYSTEMTIME now;
    GetLocalTime(&now);
    LocalTime result;
    result.hour = now.wHour;
    result.minute = now.wMinute;
    result.second = now.wSecond;
    wchar_t date[128] = L"";
    wchar_t clock[128] = L"";
    GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &now, nullptr,
                    date, 128, nullptr);
    GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &now, nullptr, clock, 128);
    result.date = WideToUtf8(date);
    result.time = WideToUtf8(clock);
    return result;
  }

  void ShowMessage(const std::string& text, const std::string& title) override {
    const WindowingCalls& windowing = Windowing();
    if (!windowing.loaded()) return;  // no box can be shown
    windowing.message_box(nullptr, Utf8ToWide(text).c_str(),
                          Utf8ToWide(title).c_str(),
                          MB_OK | MB_ICONSTOP | MB_SETFOREGROUND);
  }

  // A windowless program has no console of its own and opens none. Its
  // output goes where the program that started it sent its standard output
  // (a file or a pipe), else to that program's console when it has one (a
  // command prompt's); else nowhere. Lines end in CR LF.
  void WriteOutput(const std::string& text) override {
    std::string lines;
    for (char c : text) {
      if (c == '\n') lines += '\r';
      lines += c;
    }
    HANDLE given = GetStdHandle(STD_OUTPUT_HANDLE);
    if (given != nullptr && given != INVALID_HANDLE_VALUE) {
      WriteTo(given, lines);
      return;
    }
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (console != INVALID_HANDLE_VALUE) {
      WriteTo(console, lines);
      CloseHandle(console);
    }
    FreeConsole();
  }
  // Errors are told by the exit status and the run log alone.
  void WriteError(const std::string&) override {}
  bool ErrorIsTerminal() override { return false; }

  std::string ErrorText(uint32_t code) override {
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
            FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring wide = n > 0 && text != nullptr ? std::wstring(text, n) : L"";
    if (text != nullptr) LocalFree(text);
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' ||
                             wide.back() == L'.'))
      wide.pop_back();
    if (wide.empty()) return "error " + std::to_string(code);
    return WideToUtf8(wide);
  }

  bool EnvironmentValue(const std::string& name, std::string* value) override {
    std::wstring wide_name = Utf8ToWide(name);
    std::wstring buffer(256, L'\0');
    for (;;) {
      SetLastError(0);
      DWORD n = GetEnvironmentVariableW(wide_name.c_str(), buffer.data(),
                                        static_cast<DWORD>(buffer.size()));
      if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
      if (n < buffer.size()) {
        buffer.resize(n);
        *value = WideToUtf8(buffer);
        return true;
      }
      buffer.resize(n);  // the size needed, terminator included
    }
  }

  int CoreCount() override {
    // The processors of the process's affinity (start /affinity narrows
    // them).
    DWORD_PTR process_mask = 0, system_mask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask,
                               &system_mask) &&
        process_mask != 0)
      return std::popcount(static_cast<uint64_t>(process_mask));
    return static_cast<int>(std::thread::hardware_concurrency());
  }
};

}  // namespace

SystemApi* PlatformSystemApi(int, char**) {
  static Win32SystemApi system;
  return &system;
}

}  // namespace quelmo
