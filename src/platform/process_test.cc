// The platform's child-process requests, one by one, with the helper
// program quelmo_child.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_fixture.h"
#include "child_support.h"
#include "platform/platform_parts.h"
#include "temp_dir.h"

namespace quelmo {
namespace {

constexpr uint32_t kStillActive = 259;

// Makes a handle of this process inheritable, as a library in it may.
bool MakeInheritable(PlatformHandle handle) {
#ifdef _WIN32
  return SetHandleInformation(reinterpret_cast<HANDLE>(handle),
                              HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) != 0;
#else
  return fcntl(static_cast<int>(handle), F_SETFD, 0) == 0;
#endif
}

// The child's order to say whether it holds the handle.
std::string HoldsOrder(PlatformHandle handle) {
  return "holds=" + std::to_string(static_cast<unsigned long long>(handle));
}

class ProcessApiTest : public ChildProcessTest {
 protected:
  StartedProcess Start(const std::vector<std::string>& actions,
                       PlatformHandle output = kNoHandle) {
    StartRequest request;
    request.program = ChildProgram();
    request.command_line = ChildCommand(actions);
    request.output = output;
    StartedProcess started;
    uint32_t error = 0;
    EXPECT_TRUE(processes_.StartProcess(request, &started, &error)) << error;
    return started;
  }

  // Everything the pipe gives until its write ends are all closed.
  std::string ReadToEnd(PlatformHandle read_end) {
    std::string text;
    char buffer[64];
    uint32_t count = 0;
    while (processes_.ReadPipe(read_end, buffer, sizeof buffer, &count))
      text.append(buffer, count);
    return text;
  }

  void Close(const StartedProcess& started) {
    if (started.thread != kNoHandle) {
      EXPECT_TRUE(processes_.Close(started.thread));
    }
    EXPECT_TRUE(processes_.Close(started.process));
  }
};

TEST_F(ProcessApiTest, ReportsExitCodesAndWaitsWithALimit) {
  StartedProcess started = Start({"sleep=500", "exit=7"});
  uint32_t code = 0;
  ASSERT_TRUE(processes_.ExitCode(started.process, &code));
  EXPECT_EQ(code, kStillActive);
  EXPECT_EQ(processes_.WaitForProcess(started.process, 50),
            WaitOutcome::kTimedOut);

  // A wait that timed out leaves the process running.
  ASSERT_TRUE(processes_.ExitCode(started.process, &code));
  EXPECT_EQ(code, kStillActive);

  EXPECT_EQ(processes_.WaitForProcess(started.process, -1),
            WaitOutcome::kEnded);
  // Once it has ended, a wait without time to spare sees the end at once.
  EXPECT_EQ(processes_.WaitForProcess(started.process, 0), WaitOutcome::kEnded);
  ASSERT_TRUE(processes_.ExitCode(started.process, &code));
  EXPECT_EQ(code, 7u);
  Close(started);
}

TEST_F(ProcessApiTest, ClosingTheHandleOfARunningChildLeavesItRunning) {
  TempDir dir;
  StartedProcess started = Start({"sleep=1000", "log=" + dir.Child("log")});
  uint32_t pid = started.pid;
  Close(started);
  EXPECT_TRUE(ProcessRuns(pid));
  // It goes on to its end, and is reaped then.
  EXPECT_TRUE(WaitUntil([&] { return !ProcessExists(pid); }, 5000));
  EXPECT_EQ(ReadFileBytes(dir.Child("log")), "ran\n");
}

TEST_F(ProcessApiTest, StartThatFailsIsReportedByTheStart) {
  TempDir dir;
  StartRequest request;
  request.program = dir.Child("missing");
  request.command_line = ChildCommandAt(request.program, {});
  StartedProcess started;
  uint32_t error = 0;
  EXPECT_FALSE(processes_.StartProcess(request, &started, &error));
  EXPECT_EQ(error, 2u);  // ENOENT and ERROR_FILE_NOT_FOUND alike
}

TEST_F(ProcessApiTest, ReadsFailOnceEveryWriteEndIsClosed) {
  PlatformHandle read_end = kNoHandle;
  PlatformHandle write_end = kNoHandle;
  uint32_t error = 0;
  ASSERT_TRUE(processes_.MakePipe(&read_end, &write_end, &error));
  StartedProcess started =
      Start({"out=abc", "sleep=200", "out=def"}, write_end);
  EXPECT_TRUE(processes_.Close(write_end));

  std::string text;
  char buffer[16];
  uint32_t count = 99;
  while (processes_.ReadPipe(read_end, buffer, sizeof buffer, &count))
    text.append(buffer, count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(text, "abcdef");
  EXPECT_TRUE(processes_.Close(read_end));
  Close(started);
}

// A child holds of a pipe only the write end it was given, and nothing of
// a pipe made for another start meanwhile: a read end it held, or one that
// something it started held, would keep a later read from ever ending.
TEST_F(ProcessApiTest, AChildHoldsOnlyTheWriteEndItWasGiven) {
  PlatformHandle read_end = kNoHandle, write_end = kNoHandle;
  PlatformHandle other_read = kNoHandle, other_write = kNoHandle;
  uint32_t error = 0;
  ASSERT_TRUE(processes_.MakePipe(&read_end, &write_end, &error));
  ASSERT_TRUE(processes_.MakePipe(&other_read, &other_write, &error));
  StartedProcess started = Start(
      {HoldsOrder(read_end), HoldsOrder(other_read), HoldsOrder(other_write)},
      write_end);
  EXPECT_TRUE(processes_.Close(write_end));
  const std::string text = ReadToEnd(read_end);
  EXPECT_EQ(text, "holds:no\nholds:no\nholds:no\n");
  processes_.WaitForProcess(started.process, 10000);
  Close(started);
  EXPECT_TRUE(processes_.Close(read_end));
  EXPECT_TRUE(processes_.Close(other_read));
  EXPECT_TRUE(processes_.Close(other_write));
}

// A child gets the streams it was given and nothing more: a handle that
// something else in this process made inheritable stays behind, so that a
// read of that handle's pipe never waits for a child it was not given to.
TEST_F(ProcessApiTest, AChildGetsNoHandleMadeInheritableElsewhere) {
  PlatformHandle read_end = kNoHandle, write_end = kNoHandle;
  PlatformHandle loose_read = kNoHandle, loose_write = kNoHandle;
  uint32_t error = 0;
  ASSERT_TRUE(processes_.MakePipe(&read_end, &write_end, &error));
  ASSERT_TRUE(processes_.MakePipe(&loose_read, &loose_write, &error));
  ASSERT_TRUE(MakeInheritable(loose_read));
  ASSERT_TRUE(MakeInheritable(loose_write));
  StartedProcess started =
      Start({HoldsOrder(loose_read), HoldsOrder(loose_write)}, write_end);
  EXPECT_TRUE(processes_.Close(write_end));
  const std::string text = ReadToEnd(read_end);
  EXPECT_EQ(text, "holds:no\nholds:no\n");
  processes_.WaitForProcess(started.process, 10000);
  Close(started);
  EXPECT_TRUE(processes_.Close(read_end));
  EXPECT_TRUE(processes_.Close(loose_read));
  EXPECT_TRUE(processes_.Close(loose_write));
}

// Starts from several threads at once: a child holds nothing of a pipe
// end that a start on another thread hands on to its own child meanwhile.
TEST_F(ProcessApiTest, StartsOnOtherThreadsHandAChildNothingOfTheirs) {
  PlatformHandle given_read = kNoHandle, given_write = kNoHandle;
  uint32_t error = 0;
  ASSERT_TRUE(processes_.MakePipe(&given_read, &given_write, &error));
  // Another thread hands the same write end on to child after child.
  std::atomic<bool> done{false};
  std::atomic<int> given{0};
  std::thread giver([&] {
    StartRequest request;
    request.program = ChildProgram();
    request.command_line = ChildCommand({});
    request.output = given_write;
    while (!done) {
      StartedProcess started;
      uint32_t code = 0;
      if (!processes_.StartProcess(request, &started, &code)) continue;
      ++given;
      processes_.WaitForProcess(started.process, -1);
      if (started.thread != kNoHandle) processes_.Close(started.thread);
      processes_.Close(started.process);
    }
  });
  // Meanwhile each child here says whether it holds that write end.
  const std::string order =
      "holds=" + std::to_string(static_cast<unsigned long long>(given_write));
  std::vector<std::string> answers;
  for (int round = 0; round < 40; ++round) {
    PlatformHandle read_end = kNoHandle, write_end = kNoHandle;
    if (!processes_.MakePipe(&read_end, &write_end, &error)) {
      ADD_FAILURE() << "no pipe: " << error;
      break;
    }
    StartedProcess started = Start({order}, write_end);
    processes_.Close(write_end);
    answers.push_back(ReadToEnd(read_end));
    processes_.WaitForProcess(started.process, 10000);
    Close(started);
    processes_.Close(read_end);
  }
  done = true;
  giver.join();
  EXPECT_GT(given.load(), 0);
  EXPECT_EQ(answers, std::vector<std::string>(40, "holds:no\n"));
  EXPECT_TRUE(processes_.Close(given_write));
  EXPECT_TRUE(processes_.Close(given_read));
}

// Starts on two threads at once, each handing its own pipe's write end on
// to child after child: no child holds the other thread's write end,
// though that one is inheritable for the other thread's start meanwhile.
TEST_F(ProcessApiTest, ChildrenStartedAtOnceOnTwoThreadsHoldOnlyTheirOwnPipe) {
  constexpr int kRounds = 20;
  PlatformHandle read_ends[2] = {kNoHandle, kNoHandle};
  PlatformHandle write_ends[2] = {kNoHandle, kNoHandle};
  uint32_t error = 0;
  for (int t = 0; t < 2; ++t)
    ASSERT_TRUE(processes_.MakePipe(&read_ends[t], &write_ends[t], &error));
  std::atomic<int> arrived{0};
  std::vector<std::string> answers[2];
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      StartRequest request;
      request.program = ChildProgram();
      request.command_line = ChildCommand({HoldsOrder(write_ends[1 - t])});
      request.output = write_ends[t];
      for (int round = 1; round <= kRounds; ++round) {
        // Both threads start together.
        ++arrived;
        while (arrived < 2 * round) std::this_thread::yield();
        StartedProcess started;
        uint32_t code = 0;
        if (!processes_.StartProcess(request, &started, &code)) {
          answers[t].push_back("not started: " + std::to_string(code));
          continue;
        }
        processes_.WaitForProcess(started.process, -1);
        if (started.thread != kNoHandle) processes_.Close(started.thread);
        processes_.Close(started.process);
        // The child's one line, which it wrote before it ended.
        std::string line;
        char c = 0;
        uint32_t count = 0;
        while (line.empty() || line.back() != '\n') {
          if (!processes_.ReadPipe(read_ends[t], &c, 1, &count)) break;
          line.append(&c, count);
        }
        answers[t].push_back(line);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 2; ++t) {
    EXPECT_EQ(answers[t], std::vector<std::string>(kRounds, "holds:no\n"));
    EXPECT_TRUE(processes_.Close(write_ends[t]));
    EXPECT_TRUE(processes_.Close(read_ends[t]));
  }
}

// Starts, kills and closes on several threads at once take turns without
// leaving this process holding anything: the turns themselves open nothing
// that stays, however often two threads meet at one.
TEST_F(ProcessApiTest, StartsAndKillsOnSeveralThreadsLeaveNothingOpen) {
  constexpr int kThreads = 3;
  constexpr int kRounds = 6;
  // Every thread waits for the others at each step, so that they meet
  // there: all start, then all kill at once.
  std::atomic<int> arrived{0};
  auto meet = [&](int step) {
    ++arrived;
    while (arrived < step * kThreads) std::this_thread::yield();
  };
  std::vector<int> ended(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      StartRequest request;
      request.program = ChildProgram();
      request.command_line = ChildCommand({"sleep=20000"});
      for (int round = 0; round < kRounds; ++round) {
        meet(2 * round + 1);
        StartedProcess started;
        uint32_t error = 0;
        const bool ok = processes_.StartProcess(request, &started, &error);
        meet(2 * round + 2);
        if (!ok) continue;
        processes_.KillProcessById(started.pid, 0);
        if (processes_.WaitForProcess(started.process, 20000) ==
            WaitOutcome::kEnded)
          ++ended[t];
        if (started.thread != kNoHandle) processes_.Close(started.thread);
        processes_.Close(started.process);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(ended, std::vector<int>(kThreads, kRounds));
}

#ifndef _WIN32
TEST_F(ProcessApiTest, ClosesOnlyHandlesItGaveOutAndEachOnce) {
  PlatformHandle read_end = kNoHandle;
  PlatformHandle write_end = kNoHandle;
  uint32_t error = 0;
  ASSERT_TRUE(processes_.MakePipe(&read_end, &write_end, &error));
  EXPECT_TRUE(processes_.Close(write_end));
  EXPECT_FALSE(processes_.Close(write_end));
  EXPECT_FALSE(processes_.Close(1));  // standard output is not its own
  EXPECT_TRUE(processes_.Close(read_end));
}
#endif

#ifndef _WIN32
// What a hidden program writes shows nowhere; one that is shown writes to
// this process's own streams.
TEST_F(ProcessApiTest, AHiddenProgramWritesNothingToOurStreams) {
  TempDir dir;
  std::string caught = dir.Child("caught.txt");
  for (int show_window : {0, 1}) {
    fflush(stdout);
    fflush(stderr);
    int saved_out = dup(1);
    int saved_err = dup(2);
    int sink =
        open(caught.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(sink, 0);
    dup2(sink, 1);
    dup2(sink, 2);
    StartRequest request;
    request.program = ChildProgram();
    request.command_line = ChildCommand({"out=shown", "err=shown"});
    request.show_window = show_window;
    StartedProcess started;
    uint32_t error = 0;
    bool ok = processes_.StartProcess(request, &started, &error);
    if (ok) processes_.WaitForProcess(started.process, -1);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    close(sink);
    ASSERT_TRUE(ok);
    Close(started);
    EXPECT_EQ(ReadFileBytes(caught), show_window ? "shownshown" : "")
        << "show_window " << show_window;
  }
}
#endif

// A program given a held folder to start in works inside that very folder:
// the names relative to it that it is given lead there, on POSIX even once
// the folder was moved aside and a link to another folder took its path
// (Windows lets nobody move a held folder).
TEST_F(ProcessApiTest, AProgramStartsInTheHeldFolderItIsGiven) {
  namespace fs = std::filesystem;
  TempDir dir;
  std::unique_ptr<HeldFolder> held = PlatformFileSystem()->HoldNewFolder(
      dir.Child(".quelmo-"), {"ran.txt"}, nullptr);
  ASSERT_NE(held, nullptr);
  const fs::path other = PathOf(dir.Child("other"));
  fs::create_directory(other);
  if constexpr (!kWindows) {
    fs::rename(PathOf(held->path()), PathOf(dir.Child("aside")));
    fs::create_directory_symlink(other, PathOf(held->path()));
  }
  StartRequest request;
  request.program = ChildProgram();
  request.command_line = ChildCommand({"log=ran.txt"});
  request.folder = held->start_folder();
  StartedProcess started;
  uint32_t error = 0;
  ASSERT_TRUE(processes_.StartProcess(request, &started, &error)) << error;
  EXPECT_EQ(processes_.WaitForProcess(started.process, 10000),
            WaitOutcome::kEnded);
  Close(started);
  std::string ran;
  EXPECT_TRUE(held->ReadWholeFile("ran.txt", 100, &ran));
  EXPECT_EQ(ran, "ran\n");
  EXPECT_TRUE(fs::is_empty(other));
  held.reset();
}

// A folder to start in without what the platform starts by (POSIX: the
// descriptor; Windows: the path) is refused, never taken for this
// process's own working folder.
TEST_F(ProcessApiTest, AFolderToStartInWithoutItsHandleOrPathIsRefused) {
  TempDir dir;
  StartRequest request;
  request.program = ChildProgram();
  request.command_line = ChildCommand({"log=ran.txt"});
  if constexpr (kWindows)
    request.folder.handle = 4;
  else
    request.folder.path = dir.str();
  StartedProcess started;
  uint32_t error = 0;
  EXPECT_FALSE(processes_.StartProcess(request, &started, &error));
  EXPECT_NE(error, 0u);
}

TEST_F(ProcessApiTest, EndedProcessWhoseHandleIsClosedCanNoLongerBeReached) {
  StartedProcess started = Start({});
  ASSERT_EQ(processes_.WaitForProcess(started.process, 5000),
            WaitOutcome::kEnded);
  uint32_t pid = started.pid;
  Close(started);
  EXPECT_TRUE(WaitUntil([&] { return !ProcessExists(pid); }, 3000));
  EXPECT_FALSE(processes_.KillProcessById(pid, 0));
}

}  // namespace
}  // namespace quelmo
