// DOSOutputs running real programs: the helper quelmo_child.
#include "proc/dos_outputs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_support.h"
#include "dos_outputs_fixture.h"
#include "fake_process_api.h"
#include "platform/env.h"
#include "temp_dir.h"

namespace quelmo {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr const char* kProgramEnding = kWindows ? ".exe" : "";

// Seconds on the platform's clock.
double Now() { return PlatformClock()->NowMicros() / 1e6; }

// A ProcessApi that records the requests made of it: a pipe that can fail,
// a start that always works, and reads that hand out a script of pieces.
// DOSOutputs asks for nothing else; any other request fails.
class RecordingProcessApi : public ProcessApiWrapper {
 public:
  RecordingProcessApi() : ProcessApiWrapper(NoProcesses()) {}

  bool pipe_fails = false;
  std::vector<std::string> reads;  // each read's bytes; then reads fail
  std::vector<std::string> calls;

  bool MakePipe(PlatformHandle* read_end, PlatformHandle* write_end,
                uint32_t* error) override {
    calls.push_back("pipe");
    if (pipe_fails) {
      *error = 24;
      return false;
    }
    *read_end = 3;
    *write_end = 4;
    return true;
  }
  bool StartProcess(const StartRequest& request, StartedProcess* started,
                    uint32_t*) override {
    calls.push_back("start " + request.program + " output " +
                    std::to_string(request.output) + " show " +
                    std::to_string(request.show_window));
    started->process = 5;
    started->thread = 6;
    started->pid = 77;
    return true;
  }
  bool ReadPipe(PlatformHandle handle, char* buffer, uint32_t size,
                uint32_t* count) override {
    calls.push_back("read " + std::to_string(handle) + " " +
                    std::to_string(size));
    *count = 0;
    if (reads.empty()) return false;
    std::string piece = reads.front();
    reads.erase(reads.begin());
    piece.copy(buffer, size);
    *count = static_cast<uint32_t>(piece.size());
    return true;
  }
  bool Close(PlatformHandle handle) override {
    calls.push_back("close " + std::to_string(handle));
    return true;
  }
};

TEST(DOSOutputsSteps, GivesTheWriteEndAwayThenReadsToTheEndAndClosesAll) {
  RecordingProcessApi processes;
  processes.reads = {"ab", "c"};
  FakeSystemApi system;
  FakeClock clock;
  DOSOutputs runner(processes, system, clock);
  EXPECT_EQ(runner.ExecuteCommand("\"C:\\Program Files\\ff.exe\" -i x"), "abc");
  EXPECT_THAT(
      processes.calls,
      ElementsAre("pipe", "start C:\\Program Files\\ff.exe output 4 show 0",
                  "close 4", "read 3 256", "read 3 256", "read 3 256",
                  "close 5", "close 6", "close 3"));
}

// A runner given a read size asks each read for that much, or for what is
// left of what it keeps.
TEST(DOSOutputsSteps, EachReadAsksForTheReadSizeGivenOrWhatIsLeftToKeep) {
  RecordingProcessApi processes;
  processes.reads = {"ab", "c"};
  FakeSystemApi system;
  FakeClock clock;
  DOSOutputs runner(processes, system, clock, 50, 4098, 4096);
  EXPECT_EQ(runner.ExecuteCommand("prog"), "abc");
  EXPECT_THAT(processes.calls,
              ElementsAre("pipe", "start prog output 4 show 0", "close 4",
                          "read 3 4096", "read 3 4096", "read 3 4095",
                          "close 5", "close 6", "close 3"));
}

TEST(DOSOutputsSteps, PipeThatCannotBeMadeIsReportedWithItsError) {
  RecordingProcessApi processes;
  processes.pipe_fails = true;
  FakeSystemApi system;
  FakeClock clock;
  DOSOutputs runner(processes, system, clock);
  EXPECT_EQ(runner.ExecuteCommand("prog"), "");
  EXPECT_THAT(processes.calls, ElementsAre("pipe"));
  ASSERT_EQ(system.messages.size(), 1u);
  EXPECT_EQ(system.messages[0].text, "CreatePipe failed. Error: 24");
  EXPECT_EQ(system.messages[0].title, "QUELMO Replacement");
  EXPECT_EQ(runner.Failure(), "CreatePipe failed. Error: 24");
  EXPECT_EQ(runner.FailureCode(), 24u);
}

class DOSOutputsTest : public DOSOutputsChildTest {
 protected:
  // Runs a command line, keeping every piece the event hands out.
  std::string Execute(const std::string& command_line) {
    runner_.AddReceiveOutputsListener([this](std::string& piece) {
      pieces_.push_back(piece);
      piece = "changed by a listener";
    });
    return runner_.ExecuteCommand(command_line);
  }

  DOSOutputs runner_{processes_, system_, *PlatformClock()};
  std::vector<std::string> pieces_;
};

struct StreamCase {
  const char* label;
  std::vector<std::string> actions;
  std::string expected;
};

TEST_F(DOSOutputsTest, CapturesBothStreamsInTheOrderWritten) {
  const StreamCase cases[] = {
      {"output stream only", {"out=hello"}, "hello"},
      {"error stream only", {"err=oops"}, "oops"},
      {"interleaved", {"out=1", "err=2", "out=3", "err=4", "out=5"}, "12345"},
      {"failure status: the output all the same",
       {"out=half", "exit=7"},
       "half"},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.label);
    pieces_.clear();
    DOSOutputs runner(processes_, system_, *PlatformClock());
    std::string joined;
    runner.AddReceiveOutputsListener(
        [&](std::string& piece) { joined += piece; });
    EXPECT_EQ(runner.ExecuteCommand(ChildCommand(c.actions)), c.expected);
    EXPECT_EQ(joined, c.expected);
    EXPECT_EQ(runner.Outputs(), c.expected);
  }
  EXPECT_THAT(system_.messages, IsEmpty());
}

TEST_F(DOSOutputsTest, HandsOutPiecesOfAtMost256BytesThenAnEmptyOne) {
  std::string returned = Execute(ChildCommand({"fill=600"}));

  ASSERT_EQ(returned.size(), 600u);
  ASSERT_GE(pieces_.size(), 4u);  // at least 256 + 256 + 88, then the end
  EXPECT_EQ(pieces_.back(), "");
  std::string joined;
  for (size_t i = 0; i < pieces_.size(); ++i) {
    EXPECT_LE(pieces_[i].size(), 256u);
    if (i + 1 < pieces_.size()) {
      EXPECT_FALSE(pieces_[i].empty()) << i;
    }
    joined += pieces_[i];
  }
  EXPECT_EQ(joined, returned);
  // The helper's pattern, in order: a listener's change to its copy is lost.
  const std::string pattern =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_";
  for (size_t i = 0; i < returned.size(); ++i)
    ASSERT_EQ(returned[i], pattern[i % pattern.size()]) << i;
  EXPECT_EQ(runner_.Outputs(), returned);
}

TEST_F(DOSOutputsTest, ProgramThatWritesNothingGivesOneEmptyPiece) {
  EXPECT_EQ(Execute(ChildCommand({})), "");
  EXPECT_THAT(pieces_, ElementsAre(""));
  EXPECT_THAT(system_.messages, IsEmpty());
}

TEST_F(DOSOutputsTest, WaitsForAGrandchildThatHoldsThePipe) {
  // The child ends at once; what it started writes on into the same pipe
  // well after that.
  EXPECT_EQ(
      Execute(ChildCommand({"out=early", "spawn", "sleep=700", "out=late"})),
      "earlylate");
}

// A program that writes without end: the first 64 KiB are kept and handed
// out, the rest is read and thrown away, and the program runs to its end.
TEST_F(DOSOutputsTest, KeepsTheFirst64KiBAndDrainsTheRest) {
  const size_t kKept = 65536;
  TempDir dir;
  std::string done = dir.Child("done");
  std::string returned =
      Execute(ChildCommand({"fill=209715200", "log=" + done}));
  ASSERT_EQ(returned.size(), kKept);
  const std::string pattern =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_";
  for (size_t i = 0; i < returned.size(); i += 4093)
    ASSERT_EQ(returned[i], pattern[i % pattern.size()]) << i;
  std::string joined;
  for (const std::string& piece : pieces_) joined += piece;
  EXPECT_EQ(joined, returned);  // the listeners see what is kept
  EXPECT_EQ(pieces_.back(), "");
  EXPECT_EQ(runner_.Outputs(), returned);
  // Every byte was taken: the program wrote it all and went on.
  EXPECT_EQ(ReadFileBytes(done), "ran\n");
}

// A program that never ends is killed at the limit; what it wrote before
// counts for nothing, as for a program that failed.
TEST_F(DOSOutputsTest, AProgramPastTheLimitIsKilledAndGivesNothing) {
  TempDir dir;
  std::string pid_file = dir.Child("pid");
  DOSOutputs runner(processes_, system_, *PlatformClock(), 1);
  std::vector<std::string> pieces;
  runner.AddReceiveOutputsListener(
      [&](std::string& piece) { pieces.push_back(piece); });
  double begin = Now();
  EXPECT_EQ(runner.ExecuteCommand(ChildCommand(
                {"pid=" + pid_file, "out=early", "sleep=60000", "out=late"})),
            "");
  double spent = Now() - begin;
  EXPECT_GE(spent, 0.9);
  EXPECT_LT(spent, 20);
  EXPECT_EQ(runner.Outputs(), "");
  ASSERT_FALSE(pieces.empty());
  EXPECT_EQ(pieces.back(), "");
  std::string pid = ReadFileBytes(pid_file);
  ASSERT_FALSE(pid.empty());
  EXPECT_TRUE(WaitUntil(
      [&] { return !ProcessRuns(static_cast<uint32_t>(std::stoul(pid))); },
      3000));
  EXPECT_THAT(system_.messages, IsEmpty());
}

// A grandchild that holds the pipe and never ends is killed with the
// program at the limit, so the reads end.
TEST_F(DOSOutputsTest, TheLimitEndsAGrandchildThatHoldsThePipe) {
  TempDir dir;
  std::string grandchild_pid = dir.Child("grandchild");
  // The limit counts from the grandchild's start (see ClockFromPidFile).
  ClockFromPidFile clock(PlatformClock(), grandchild_pid);
  DOSOutputs runner(processes_, system_, clock, 1);
  double begin = Now();
  EXPECT_EQ(runner.ExecuteCommand(
                ChildCommand({"out=early", "spawn", "pid=" + grandchild_pid,
                              "sleep=60000", "out=late"})),
            "");
  EXPECT_LT(Now() - begin, 20);
  uint32_t grandchild = ReadPidFile(grandchild_pid, 2000);
  ASSERT_NE(grandchild, 0u);
  EXPECT_TRUE(WaitUntil([&] { return !ProcessRuns(grandchild); }, 3000));
  if (ProcessRuns(grandchild)) EndProcess(grandchild);
}

TEST_F(DOSOutputsTest, ProgramGetsNoInputStream) {
  StdinWithData input;  // not handed on
  std::string report = Execute(ChildCommand({"stdin"}));
  if constexpr (kWindows) {
    EXPECT_THAT(report, ::testing::AnyOf("stdin:none\n", "stdin:empty\n"));
  } else {
    EXPECT_EQ(report, "stdin:/dev/null\n");
  }
}

// Under Wine a console of its own is one more program started beside it
// (a hidden conhost.exe) for every run.
TEST_F(DOSOutputsTest, ProgramGetsNoConsole) {
  EXPECT_EQ(Execute(ChildCommand({"console"})),
            kWindows ? "console:no\n" : "console:n/a\n");
}

TEST_F(DOSOutputsTest, ProgramInheritsOnlyItsStandardStreams) {
  if constexpr (kWindows) {
    GTEST_SKIP() << "descriptors are POSIX's";
  }
  // A descriptor this process opened without close-on-exec stays here too.
  StrayDescriptor stray;
  ASSERT_GE(stray.number(), 3);
  EXPECT_EQ(Execute(ChildCommand({"fds"})), "fds:0,1,2\n");
}

TEST_F(DOSOutputsTest, RunsTheStoredCommandLineWhenGivenNone) {
  runner_.SetCommandLine(ChildCommand({"out=stored"}));
  EXPECT_EQ(Execute(""), "stored");
  EXPECT_EQ(runner_.CommandLine(), ChildCommand({"out=stored"}));

  std::string other = ChildCommand({"out=given"});
  EXPECT_EQ(runner_.ExecuteCommand(other), "given");
  EXPECT_EQ(runner_.CommandLine(), other);
}

TEST_F(DOSOutputsTest, EmptyCommandLineIsRefused) {
  EXPECT_EQ(Execute(""), "");
  EXPECT_THAT(pieces_, IsEmpty());
  ASSERT_EQ(system_.messages.size(), 1u);
  EXPECT_EQ(system_.messages[0].text, "Command Line empty");
  EXPECT_EQ(system_.messages[0].title, "QUELMO Replacement");
}

TEST_F(DOSOutputsTest, ProgramThatCannotStartIsReported) {
  TempDir dir;
  std::string text_file =
      dir.Write(std::string("notes") + kProgramEnding, "not a program\n");
  if constexpr (!kWindows) {
    // Executable, yet no program.
    fs::permissions(text_file, fs::perms::owner_all);
  }
  std::string unexecutable = dir.Write("child-copy");
  fs::copy_file(ChildProgram(), unexecutable,
                fs::copy_options::overwrite_existing);
  if constexpr (!kWindows) {
    fs::permissions(unexecutable,
                    fs::perms::owner_read | fs::perms::owner_write);
  }
  struct Case {
    const char* label;
    std::string command_line;
  };
  std::vector<Case> cases = {
      {"no such file", ChildCommandAt(dir.Child("missing"), {"out=x"})},
      {"a folder", ChildCommandAt(dir.str(), {"out=x"})},
      {"a file that is no program", ChildCommandAt(text_file, {"out=x"})},
  };
  if constexpr (kWindows) {
    // Only the file named is run: none is looked for on the search path.
    cases.push_back({"a name without its folder", "cmd.exe /c echo x"});
  } else {
    cases.push_back({"a program without execute permission",
                     ChildCommandAt(unexecutable, {"out=x"})});
    cases.push_back({"a name without its folder", "sh -c \"echo x\""});
  }

  runner_.ExecuteCommand(ChildCommand({"out=before"}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    system_.messages.clear();
    pieces_.clear();
    EXPECT_EQ(Execute(c.command_line), "");
    EXPECT_THAT(pieces_, IsEmpty());
    ASSERT_EQ(system_.messages.size(), 1u);
    EXPECT_EQ(system_.messages[0].text, "File or command not found");
    EXPECT_EQ(system_.messages[0].title, "QUELMO Replacement");
    // The failure is kept with the system's code, for the words a person
    // sees at the fatal end.
    EXPECT_EQ(runner_.Failure(), "File or command not found");
    EXPECT_NE(runner_.FailureCode(), 0u);
    // A failed run leaves the text of the one before.
    EXPECT_EQ(runner_.Outputs(), "before");
  }
  // A run that starts clears the failure.
  runner_.ExecuteCommand(ChildCommand({"out=after"}));
  EXPECT_EQ(runner_.Failure(), "");
  EXPECT_EQ(runner_.FailureCode(), 0u);
}

// Names with every character a shell or the Windows command processor would
// act on, blanks, a leading dash and letters beyond ASCII.
std::vector<std::string> OddNames() {
  std::vector<std::string> names = {
      "with blank", "dollar$HOME",   "back`id`tick", "semi;colon",
      "amp&ersand", "per%PATH%cent", "bang!x!",      "caret^x",
      "paren(x)",   "-leading-dash", "Ünïcödé",      "Кириллица",
      "中文名",
  };
  if constexpr (!kWindows) {
    names.push_back("pipe|bar");  // a character Windows file names cannot hold
  }
  names.push_back("folder with blank/child");
  return names;
}

TEST_F(DOSOutputsTest, ProgramWithAnyNameGetsExactlyItsArguments) {
  TempDir dir;
  const std::string marker = dir.Child("marker");
  const std::string log = dir.Child("log");
  // Arguments that would run a second command anywhere a shell was at work.
  const std::vector<std::string> arguments = {
      "log=" + log,
      "args",
      "; echo x > " + marker,
      "$(echo x > " + marker + ")",
      "`echo x > " + marker + "`",
      "& echo x > " + marker,
      "| echo x > " + marker,
      "%PATH% !PATH! ^& a\\b \\\"q\\\" tail\\",
      "",
      "-i",
  };
  for (const std::string& name : OddNames()) {
    SCOPED_TRACE(name);
    std::string program = dir.Child(name + kProgramEnding);
    fs::create_directories(PathOf(program).parent_path());
    fs::copy_file(ChildProgram(), PathOf(program),
                  fs::copy_options::overwrite_existing);
    fs::remove(PathOf(log));

    std::vector<std::string> meant = {program};
    meant.insert(meant.end(), arguments.begin(), arguments.end());
    DOSOutputs runner(processes_, system_, *PlatformClock());
    std::string report = runner.ExecuteCommand(CommandLineOf(meant));

    EXPECT_THAT(DecodeArguments(report), ElementsAreArray(meant));
    EXPECT_EQ(ReadFileBytes(log), "ran\n");    // it ran, once
    EXPECT_FALSE(fs::exists(PathOf(marker)));  // and nothing else did
  }
  EXPECT_THAT(system_.messages, IsEmpty());
}

TEST_F(DOSOutputsTest, ArgumentsArriveAsTheyWereQuoted) {
  // What the child's own runtime makes of a quoted command line: the same
  // arguments SplitCommandLine reads from it (on Windows, the C runtime's
  // reading, not ours).
  const std::vector<std::string> arguments = {
      "args",
      "",
      " ",
      "a\tb",
      "a\"b",
      "\"",
      "\\",
      "a\\",
      "a\\\\",
      "\\\"",
      "a\\\\\"b",
      "C:\\Program Files\\",
      "select=isnan(prev_selected_t)+gte(t-prev_selected_t\\,20),yadif",
  };
  std::vector<std::string> meant = {ChildProgram()};
  meant.insert(meant.end(), arguments.begin(), arguments.end());
  EXPECT_THAT(DecodeArguments(Execute(CommandLineOf(meant))),
              ElementsAreArray(meant));
}

}  // namespace
}  // namespace quelmo
