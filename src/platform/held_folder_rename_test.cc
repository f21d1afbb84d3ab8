// The POSIX held folder when another user who may write the folder that
// holds it renames it aside at the very instant between two of its steps.
// This program defines its own mkdirat, flock and unlinkat, which the
// platform library links to in place of the C library's: each makes the
// system call itself, and a test may play a rename just after a making,
// just before a locking, or just before a removal of a folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/fanotify.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform_parts.h"
#include "temp_dir.h"

namespace {

// What a test plays at each call: the call's folder and name (for flock,
// the folder the descriptor holds and no name).
struct Plays {
  std::function<void(int, const char*)> after_making;
  std::function<void(int)> before_locking;
  std::function<void(int, const char*)> before_removing_folder;
};
Plays plays;

}  // namespace

extern "C" int mkdirat(int dirfd, const char* name, mode_t mode) {
  const int made = static_cast<int>(syscall(SYS_mkdirat, dirfd, name, mode));
  if (made == 0 && plays.after_making) plays.after_making(dirfd, name);
  return made;
}

extern "C" int flock(int fd, int operation) {
  if (plays.before_locking) plays.before_locking(fd);
  return static_cast<int>(syscall(SYS_flock, fd, operation));
}

extern "C" int unlinkat(int dirfd, const char* name, int flags) {
  if ((flags & AT_REMOVEDIR) != 0 && plays.before_removing_folder)
    plays.before_removing_folder(dirfd, name);
  return static_cast<int>(syscall(SYS_unlinkat, dirfd, name, flags));
}

namespace quelmo {
namespace {

namespace fs = std::filesystem;

// The entries of a folder, by name.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class HeldFolderRename : public ::testing::Test {
 protected:
  HeldFolderRename() {
    fs::create_directory(dir_.path() / "movies");
    fs::create_directory(dir_.path() / "victim");
    std::ofstream(dir_.path() / "victim" / "s.jpg") << "another's";
  }
  ~HeldFolderRename() override { plays = Plays(); }

  std::string Prefix() const { return dir_.Child("movies/.quelmo-"); }
  fs::path Movies() const { return dir_.path() / "movies"; }
  std::string Victim() const { return dir_.Child("victim"); }

  // Renames the entry name of the folder dirfd holds to aside, and puts a
  // link to the victim in its place when with_link.
  void Swap(int dirfd, const std::string& name, const std::string& aside,
            bool with_link) const {
    ASSERT_EQ(renameat(dirfd, name.c_str(), dirfd, aside.c_str()), 0) << name;
    if (with_link) {
      ASSERT_EQ(symlinkat(Victim().c_str(), dirfd, name.c_str()), 0);
    }
  }

  TempDir dir_;
};

// A rename that lands between the folder's making and its taking leaves the
// run no folder; the folder made goes wherever the rename put it, and the
// link in its place and what it leads to stay.
TEST_F(HeldFolderRename, AFolderSwappedBeforeItIsTakenGoesByItsNewName) {
  // Only the system can tell which folder was made once it has another
  // name; where it tells nothing (an older kernel, a file system that gives
  // no handles for it, such as tmpfs on older kernels), a folder renamed so
  // early stays.
  const int group =
      fanotify_init(FAN_CLASS_NOTIF | FAN_REPORT_DFID_NAME_TARGET, O_RDONLY);
  const bool tells =
      group >= 0 && fanotify_mark(group, FAN_MARK_ADD, FAN_CREATE | FAN_ONDIR,
                                  AT_FDCWD, Movies().c_str()) == 0;
  if (group >= 0) close(group);
  if (!tells) GTEST_SKIP() << "the system tells not which folder was made";
  struct Case {
    const char* name;
    bool at_locking;  // else just after the making
    bool with_link;
  };
  for (const Case& c : {Case{"made, then renamed", false, false},
                        Case{"made, then swapped for a link", false, true},
                        Case{"opened, then renamed", true, false},
                        Case{"opened, then swapped for a link", true, true}}) {
    SCOPED_TRACE(c.name);
    std::string made;
    int parent = -1;
    auto swap = [&] {
      plays = Plays();
      Swap(parent, made, "aside", c.with_link);
    };
    plays.after_making = [&](int dirfd, const char* name) {
      parent = dirfd;
      made = name;
      if (!c.at_locking) swap();
    };
    if (c.at_locking) plays.before_locking = [&](int) { swap(); };
    EXPECT_EQ(HoldNewPlatformFolder(Prefix(), {"s.jpg"}, nullptr), nullptr);
    plays = Plays();
    ASSERT_FALSE(made.empty());
    if (c.with_link) {
      EXPECT_EQ(Names(Movies()), std::vector<std::string>{made});
      EXPECT_TRUE(fs::is_symlink(Movies() / made));
      fs::remove(Movies() / made);
    } else {
      EXPECT_TRUE(fs::is_empty(Movies())) << Names(Movies())[0];
    }
    EXPECT_EQ(ReadFileBytes(dir_.Child("victim/s.jpg")), "another's");
    fs::remove_all(Movies() / "aside");
  }
}

// A rename that lands between the check that the folder's name still leads
// to it and its removal, at the run's end or in a walk's clearing of an
// abandoned folder, even again and again while it is looked for: the
// folder goes by whatever name it has in the end.
TEST_F(HeldFolderRename, AFolderRenamedAtItsRemovalGoesByItsNewName) {
  struct Case {
    const char* name;
    bool abandoned;  // a walk clears it; else the run that holds it ends
    int renames;     // at as many removals, one after another
    bool with_link;
  };
  for (const Case& c : {Case{"at its end, renamed", false, 1, false},
                        Case{"at its end, swapped for a link", false, 1, true},
                        Case{"at its end, renamed thrice", false, 3, true},
                        Case{"cleared, renamed", true, 1, false},
                        Case{"cleared, swapped for a link", true, 1, true},
                        Case{"cleared, renamed thrice", true, 3, true}}) {
    SCOPED_TRACE(c.name);
    // A run killed where no signal could be caught leaves its folder (its
    // lock went with the process); a live run holds its own.
    std::unique_ptr<HeldFolder> held;
    std::string path = dir_.Child("movies/.quelmo-dead01");
    if (c.abandoned) {
      fs::create_directory(path);
      std::ofstream(fs::path(path) / "s.jpg") << "sheet";
    } else {
      held = HoldNewPlatformFolder(Prefix(), {"s.jpg"}, nullptr);
      ASSERT_NE(held, nullptr);
      ASSERT_TRUE(held->WriteNewFile("s.jpg", "sheet"));
      path = held->path();
    }
    const std::string name = fs::path(path).filename().string();
    int renamed = 0;
    plays.before_removing_folder = [&](int dirfd, const char* entry) {
      if (renamed == c.renames) return;
      const std::string from = entry;
      ++renamed;
      Swap(dirfd, from, "aside" + std::to_string(renamed),
           c.with_link && from == name);
    };
    if (c.abandoned) {
      EXPECT_TRUE(RemoveAbandonedPlatformFolder(path, {"s.jpg"}));
    } else {
      held.reset();
    }
    plays = Plays();
    EXPECT_EQ(renamed, c.renames);
    if (c.with_link) {
      EXPECT_EQ(Names(Movies()), std::vector<std::string>{name});
      EXPECT_TRUE(fs::is_symlink(Movies() / name));
      fs::remove(Movies() / name);
    } else {
      EXPECT_TRUE(fs::is_empty(Movies())) << Names(Movies())[0];
    }
    EXPECT_EQ(ReadFileBytes(dir_.Child("victim/s.jpg")), "another's");
    for (const std::string& left : Names(Movies()))
      fs::remove_all(Movies() / left);
  }
}

}  // namespace
}  // namespace quelmo
