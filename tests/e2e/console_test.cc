// The Windows program has no console of its own: --help and --version go
// to the standard output it is given, or to its starter's console.
#include <gtest/gtest.h>

#include <string>

#include "host.h"
#include "platform/platform_parts.h"
#include "state/run_state.h"

namespace quelmo {
namespace {

struct Answer {
  uint32_t status = 0;
  std::string out;
};

// Starts the program as a command prompt does with its output sent to a
// pipe ("quelmo.exe --help | more"), and reads all it writes there.
Answer Piped(const Host& host, const std::string& argument_text) {
  ProcessApi& processes = *PlatformProcessApi();
  PlatformHandle read_end = kNoHandle, write_end = kNoHandle;
  uint32_t error = 0;
  Answer answer;
  EXPECT_TRUE(processes.MakePipe(&read_end, &write_end, &error));
  StartRequest request;
  request.program = host.app() + kPathSeparator + "quelmo.exe";
  request.command_line = Q(request.program) + " " + argument_text;
  request.output = write_end;
  StartedProcess program;
  const bool started = processes.StartProcess(request, &program, &error);
  processes.Close(write_end);
  EXPECT_TRUE(started) << error;
  if (started) {
    char buffer[4096];
    uint32_t got = 0;
    while (processes.ReadPipe(read_end, buffer, sizeof buffer, &got) && got > 0)
      answer.out.append(buffer, got);
    EXPECT_EQ(processes.WaitForProcess(program.process, 60000),
              WaitOutcome::kEnded);
    EXPECT_TRUE(processes.ExitCode(program.process, &answer.status));
    processes.Close(program.process);
  }
  processes.Close(read_end);
  return answer;
}

TEST(Console, HelpAndVersionGoToTheOutputGiven) {
  Host host(Host::kFakeEncoder);
  host.DebugOn();
  for (const char* help : {"--help", "-h", " --help "}) {
    SCOPED_TRACE(help);
    const Answer answer = Piped(host, help);
    EXPECT_EQ(answer.status, 0u);
    EXPECT_TRUE(answer.out.starts_with(
        "usage: quelmo -c COLUMNS -r ROWS [-B SECONDS] [-w WIDTH] PATH\r\n"))
        << answer.out;
    EXPECT_NE(answer.out.find("  6  the movie is shorter than 60 s"),
              std::string::npos);
    // Every line ends in CR LF.
    for (size_t at = answer.out.find('\n'); at != std::string::npos;
         at = answer.out.find('\n', at + 1))
      EXPECT_TRUE(at > 0 && answer.out[at - 1] == '\r') << at;
  }
  const Answer version = Piped(host, "--version");
  EXPECT_EQ(version.status, 0u);
  EXPECT_EQ(version.out, "quelmo 1.0.48\r\n");
  EXPECT_FALSE(host.LogExists());
  EXPECT_TRUE(host.FakeCalls().empty());
  // A host's text is no question: the run as ever, and nothing written.
  const Answer run = Piped(host, "-c 4 -r 3 \"--help\"");
  EXPECT_EQ(run.status, static_cast<uint32_t>(kExitMovieMissing));
  EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace quelmo
