// What a hostile library, host or machine does to the built program: links
// that lead nowhere, names too long for the system, streams nobody reads,
// children that never end or leave children of their own. Each test starts
// the program as a host would and judges it by what it leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "child_support.h"
#include "host.h"
#include "platform/env.h"
#include "platform/platform_parts.h"
#include "registry/c_registry.h"
#include "registry_test_support.h"
#include "state/run_state.h"
#include "temp_dir.h"

#ifndef _WIN32
#include <sqlite3.h>
#endif

namespace quelmo {
namespace {

namespace fs = std::filesystem;

// A folder holding a movie and links whose targets are gone: the links are
// passed over, the movie gets its sheet, and the walk ends well.
TEST(PlatformFaults, DanglingLinksBesideAMovieDoNotEndTheWalk) {
#ifdef _WIN32
  GTEST_SKIP() << "the Windows tests cannot make a link";
#else
  Host host(Host::kFakeEncoder);
  host.DebugOn();
  Touch(host.Movie("film.mkv"));
  // Many links, so that one of them comes last in any order of the folder.
  for (int i = 0; i < 20; ++i)
    fs::create_symlink(PathOf(host.Movie("gone")),
                       PathOf(host.Movie("old" + std::to_string(i) + ".mkv")));
  EXPECT_EQ(host.Run("-c 4 -r 3 " + Q(host.movies() + kPathSeparator)),
            kExitDone);
  EXPECT_EQ(host.MovieFolderFiles(),
            (std::vector<std::string>{"film.mkv", "film_s.jpg"}));
  std::vector<std::string> log = host.Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), kFinishBanner);
#endif
}

// Another program holds the machine's registry store locked (an exclusive
// transaction open) for the whole of every run: each run takes the values
// it reads there as not set, at once, says so in its run log when it
// writes one, and makes its sheet. The store holds debug and fast "1":
// once the lock is gone the same run reads them.
TEST(PlatformFaults, ALockedRegistryStoreReadsAsNotSet) {
#ifdef _WIN32
  GTEST_SKIP() << "the Windows registry has no lock to hold";
#else
  TempDir store;
  const std::string path = store.Child("registry.db");
  // The program started finds the store through the environment it gets.
  struct Variable {
    const char* name;
    std::optional<std::string> before;
    Variable(const char* n, const char* value) : name(n) {
      if (const char* now = getenv(name)) before = now;
      SetEnvironment(name, value);
    }
    ~Variable() { SetEnvironment(name, before ? before->c_str() : nullptr); }
  };
  const Variable one_file("QUELMO_REGISTRY", nullptr);
  const Variable machine("QUELMO_MACHINE_REGISTRY", path.c_str());
  for (const char* name : {"debug", "fast"})
    ASSERT_EQ(WriteStored(PlatformRegistryApi(), RootKey(kHkeyLocalMachine),
                          "SOFTWARE\\QUELMO", name, kRegSz, Sz("1")),
              kRegSuccess);
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr),
            SQLITE_OK);

  Host host(Host::kFakeEncoder);
  const std::string movie = host.Movie("film.avi");
  Touch(movie);
  const std::string text = "-c 4 -r 3 " + Q(movie);
  // Without the marker: debug is not set, so no log at all.
  EXPECT_EQ(host.Run(text), kExitDone);
  EXPECT_FALSE(host.LogExists());
  EXPECT_TRUE(fs::exists(PathOf(host.Movie("film_s.jpg"))));
  // With the marker: the log tells of both values.
  host.DebugOn();
  fs::remove(PathOf(host.Movie("film_s.jpg")));
  EXPECT_EQ(host.Run(text), kExitDone);
  const std::vector<std::string> log = host.Log();
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[1],
            "...The registry store is locked by another program - debug is "
            "taken as not set");
  EXPECT_EQ(log[2], "Commandline options: " + text);
  EXPECT_EQ(log[3],
            "...The registry store is locked by another program - fast is "
            "taken as not set");
  EXPECT_EQ(log.back(), kFinishBanner);
  EXPECT_TRUE(fs::exists(PathOf(host.Movie("film_s.jpg"))));
  EXPECT_EQ(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(holder);

  // The lock gone, the same values are read: debug without the marker.
  fs::remove(PathOf(host.app() + "/quelmo.debug"));
  fs::remove(PathOf(host.app() + "/quelmo_replacement.log"));
  fs::remove(PathOf(host.Movie("film_s.jpg")));
  EXPECT_EQ(host.Run(text), kExitDone);
  EXPECT_TRUE(host.LogExists());
#endif
}

// A host that closed its end of the program's output pipe: what the program
// writes there is lost, and the run goes on to its end all the same.
TEST(PlatformFaults, AClosedOutputPipeDoesNotEndTheRun) {
  if constexpr (kWindows) {
    GTEST_SKIP() << "a message there is a window, not a write";
  }
  Host host(Host::kFakeEncoder);
  host.DebugOn();
  Touch(host.Movie("film.avi"));
  // An encoder that cannot be started: the program writes its message to
  // standard error, then ends as for an empty report.
  fs::permissions(
      PathOf(host.app() + kPathSeparator + kEncoderName),
      fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
      fs::perm_options::remove);
  ProcessApi& processes = *PlatformProcessApi();
  PlatformHandle read_end = kNoHandle, write_end = kNoHandle;
  uint32_t error = 0;
  ASSERT_TRUE(processes.MakePipe(&read_end, &write_end, &error));
  processes.Close(read_end);
  EXPECT_EQ(
      host.RunWithOutput("-c 4 -r 3 " + Q(host.Movie("film.avi")), write_end),
      kExitMovieTooShort);
  processes.Close(write_end);
  std::vector<std::string> log = host.Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "...ERROR - Movie length is too short: 0");
  EXPECT_EQ(log.back(), kFinishBanner);
}

// A host that kills the program while its encoder runs: the encoder and
// what the encoder started end with it.
TEST(PlatformFaults, KillingTheProgramEndsItsEncoderAndWhatThatStarted) {
  Host host(Host::kFakeEncoder);
  host.SetFakeSheet("hang-with-child");
  Touch(host.Movie("film.avi"));
  StartedProcess program = host.Start("-c 4 -r 3 " + Q(host.Movie("film.avi")));
  ASSERT_NE(program.pid, 0u);
  ProcessApi& processes = *PlatformProcessApi();
  EXPECT_TRUE(WaitUntil(
      [&] { return FakeEncoderPid(host) != 0 && FakeGrandchildPid(host) != 0; },
      20000));
  uint32_t encoder = FakeEncoderPid(host);
  uint32_t grandchild = FakeGrandchildPid(host);
  EndProcess(program.pid);  // SIGKILL, TerminateProcess: no clean-up
  processes.WaitForProcess(program.process, 10000);
  processes.Close(program.process);
  if (program.thread != kNoHandle) processes.Close(program.thread);
  ASSERT_NE(encoder, 0u);
  ASSERT_NE(grandchild, 0u);
  EXPECT_TRUE(WaitUntil([&] { return !ProcessRuns(encoder); }, 5000));
  EXPECT_TRUE(WaitUntil([&] { return !ProcessRuns(grandchild); }, 5000));
  // Nothing is left behind even when the mend is missing.
  if (ProcessRuns(encoder)) EndProcess(encoder);
  if (ProcessRuns(grandchild)) EndProcess(grandchild);
}

// A host that reads the program's output only after it ends: an encoder that
// writes much is never stopped by that full pipe, since no hidden child
// writes to the program's own streams.
TEST(PlatformFaults, AnOutputPipeNobodyReadsDoesNotStopTheEncoder) {
  Host host(Host::kFakeEncoder);
  host.SetFakeSheet("loud");
  Touch(host.Movie("film.avi"));
  ProcessApi& processes = *PlatformProcessApi();
  PlatformHandle read_end = kNoHandle, write_end = kNoHandle;
  uint32_t error = 0;
  ASSERT_TRUE(processes.MakePipe(&read_end, &write_end, &error));
  EXPECT_EQ(
      host.RunWithOutput("-c 4 -r 3 " + Q(host.Movie("film.avi")), write_end),
      kExitDone);
  processes.Close(write_end);
  processes.Close(read_end);
  EXPECT_EQ(host.MovieFolderFiles(),
            (std::vector<std::string>{"film.avi", "film_s.jpg"}));
}

}  // namespace
}  // namespace quelmo
