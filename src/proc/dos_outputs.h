// DOSOutputs: runs one console program hidden and captures everything it
// writes to its output and error streams.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/process_api.h"
#include "platform/system_api.h"

namespace quelmo {

class DOSOutputs {
 public:
  // The limit of a probe, the same as a sheet run's.
  static constexpr double kProbeTimeLimit = 50;

  // The event ReceiveOutputs: once per read from the pipe, the last time
  // with an empty piece. A listener's change to its copy changes nothing.
  // How much of a program's output is kept.
  static constexpr size_t kKeptOutput = 65536;

  using ReceiveOutputs = std::function<void(std::string& command_outputs)>;

  // How much each read of the pipe asks for.
  static constexpr uint32_t kReadSize = 256;

  // time_limit: seconds the program may take, from its start to the end of
  // its output; at the limit it is killed (with whatever it started) and
  // the run gives the empty text.
  // kept_output: how many bytes of the output are kept.
  // read_size: how much each read asks for (and so the largest piece the
  // listeners see); a program that writes a great deal is read in larger
  // pieces, each read of a pipe being a call to Wine's server there.
  DOSOutputs(ProcessApi& processes, SystemApi& system, Clock& clock,
             double time_limit = kProbeTimeLimit,
             size_t kept_output = kKeptOutput, uint32_t read_size = kReadSize);

  void SetCommandLine(const std::string& dos_command);
  std::string CommandLine() const;
  std::string Outputs() const;
  void AddReceiveOutputsListener(ReceiveOutputs listener);

  // Runs command_line (or the stored CommandLine when it is empty) and
  // returns what it wrote: the first kept_output bytes (the rest is read and
  // thrown away, and the listeners see only what is kept); the empty text
  // on any failure, after a message, and when the program was killed at
  // the limit.
  std::string ExecuteCommand(const std::string& command_line);

  // Why the last ExecuteCommand returned the empty text: the message it
  // showed and the system's error code (0 when it has none); both empty
  // when the program ran.
  const std::string& Failure() const { return failure_; }
  uint32_t FailureCode() const { return failure_code_; }

 private:
  ProcessApi& processes_;
  SystemApi& system_;
  Clock& clock_;
  double time_limit_;
  size_t kept_output_;
  uint32_t read_size_;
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
