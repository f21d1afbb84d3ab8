// Folder walks as hosts start them, side by side with other runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "child_support.h"
#include "host.h"
#include "platform/env.h"
#include "platform/platform_parts.h"
#include "state/run_state.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace quelmo {
namespace {

namespace fs = std::filesystem;

// The picture folders (".quelmo-" and 6 more) directly in a folder.
std::vector<std::string> PictureFolders(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code error;
  for (const fs::directory_entry& entry :
       fs::directory_iterator(PathOf(folder), error)) {
    const std::string name = Utf8(entry.path().filename());
    if (name.starts_with(".quelmo-")) found.push_back(name);
  }
  return found;
}

std::vector<std::string> FoldersWalked(const Host& host) {
  std::vector<std::string> folders;
  for (const std::string& line : host.Log())
    if (line.starts_with("Processing folder: ")) folders.push_back(line);
  return folders;
}

// A walk of a tree while another walk's sheet run waits inside its picture
// folder there: the second walk passes that folder over and ends as usual.
TEST(Walk, ASecondWalkAtOncePassesOverTheFirstsPictureFolder) {
  Host first(Host::kFakeEncoder);
  first.SetFakeSheet("gate");
  Touch(first.Movie("a.mkv"));
  Touch(first.Movie("sub/b.mkv"));
  StartedProcess running = first.Start("-c 2 -r 2 " + Q(first.movies()));
  ASSERT_NE(running.pid, 0u);
  EXPECT_TRUE(WaitUntil([&] { return !PictureFolders(first.movies()).empty(); },
                        20000));

  Host second(Host::kFakeEncoder);
  second.DebugOn();
  EXPECT_EQ(second.Run("-c 2 -r 2 " + Q(first.movies())), kExitDone);

  std::ofstream(PathOf(first.app()) / "fake_go.txt") << "go";
  ProcessApi& processes = *PlatformProcessApi();
  processes.WaitForProcess(running.process, 60000);
  uint32_t status = 99;
  processes.ExitCode(running.process, &status);
  processes.Close(running.process);
  if (running.thread != kNoHandle) processes.Close(running.thread);
  EXPECT_EQ(status, 0u);

  EXPECT_EQ(
      FoldersWalked(second),
      (std::vector<std::string>{"Processing folder: " + first.movies(),
                                "Processing folder: " + first.Movie("sub")}));
  EXPECT_EQ(second.Log().back(), kFinishBanner);
  EXPECT_EQ(first.MovieFolderFiles(),
            (std::vector<std::string>{"a.mkv", "a_s.jpg", "sub/b.mkv",
                                      "sub/b_s.jpg"}));
}

// --skip-existing and a movie dated a year ahead (touch -d): the first walk
// makes its sheet, the next keeps it.
TEST(Walk, SkipExistingKeepsTheSheetOfAMovieDatedAhead) {
  Host host(Host::kFakeEncoder);
  host.DebugOn();
  Touch(host.Movie("ahead.mkv"));
  fs::last_write_time(
      PathOf(host.Movie("ahead.mkv")),
      fs::file_time_type::clock::now() + std::chrono::hours(24 * 365));
  const std::string options = "--skip-existing -c 2 -r 2 " + Q(host.movies());
  ASSERT_EQ(host.Run(options), kExitDone);
  ASSERT_TRUE(fs::exists(PathOf(host.Movie("ahead_s.jpg"))));
  const size_t calls = host.FakeCalls().size();

  ASSERT_EQ(host.Run(options), kExitDone);
  EXPECT_EQ(host.FakeCalls().size(), calls);  // neither probed nor made
  const std::vector<std::string> log = host.Log();
  EXPECT_EQ(std::count(log.begin(), log.end(),
                       ".........Sheet is there and the movie is dated ahead - "
                       "Skipping"),
            1);
}

// A folder made on the host's side with CON.mp4, CONIN$.mp4 and conout$.avi
// beside ok.mp4: on Windows the walk passes each device's name over with its
// own line (FFmpeg would read or write the console); elsewhere they are
// movies like any.
TEST(Walk, AMovieNamedForAWindowsDeviceIsPassedOverOnWindows) {
  const char* folder = getenv("QUELMO_TEST_DEVICE_NAMES");
  ASSERT_NE(folder, nullptr) << "run the tests through CTest";
  Host host(Host::kFakeEncoder);
  host.DebugOn();
  EXPECT_EQ(host.Run("-c 2 -r 2 " + Q(folder)), kExitDone);
  const std::vector<std::string> log = host.Log();
  std::vector<std::string> expected;
  for (const char* name : {"CON.mp4", "CONIN$.mp4", "conout$.avi"}) {
    const std::string device = std::string(folder) + kPathSeparator + name;
    const bool passed_over =
        std::count(log.begin(), log.end(),
                   "...Device name, not a movie - Skipping: " + device) == 1;
    EXPECT_EQ(passed_over, kWindows) << name;
    if (!kWindows) expected.push_back(device);
  }
  std::vector<std::string> movies;
  for (const std::vector<std::string>& call : host.FakeCalls())
    if (call.size() == 2 && call[0] == "-i") movies.push_back(call[1]);
  expected.push_back(std::string(folder) + kPathSeparator + "ok.mp4");
  std::sort(movies.begin(), movies.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(movies, expected);
}

#ifndef _WIN32
// Another user's run holds its picture folder (mode 0700) in a folder
// everyone writes to: a walk by someone else cannot list it, and passes it
// over. Run as the user nobody, so root only (root lists everything).
TEST(Walk, AnotherUsersPictureFolderThatCannotBeListedIsPassedOver) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  Host host(Host::kFakeEncoder);
  host.DebugOn();
  Touch(host.Movie("a.mkv"));
  Touch(host.Movie(".quelmo-Xy12Zw/s.jpg"));
  fs::permissions(PathOf(host.Movie(".quelmo-Xy12Zw")), fs::perms::owner_all);
  for (const std::string& open : {host.app(), host.movies()})
    fs::permissions(PathOf(open), fs::perms::all);

  EXPECT_EQ(
      RunAndWait("/usr/bin/setpriv",
                 {"--reuid=65534", "--regid=65534", "--clear-groups",
                  host.app() + "/quelmo", "-c", "2", "-r", "2", host.movies()}),
      kExitDone);

  EXPECT_EQ(FoldersWalked(host),
            (std::vector<std::string>{"Processing folder: " + host.movies()}));
  EXPECT_TRUE(fs::exists(PathOf(host.Movie("a_s.jpg"))));
}
#endif

}  // namespace
}  // namespace quelmo
