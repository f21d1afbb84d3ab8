// The run's own folder beside the movie, under a user who may write the
// movie's folder and swaps the run's folder for a link while the run works.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "host.h"
#ifndef _WIN32
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#endif
#include "state/run_state.h"

namespace quelmo {
namespace {

namespace fs = std::filesystem;

// The files of a folder and their contents, one level deep.
std::map<std::string, std::string> Contents(const fs::path& folder) {
  std::map<std::string, std::string> contents;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    contents[Utf8(entry.path().filename())] = ReadFileBytes(Utf8(entry.path()));
  return contents;
}

// Another user's folder holding files named like the run's own, and a swap
// of the run's folder for a link to it, a while after the folder appears
// (from at once to after the encoder is done). However the swap lands,
// nothing of that folder is removed, and the folder moved aside goes at the
// run's end (it holds nothing of anyone else's).
TEST(RunFolder, ASwapForALinkNeverReachesWhatTheLinkLeadsTo) {
  if constexpr (kWindows)
    GTEST_SKIP() << "the Windows tests cannot make a link";
  Host host(Host::kFakeEncoder);
  constexpr int kEncoderMs = 30;
  host.SetFakeSheet("slow " + std::to_string(kEncoderMs));
  Touch(host.Movie("film.avi"));
  const fs::path movies = PathOf(host.movies());
  const fs::path victim = PathOf(host.app()).parent_path() / "victim";
  fs::create_directory(victim);
  const std::map<std::string, std::string> held = {
      {"keep.txt", "private"}, {"s.ffconcat", "list"}, {"s.picks", "picks"}};
  for (const auto& [name, content] : held)
    std::ofstream(victim / name, std::ios::binary) << content;
  std::mt19937 random(7);
  int swapped = 0;
  for (int run = 0; run < 60; ++run) {
    SCOPED_TRACE(run);
    const int delay_ms = static_cast<int>(random() % (kEncoderMs + 20));
    std::atomic<bool> done = false;
    std::atomic<bool> swapped_this_run = false;
    std::thread swapper([&] {
      while (!done) {
        std::error_code error;
        for (const fs::directory_entry& entry :
             fs::directory_iterator(movies, error)) {
          const std::string name = Utf8(entry.path().filename());
          if (!name.starts_with(".quelmo-") || entry.is_symlink(error))
            continue;
          std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
          fs::rename(entry.path(), movies / (".aside-" + std::to_string(run)),
                     error);
          if (error) continue;
          fs::create_directory_symlink(victim, entry.path(), error);
          swapped_this_run = true;
          return;
        }
      }
    });
    const int status = host.Run("-c 2 -r 2 " + Q(host.Movie("film.avi")));
    done = true;
    swapper.join();
    EXPECT_TRUE(status == kExitDone || status == kExitSheetNotMade) << status;
    // Whatever the encoder wrote through the link may stay; nothing of the
    // other user's went.
    std::map<std::string, std::string> now = Contents(victim);
    now.erase("s.jpg");
    ASSERT_EQ(now, held);
    std::error_code error;
    fs::remove(victim / "s.jpg", error);
    for (const fs::directory_entry& entry : fs::directory_iterator(movies)) {
      const std::string name = Utf8(entry.path().filename());
      if (name.starts_with(".aside-")) {
        ADD_FAILURE() << name << " stays, holding "
                      << std::distance(fs::directory_iterator(entry.path()),
                                       fs::directory_iterator());
        fs::remove_all(entry.path());
      } else if (name.starts_with(".quelmo-")) {
        EXPECT_TRUE(entry.is_symlink()) << name;
        fs::remove(entry.path());
      }
    }
    fs::remove(movies / "film_s.jpg", error);
    if (swapped_this_run) ++swapped;
  }
  // The swaps did land (the encoder is slow enough for that).
  EXPECT_GT(swapped, 0);
}

// Folders a run left behind (killed where no signal could be caught): a
// walk clears one that no live run holds, of the run's own files only, and
// leaves one a live run holds (its lock taken), a link of that name and
// every file of another name.
TEST(RunFolder, AWalkClearsWhatADeadRunLeftAndNothingElse) {
#ifdef _WIN32
  GTEST_SKIP() << "the lock is POSIX's; Windows: see file_system_test.cc";
#else
  Host host(Host::kFakeEncoder);
  Touch(host.Movie("film.avi"));
  const fs::path movies = PathOf(host.movies());
  // The fast sheet's own, and those of its several decoders.
  const std::vector<std::string> own = {"s.jpg",    "s.ffconcat",
                                        "s.picks",  "s0.ffconcat",
                                        "s1.picks", "s.tiles.ffconcat"};
  for (const char* folder :
       {".quelmo-dead01", ".quelmo-live01", ".quelmo-more01", "victim"}) {
    fs::create_directory(movies / folder);
    for (const std::string& name : own)
      std::ofstream(movies / folder / name) << name;
  }
  // Frames of a decoder (".nut" is a movie's ending: not in the walk's way).
  std::ofstream(movies / ".quelmo-dead01" / "s7.nut") << "frames";
  std::ofstream(movies / ".quelmo-more01" / "other.txt") << "other";
  fs::create_directory_symlink(movies / "victim", movies / ".quelmo-link01");
  const int live = open((movies / ".quelmo-live01").c_str(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  ASSERT_EQ(flock(live, LOCK_EX | LOCK_NB), 0);

  EXPECT_EQ(host.Run("-c 2 -r 2 " + Q(host.movies() + kPathSeparator)),
            kExitDone);
  close(live);
  EXPECT_FALSE(fs::exists(movies / ".quelmo-dead01"));
  EXPECT_EQ(Contents(movies / ".quelmo-more01"),
            (std::map<std::string, std::string>{{"other.txt", "other"}}));
  for (const char* kept : {".quelmo-live01", "victim"})
    EXPECT_EQ(Contents(movies / kept).size(), own.size()) << kept;
  EXPECT_TRUE(fs::is_symlink(movies / ".quelmo-link01"));
  EXPECT_TRUE(fs::exists(movies / "film_s.jpg"));
#endif
}

}  // namespace
}  // namespace quelmo

namespace quelmo {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32
// Runs program with arguments and waits for it: standard error on a new
// pseudo-terminal, as a person at a terminal has it, or on a pipe; what it
// wrote there in *error, and its exit status.
int RunWatchingErrors(const std::string& program,
                      const std::vector<std::string>& arguments, bool terminal,
                      std::string* error) {
  int master = -1;
  std::string slave;
  int pipe_ends[2] = {-1, -1};
  if (terminal) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
      ADD_FAILURE() << "no pseudo-terminal";
      return -1;
    }
    slave = ptsname(master);
  } else if (pipe(pipe_ends) != 0) {
    ADD_FAILURE() << "no pipe";
    return -1;
  } else {
    master = pipe_ends[0];
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int in = open("/dev/null", O_RDONLY);
    const int out = open("/dev/null", O_WRONLY);
    const int err = terminal ? open(slave.c_str(), O_RDWR) : pipe_ends[1];
    if (in < 0 || out < 0 || err < 0) _exit(120);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    close(master);
    execv(program.c_str(), argv.data());
    _exit(121);
  }
  if (!terminal) close(pipe_ends[1]);
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    error->append(buffer, static_cast<size_t>(n));
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What a folder holds, one level deep: a link as "-> " and where it leads,
// a file as its content.
std::map<std::string, std::string> Entries(const fs::path& folder) {
  std::map<std::string, std::string> entries;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::string name = Utf8(entry.path().filename());
    entries[name] = entry.is_symlink()
                        ? "-> " + Utf8(fs::read_symlink(entry.path()))
                        : ReadFileBytes(Utf8(entry.path()));
  }
  return entries;
}

// Another user's folder, attacker, with a link or a file under every name
// FFmpeg is given inside the run's folder: each print links to secret, each
// picture and frame file is a link into victim that leads nowhere yet, and
// each list names another movie.
struct Attack {
  Attack(const fs::path& base, const std::string& other)
      : secret(base / "secret"),
        victim(base / "victim"),
        attacker(base / "attacker"),
        list("ffconcat version 1.0\nfile '" + other + "'\n") {
    std::ofstream(secret, std::ios::binary) << "secret\n";
    fs::create_directory(victim);
    fs::create_directory(attacker);
    std::vector<std::string> prints = {"s.picks"};
    std::vector<std::string> pictures = {"s.jpg"};
    lists = {"s.ffconcat", "s.tiles.ffconcat"};
    for (int j = 0; j < 4; ++j) {
      const std::string batch = "s" + std::to_string(j);
      prints.push_back(batch + ".picks");
      pictures.push_back(batch + ".nut");
      lists.push_back(batch + ".ffconcat");
    }
    for (const std::string& name : prints)
      fs::create_symlink(secret, attacker / name);
    for (const std::string& name : pictures)
      fs::create_symlink(victim / name, attacker / name);
    for (const std::string& name : lists)
      std::ofstream(attacker / name, std::ios::binary) << list;
    planted = Entries(attacker);
  }

  // The secret keeps its bytes, nothing appears in the victim's folder, and
  // the attacker's folder stays as it was.
  void ExpectNothingReached() const {
    EXPECT_EQ(ReadFileBytes(Utf8(secret)), "secret\n");
    EXPECT_TRUE(fs::is_empty(victim)) << Utf8(victim);
    EXPECT_EQ(Entries(attacker), planted);
  }

  // Everything as it was planted, whatever a run changed.
  void PutBack() const {
    fs::remove_all(victim);
    fs::create_directory(victim);
    std::ofstream(secret, std::ios::binary) << "secret\n";
    for (const fs::directory_entry& entry : fs::directory_iterator(attacker))
      if (!planted.count(Utf8(entry.path().filename())))
        fs::remove_all(entry.path());
    for (const std::string& name : lists)
      std::ofstream(attacker / name, std::ios::binary) << list;
  }

  fs::path secret, victim, attacker;
  std::string list;                // names another movie
  std::vector<std::string> lists;  // the names of the lists
  std::map<std::string, std::string> planted;
};

// Until done: the first folder of a run that appears in movies is renamed
// aside (".aside-" and the attempt) after delay_ms, and a link to attacker
// takes its name.
void SwapTheRunFolder(const fs::path& movies, const fs::path& attacker,
                      int attempt, int delay_ms, const std::atomic<bool>& done,
                      std::atomic<bool>* swapped) {
  while (!done) {
    std::error_code error;
    for (const fs::directory_entry& entry :
         fs::directory_iterator(movies, error)) {
      const std::string name = Utf8(entry.path().filename());
      if (!name.starts_with(".quelmo-") || entry.is_symlink(error)) continue;
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      fs::rename(entry.path(), movies / (".aside-" + std::to_string(attempt)),
                 error);
      if (error) continue;
      fs::create_directory_symlink(attacker, entry.path(), error);
      *swapped = true;
      return;
    }
  }
}

// A run through a swap makes the sheet a run without one makes, unless the
// swap landed between the folder's making and its taking: that leaves the
// run no folder of its own, so no sheet, and the run says why. False then.
bool ExpectTheSheetOrWhyNot(int status, const std::string& errors,
                            const std::string& sheet, const std::string& made) {
  if (status == kExitSheetNotMade) {
    EXPECT_NE(errors.find("(no folder for FFmpeg's picture could be made"),
              std::string::npos)
        << errors;
    EXPECT_FALSE(fs::exists(PathOf(sheet)));
    return false;
  }
  EXPECT_EQ(status, kExitDone) << errors;
  EXPECT_TRUE(ReadFileBytes(sheet) == made)
      << "the sheet is not the one a run without a swap makes";
  return true;
}

// Removes the folders a run left in movies: one renamed aside is empty,
// and one of the run's own names is the link the swap made.
void ClearTheRunFolders(const fs::path& movies) {
  for (const fs::directory_entry& entry : fs::directory_iterator(movies)) {
    const std::string name = Utf8(entry.path().filename());
    if (name.starts_with(".aside-")) {
      EXPECT_TRUE(fs::is_empty(entry.path())) << name;
      fs::remove_all(entry.path());
    } else if (name.starts_with(".quelmo-")) {
      EXPECT_TRUE(entry.is_symlink()) << name;
      fs::remove(entry.path());
    }
  }
}
#endif

// Another user's folder with a link or a file under every name FFmpeg is
// given inside the run's folder: each print links to a secret file, each
// picture and frame file is a link into a victim's folder that leads
// nowhere yet, and each list names another movie. The run's folder is
// swapped for a link to it while the real FFmpeg works, at the terminal
// (where the frames are printed), with --strict, through several decoders
// and for the key-frame sheet. FFmpeg never follows a link of that folder:
// the secret keeps its bytes, nothing appears in the victim's folder, the
// other user's folder stays as it was, and the sheet is the one a run
// without a swap makes; only a swap that lands before the run took its new
// folder leaves no sheet, with the reason.
TEST(RunFolderEncoder, FFmpegNeverFollowsALinkInTheSwappedFolder) {
  if constexpr (kWindows)
    GTEST_SKIP() << "the Windows tests cannot make a link";
#ifndef _WIN32
  Host host(Host::kRealEncoder);
  const std::string movie = host.Movie("film.mkv");
  MakeMovie(movie, 200);
  const fs::path movies = PathOf(host.movies());
  const fs::path base = PathOf(host.app()).parent_path();
  const std::string other = Utf8(base / "other.mkv");
  ASSERT_EQ(EncodeMovie({"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi",
                         "-i", "color=white:s=160x90:r=1:d=200", "-pix_fmt",
                         "yuv420p", "-c:v", "libx264", "-preset", "ultrafast",
                         "-g", "10", other}),
            0);
  Attack attack(base, other);
  ASSERT_EQ(chmod(attack.secret.c_str(), 0600), 0);

  struct Case {
    const char* what;
    std::vector<std::string> options;  // before the grid
    bool terminal = false;
  };
  const Case cases[] = {
      {"at a terminal", {}, true},
      {"--strict", {"--strict"}},
      {"--fast --decoders 4", {"--fast", "--decoders", "4"}},
      {"--keyframes", {"--keyframes"}},
  };
  const std::string program = host.app() + "/quelmo";
  const std::string sheet = host.Movie("film_s.jpg");
  std::mt19937 random(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> arguments = c.options;
    for (const char* grid : {"-c", "3", "-r", "2", "-B", "10", "-w", "480"})
      arguments.push_back(grid);
    arguments.push_back(movie);
    auto run = [&](std::string* errors) {
      return RunWatchingErrors(program, arguments, c.terminal, errors);
    };
    std::string first_errors;
    ASSERT_EQ(run(&first_errors), kExitDone) << first_errors;
    const std::string made = ReadFileBytes(sheet);
    ASSERT_FALSE(made.empty());
    fs::remove(PathOf(sheet));
    int swapped = 0;
    int made_after_swap = 0;
    for (int attempt = 0; attempt < 25; ++attempt) {
      SCOPED_TRACE(attempt);
      const int delay_ms = static_cast<int>(random() % 60);
      std::atomic<bool> done = false;
      std::atomic<bool> swapped_this_run = false;
      std::thread swapper([&] {
        SwapTheRunFolder(movies, attack.attacker, attempt, delay_ms, done,
                         &swapped_this_run);
      });
      std::string errors;
      const int status = run(&errors);
      done = true;
      swapper.join();
      attack.ExpectNothingReached();
      if (ExpectTheSheetOrWhyNot(status, errors, sheet, made) &&
          swapped_this_run)
        ++made_after_swap;
      // Put back what a run may have changed, for the next.
      attack.PutBack();
      ClearTheRunFolders(movies);
      std::error_code error;
      fs::remove(PathOf(sheet), error);
      if (swapped_this_run) ++swapped;
      if (HasFatalFailure()) return;
    }
    // The swaps did land, and sheets were made through them.
    EXPECT_GT(swapped, 0);
    EXPECT_GT(made_after_swap, 0);
  }
#endif
}

}  // namespace
}  // namespace quelmo
