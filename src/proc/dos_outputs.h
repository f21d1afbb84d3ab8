// DOSOutputs: runs one console program hidden and captures everything it
// writes to its output and error streams.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/process_api.h"
#include "platform/system_api.h"

namespace quelmo {

class DOSOutputs {
 public:
  // The event ReceiveOutputs: once per read from the pipe, the last time
  // with an empty piece. A listener's change to its copy changes nothing.
  using ReceiveOutputs = std::function<void(std::string& command_outputs)>;

  DOSOutputs(ProcessApi& processes, SystemApi& system);

  void SetCommandLine(const std::string& dos_command);
  std::string CommandLine() const;
  std::string Outputs() const;
  void AddReceiveOutputsListener(ReceiveOutputs listener);

  // Runs command_line (or the stored CommandLine when it is empty) and
  // returns all it wrote; the empty text on any failure, after a message.
  std::string ExecuteCommand(const std::string& command_line);

  // Why the last ExecuteCommand returned the empty text: the message it
  // showed and the system's error code (0 when it has none); both empty
  // when the program ran.
  const std::string& Failure() const { return failure_; }
  uint32_t FailureCode() const { return failure_code_; }

 private:
  ProcessApi& processes_;
  SystemApi& system_;
  std::string command_line_;
  std::string outputs_;
  std::vector<ReceiveOutputs> listeners_;
  std::string failure_;
  uint32_t failure_code_ = 0;

  void Fail(const std::string& message, uint32_t code);
};

// Title of the message boxes the runner shows.
constexpr char kMessageTitle[] = "QUELMO Replacement";

}  // namespace quelmo
