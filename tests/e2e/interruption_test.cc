// A walk ended by a signal, as Ctrl-C at a terminal (to the whole foreground
// group), a service stop or a closed terminal ends it.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "child_support.h"
#include "host.h"
#include "platform/platform_parts.h"
#include "state/run_state.h"

namespace quelmo {
namespace {

namespace fs = std::filesystem;

bool HasRunFolder(const fs::path& folder) {
  for (const fs::directory_entry& entry :
       fs::recursive_directory_iterator(folder))
    if (Utf8(entry.path().filename()).starts_with(".quelmo-")) return true;
  return false;
}

// Whether a line of the log ends with this text.
bool Holds(const std::vector<std::string>& lines, const std::string& end) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.ends_with(end);
  });
}

// The signal lands while a sheet is being made and after another was made
// (with --jobs, one later in the walk, whose block waits on the first):
// every sheet run is ended, no folder of the run is left, the log ends in
// whole lines with the sheet made, the interruption and the banner, the
// terminal is told "quelmo: interrupted", and the status is 128 + signal.
// The sheet being made takes the stand-in 20 s: the run ends long before,
// for its stand-in is ended, never waited for, and never finishes its wait.
TEST(Interruption, ASignalEndsTheWalkCleanly) {
  struct Case {
    int signal;
    const char* jobs;
  };
  for (const Case& c : {Case{SIGINT, ""}, Case{SIGTERM, ""}, Case{SIGHUP, ""},
                        Case{SIGINT, "--jobs 3 "}, Case{SIGTERM, "--jobs 3 "},
                        Case{SIGHUP, "--jobs 3 "}}) {
    SCOPED_TRACE(std::to_string(c.signal) + " " + c.jobs);
    Host host(Host::kFakeEncoder);
    host.DebugOn();
    // One at a time: the first quick, the next slow. --jobs 3: all three at
    // once, the last in the walk's order slow, the two before it done
    // meanwhile (a sheet takes its name in walk order).
    const bool jobs = c.jobs[0] != '\0';
    host.SetFakeSheet(jobs ? "slow 50 3.avi 20000" : "slow-first 50 20000");
    for (const char* movie : {"1.avi", "2.avi", "3.avi"})
      Touch(host.Movie(movie));
    auto sheets_made = [&] {
      std::vector<std::string> made;
      for (const char* sheet : {"1_s.jpg", "2_s.jpg", "3_s.jpg"})
        if (fs::exists(PathOf(host.Movie(sheet))))
          made.push_back(host.Movie(sheet));
      return made;
    };
    ProcessApi& processes = *PlatformProcessApi();
    PlatformHandle read_end = kNoHandle, write_end = kNoHandle;
    uint32_t error = 0;
    ASSERT_TRUE(processes.MakePipe(&read_end, &write_end, &error));
    StartRequest request;
    request.program = host.app() + "/quelmo";
    request.command_line = Q(request.program) + " -c 2 -r 2 " + c.jobs +
                           Q(host.movies() + kPathSeparator);
    request.output = write_end;
    StartedProcess program;
    ASSERT_TRUE(processes.StartProcess(request, &program, &error));
    processes.Close(write_end);
    const fs::path movies = PathOf(host.movies());
    // The sheet made, and a sheet run going on in a folder of its own.
    EXPECT_TRUE(WaitUntil(
        [&] {
          // The stand-in's process id is the last one started's: with
          // --jobs a quick one's.
          return sheets_made().size() >= (jobs ? 2u : 1u) &&
                 HasRunFolder(movies) &&
                 (jobs || ProcessRuns(FakeEncoderPid(host)));
        },
        20000));
    const uint32_t encoder = FakeEncoderPid(host);
    const std::vector<std::string> made = sheets_made();
    ASSERT_EQ(kill(-static_cast<pid_t>(program.pid), c.signal), 0);
    std::string output;
    char buffer[4096];
    uint32_t got = 0;
    while (processes.ReadPipe(read_end, buffer, sizeof buffer, &got) && got > 0)
      output.append(buffer, got);
    ASSERT_EQ(processes.WaitForProcess(program.process, 20000),
              WaitOutcome::kEnded);
    uint32_t status = 0;
    ASSERT_TRUE(processes.ExitCode(program.process, &status));
    processes.Close(program.process);
    processes.Close(read_end);

    EXPECT_EQ(status, static_cast<uint32_t>(128 + c.signal));
    EXPECT_EQ(output, "quelmo: interrupted\n");
    EXPECT_FALSE(HasRunFolder(movies));
    EXPECT_TRUE(WaitUntil([&] { return !ProcessRuns(encoder); }, 5000));
    // Only the quick sheets' stand-ins finished their waits.
    EXPECT_EQ(ReadFileBytes(host.app() + kPathSeparator + "fake_slept.txt"),
              jobs ? "50\n50\n" : "50\n");
    const std::vector<std::string> log = host.Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), kFinishBanner);
    for (const std::string& sheet : made)
      EXPECT_TRUE(Holds(log, ".Successfully generated thumbnail: " + sheet))
          << sheet;
    EXPECT_TRUE(Holds(
        log, ".ERROR - Interrupted by signal " + std::to_string(c.signal)));
  }
}

}  // namespace
}  // namespace quelmo
