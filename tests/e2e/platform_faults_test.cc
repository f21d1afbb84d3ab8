// What a hostile library, host or machine does to the built program: links
// that lead nowhere, names too long for the system, streams nobody reads,
// children that never end or leave children of their own. Each test starts
// the program as a host would and judges it by what it leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "child_support.h"
#include "host.h"
#include "platform/env.h"
#include "state/run_state.h"

namespace quelmo {
namespace {

namespace fs = std::filesystem;

std::string Q(const std::string& text) { return "\"" + text + "\""; }

void Touch(const std::string& path) {
  fs::create_directories(PathOf(path).parent_path());
  std::ofstream(PathOf(path)) << "x";
}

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

}  // namespace
}  // namespace quelmo
