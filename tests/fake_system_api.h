// A SystemApi for tests: a fixed program path and arguments, a settable
// clock, an environment, and message boxes and the standard streams
// recorded.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/system_api.h"

namespace quelmo {

class FakeSystemApi : public SystemApi {
 public:
  std::string program_path;
  ProgramArguments arguments;
  LocalTime now{"21/12/2026", "09:30:15", 9, 30, 15};
  struct Message {
    std::string text;
    std::string title;
  };
  std::vector<Message> messages;
  std::string output;  // all written to standard output
  std::string error;   // all written to standard error
  bool error_is_terminal = false;
  std::map<std::string, std::string> environment;
  int cores = 0;  // what CoreCount() tells: 0, not known

  std::string ProgramPath() override { return program_path; }
  ProgramArguments Arguments() override { return arguments; }
  LocalTime Now() override { return now; }
  void ShowMessage(const std::string& text, const std::string& title) override {
    messages.push_back({text, title});
  }
  void WriteOutput(const std::string& text) override { output += text; }
  void WriteError(const std::string& text) override { error += text; }
  bool ErrorIsTerminal() override { return error_is_terminal; }
  std::string ErrorText(uint32_t code) override {
    return "system error " + std::to_string(code);
  }
  bool EnvironmentValue(const std::string& name, std::string* value) override {
    auto found = environment.find(name);
    if (found == environment.end()) return false;
    *value = found->second;
    return true;
  }
  int CoreCount() override { return cores; }
};

}  // namespace quelmo
