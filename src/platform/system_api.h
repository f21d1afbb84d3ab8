// What the platform tells a running program about itself and its user.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quelmo {

// The arguments the program was started with. Windows hands over one raw
// command-line text; POSIX hands over a list already split by the shell.
struct ProgramArguments {
  bool is_text = false;
  std::string text;  // when is_text: the text after the program's own name
  std::vector<std::string> list;  // otherwise: argv[1..]
};

// The local date and time, already written in the user's regional form.
struct LocalTime {
  std::string date;  // the short date
  std::string time;  // the long time, seconds included
  int hour = 0;
  int minute = 0;
  int second = 0;
};

class SystemApi {
 public:
  virtual ~SystemApi() = default;

  // Full path of the running program file (links resolved on POSIX); the
  // empty text when it cannot be found (POSIX without /proc).
  virtual std::string ProgramPath() = 0;
  virtual ProgramArguments Arguments() = 0;
  virtual LocalTime Now() = 0;
  // A modal message with a critical-stop icon and one OK button; returns once
  // the user has dismissed it. POSIX shows none: there the one caller's
  // failure (the length probe) reaches the person through the fatal end's
  // line on standard error, which names it.
  virtual void ShowMessage(const std::string& text,
                           const std::string& title) = 0;

  // For a person at a terminal. The Windows program has no console of its
  // own: there WriteError does nothing, ErrorIsTerminal() is false, and
  // WriteOutput writes to the standard output its starter gave it (a file or
  // a pipe), else to its starter's console when there is one, its lines
  // ending in CR LF.
  // Writes text as it stands (line ends included) to standard output.
  virtual void WriteOutput(const std::string& text) = 0;
  // Writes text as it stands to standard error; may be called from several
  // threads, each text goes out in one piece.
  virtual void WriteError(const std::string& text) = 0;
  // True when standard error is a terminal.
  virtual bool ErrorIsTerminal() = 0;
  // The system's own words for an error code it gave (errno on POSIX,
  // GetLastError() on Windows).
  virtual std::string ErrorText(uint32_t code) = 0;
  // The value of an environment variable of the process; false when it is
  // not set.
  virtual bool EnvironmentValue(const std::string& name,
                                std::string* value) = 0;
  // How many processors this program may run on; 0 when it cannot be told.
  virtual int CoreCount() = 0;
};

// Forwards every call to another SystemApi, so that a double overrides only
// the calls it watches or changes.
class SystemApiWrapper : public SystemApi {
 public:
  explicit SystemApiWrapper(SystemApi* target) : target_(target) {}
  SystemApi* target() const { return target_; }

  std::string ProgramPath() override { return target_->ProgramPath(); }
  ProgramArguments Arguments() override { return target_->Arguments(); }
  LocalTime Now() override { return target_->Now(); }
  void ShowMessage(const std::string& text, const std::string& title) override {
    target_->ShowMessage(text, title);
  }
  void WriteOutput(const std::string& text) override {
    target_->WriteOutput(text);
  }
  void WriteError(const std::string& text) override {
    target_->WriteError(text);
  }
  bool ErrorIsTerminal() override { return target_->ErrorIsTerminal(); }
  std::string ErrorText(uint32_t code) override {
    return target_->ErrorText(code);
  }
  bool EnvironmentValue(const std::string& name, std::string* value) override {
    return target_->EnvironmentValue(name, value);
  }
  int CoreCount() override { return target_->CoreCount(); }

 private:
  SystemApi* target_;
};

}  // namespace quelmo
