#include "proc/dos_outputs.h"

#include <string>

#include "platform/command_line.h"
#include "platform/text_codec.h"

namespace quelmo {
namespace {

constexpr uint32_t kReadSize = 256;
constexpr int kHidden = 0;

}  // namespace

DOSOutputs::DOSOutputs(ProcessApi& processes, SystemApi& system)
    : processes_(processes), system_(system) {}

void DOSOutputs::SetCommandLine(const std::string& dos_command) {
  command_line_ = dos_command;
}

std::string DOSOutputs::CommandLine() const { return command_line_; }

std::string DOSOutputs::Outputs() const { return outputs_; }

void DOSOutputs::AddReceiveOutputsListener(ReceiveOutputs listener) {
  listeners_.push_back(std::move(listener));
}

void DOSOutputs::Fail(const std::string& message, uint32_t code) {
  failure_ = message;
  failure_code_ = code;
  system_.ShowMessage(message, kMessageTitle);
}

std::string DOSOutputs::ExecuteCommand(const std::string& command_line) {
  failure_.clear();
  failure_code_ = 0;
  if (!command_line.empty()) command_line_ = command_line;
  if (command_line_.empty()) {
    Fail("Command Line empty", 0);
    return std::string();
  }

  PlatformHandle read_end = kNoHandle;
  PlatformHandle write_end = kNoHandle;
  uint32_t error = 0;
  if (!processes_.MakePipe(&read_end, &write_end, &error)) {
    Fail("CreatePipe failed. Error: " + std::to_string(error), error);
    return std::string();
  }

  StartRequest request;
  request.program = ProgramOfCommandLine(command_line_);
  request.command_line = command_line_;
  request.show_window = kHidden;
  request.output = write_end;
  StartedProcess started;
  if (!processes_.StartProcess(request, &started, &error)) {
    processes_.Close(read_end);
    processes_.Close(write_end);
    Fail("File or command not found", error);
    return std::string();
  }
  // Only the program (and whatever it hands the pipe on to) holds the write
  // end now, so the reads end once they all have closed it.
  processes_.Close(write_end);

  outputs_.clear();
  char buffer[kReadSize];
  for (;;) {
    uint32_t count = 0;
    bool ok = processes_.ReadPipe(read_end, buffer, kReadSize, &count);
    if (!ok) count = 0;
    std::string piece = AnsiToUtf8(std::string_view(buffer, count));
    outputs_ += piece;
    for (const ReceiveOutputs& listener : listeners_) {
      std::string copy = piece;
      listener(copy);
    }
    if (!ok) break;
  }

  processes_.Close(started.process);
  if (started.thread != kNoHandle) processes_.Close(started.thread);
  processes_.Close(read_end);
  return outputs_;
}

}  // namespace quelmo
