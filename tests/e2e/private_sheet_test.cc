// A sheet is read by nobody who cannot read its movie: its mode takes no
// read right the movie lacks, for a movie named directly and through a
// link; the umask still narrows the rest. POSIX modes: Linux only.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host.h"
#include "state/run_state.h"

namespace quelmo {
namespace {

namespace fs = std::filesystem;

// The process's umask for as long as it lives.
class Umask {
 public:
  explicit Umask(mode_t mask) : before_(umask(mask)) {}
  ~Umask() { umask(before_); }

 private:
  mode_t before_;
};

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(PrivateSheet, TakesNoReadRightTheMovieLacks) {
  struct Case {
    const char* name;
    mode_t movie_mode;
    mode_t mask;
    bool through_link;
    mode_t sheet_mode;
  };
  const std::vector<Case> cases = {
      {"a private movie", 0600, 022, false, 0600},
      {"a private movie through a link", 0600, 022, true, 0600},
      {"a movie only its group reads", 0640, 022, false, 0640},
      {"a movie for all, the umask of Debian", 0644, 022, false, 0644},
      {"a movie for all, a narrower umask", 0644, 027, false, 0640},
      {"a movie for all through a link", 0644, 022, true, 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host host(Host::kRealEncoder);
    const std::string movie = host.Movie("private/movie.mkv");
    MakeMovie(movie, 70);
    ASSERT_EQ(chmod(movie.c_str(), c.movie_mode), 0);
    std::string named = movie;
    if (c.through_link) {
      named = host.Movie("open/leak.mkv");
      fs::create_directories(fs::path(named).parent_path());
      fs::create_symlink(movie, named);
    }
    Umask mask(c.mask);
    ASSERT_EQ(host.Run("-c 2 -r 2 " + Q(named)), kExitDone);
    const std::string sheet =
        named.substr(0, named.size() - 4) + std::string("_s.jpg");
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(sheet))) << sheet;
    EXPECT_EQ(ModeOf(sheet), c.sheet_mode);
  }
}

// A walk over a folder others may write meets a link to a private movie.
TEST(PrivateSheet, AWalkGivesALinkedPrivateMovieAPrivateSheet) {
  Host host(Host::kRealEncoder);
  const std::string secret = host.Movie("secret/movie.mkv");
  MakeMovie(secret, 70);
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  const std::string open = host.Movie("open");
  fs::create_directories(open);
  ASSERT_EQ(chmod(open.c_str(), 01777), 0);
  fs::create_symlink(secret, open + "/leak.mkv");
  MakeMovie(open + "/plain.mkv", 70);
  ASSERT_EQ(chmod((open + "/plain.mkv").c_str(), 0644), 0);
  Umask mask(022);
  ASSERT_EQ(host.Run("-c 2 -r 2 " + Q(open)), kExitDone);
  EXPECT_EQ(ModeOf(open + "/leak_s.jpg"), 0600u);
  EXPECT_EQ(ModeOf(open + "/plain_s.jpg"), 0644u);
}

}  // namespace
}  // namespace quelmo
