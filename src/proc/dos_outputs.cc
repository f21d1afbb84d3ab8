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

std::string DOSOutputs::ExecuteCommand(const std::string& command_line) {
  if (!command_line.empty()) command_line_ = command_line;
  if (command_line_.empty()) {
    system_.ShowMessage("Command Line empty", kMessageTitle);
    return std::string();
  }

  PlatformHandle read_end = kNoHandle;
  PlatformHandle write_end = kNoHandle;
  uint32_t error = 0;
  if (!processes_.MakePipe(&read_end, &write_end, &error)) {
    system_.ShowMessage("CreatePipe failed. Error: " + std::to_string(error),
                        kMessageTitle);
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
    system_.ShowMessage("File or command not found", kMessageTitle);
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
