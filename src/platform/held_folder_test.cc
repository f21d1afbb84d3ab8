// The folders a sheet is made in, on the real file system of this platform:
// a fresh folder for the picture, held while the run works in it; what a
// swap, a move or another user's right does to it; and the clearing away
// of a folder a dead run left.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "platform/env.h"
#include "platform/platform_parts.h"
#include "temp_dir.h"

namespace quelmo {
namespace {

namespace fs = std::filesystem;

// The calls that make a sheet: a fresh folder for the picture, held; its
// size, the rename over the sheet, and the clearing up of its own names.
TEST(FileSystem, HoldsFreshFoldersAndGivesThePictureTheSheetsName) {
  TempDir dir;
  FileSystem& files = *PlatformFileSystem();
  const std::string prefix = dir.Child(".quelmo-");
  std::unique_ptr<HeldFolder> first =
      files.HoldNewFolder(prefix, {"s.jpg"}, nullptr);
  std::unique_ptr<HeldFolder> second =
      files.HoldNewFolder(prefix, {"s.jpg", "s.list"}, nullptr);
  ASSERT_TRUE(first != nullptr && second != nullptr);
  EXPECT_NE(first->path(), second->path());
  for (const HeldFolder* held : {first.get(), second.get()}) {
    const std::string& made = held->path();
    EXPECT_EQ(made.size(), prefix.size() + 6) << made;
    EXPECT_EQ(made.substr(0, prefix.size()), prefix);
    EXPECT_EQ(files.FolderExists(made), Presence::kPresent);
    EXPECT_TRUE(fs::is_empty(PathOf(made)));
  }
  if constexpr (!kWindows) {
    EXPECT_EQ(fs::status(PathOf(first->path())).permissions() & fs::perms::all,
              fs::perms::owner_all);
  }
  // Where it cannot be made the system's reason comes back.
  uint32_t error = 0;
  EXPECT_EQ(files.HoldNewFolder(dir.Child("no/such/.quelmo-"), {}, &error),
            nullptr);
  EXPECT_NE(error, 0u);

  const std::string picture = first->path() + kPathSeparator + "s.jpg";
  const std::string sheet = dir.Write("a_s.jpg", "earlier sheet");
  uint64_t size = 7;
  EXPECT_FALSE(first->FileSize("s.jpg", &size));
  std::ofstream(PathOf(picture), std::ios::binary) << "new";
  ASSERT_TRUE(first->FileSize("s.jpg", &size));
  EXPECT_EQ(size, 3u);
  ASSERT_TRUE(first->RenameOut("s.jpg", "a_s.jpg"));
  EXPECT_EQ(ReadFileBytes(sheet), "new");
  EXPECT_FALSE(fs::exists(PathOf(picture)));
  EXPECT_FALSE(first->RenameOut("s.jpg", "a_s.jpg"));
  const std::string folder = first->path();
  first.reset();
  EXPECT_FALSE(fs::exists(PathOf(folder)));

  // Its own names go at its end; a file of any other name stays, and the
  // folder with it.
  ASSERT_TRUE(second->WriteNewFile("s.list", "list"));
  EXPECT_FALSE(second->WriteNewFile("s.list", "again"));
  std::string bytes;
  ASSERT_TRUE(second->ReadWholeFile("s.list", 100, &bytes));
  EXPECT_EQ(bytes, "list");
  EXPECT_FALSE(second->ReadWholeFile("s.list", 3, &bytes));
  std::ofstream(PathOf(second->path() + kPathSeparator + "s.jpg")) << "p";
  std::ofstream(PathOf(second->path() + kPathSeparator + "other")) << "o";
  const std::string kept = second->path();
  second.reset();
  EXPECT_EQ(Utf8(PathOf(kept) / "other"),
            Utf8(fs::directory_iterator(PathOf(kept))->path()));
  EXPECT_EQ(std::distance(fs::directory_iterator(PathOf(kept)),
                          fs::directory_iterator()),
            1);
}

// A folder swapped for a link (by a user who may write the folder that
// holds it) and one moved away: nothing the link leads to is read, written,
// renamed or removed; the folder moved aside loses the run's own names and
// goes.
TEST(FileSystem, AHeldFolderSwappedForALinkIsNeverReachedThroughIt) {
  if constexpr (kWindows) GTEST_SKIP() << "links need rights Wine lacks";
  TempDir dir;
  FileSystem& files = *PlatformFileSystem();
  const std::string victim = dir.Child("victim");
  for (const char* name : {"s.jpg", "s.list", "keep"})
    dir.Write(std::string("victim/") + name, name);
  std::unique_ptr<HeldFolder> held =
      files.HoldNewFolder(dir.Child(".quelmo-"), {"s.jpg", "s.list"}, nullptr);
  ASSERT_NE(held, nullptr);
  const std::string path = held->path();
  std::ofstream(PathOf(path + "/s.jpg"), std::ios::binary) << "ours";
  fs::rename(PathOf(path), dir.path() / "aside");
  fs::create_directory_symlink(PathOf(victim), PathOf(path));

  // The folder's own s.list is made, not the other one refused.
  ASSERT_TRUE(held->WriteNewFile("s.list", "ours"));
  std::string bytes;
  ASSERT_TRUE(held->ReadWholeFile("s.list", 100, &bytes));
  EXPECT_EQ(bytes, "ours");
  uint64_t size = 0;
  ASSERT_TRUE(held->FileSize("s.jpg", &size));
  EXPECT_EQ(size, 4u);
  // A link at the sheet's name is replaced itself.
  fs::create_symlink(PathOf(victim + "/keep"), dir.path() / "a_s.jpg");
  ASSERT_TRUE(held->RenameOut("s.jpg", "a_s.jpg"));
  EXPECT_FALSE(fs::is_symlink(dir.path() / "a_s.jpg"));
  EXPECT_EQ(ReadFileBytes(dir.Child("a_s.jpg")), "ours");
  held.reset();

  for (const char* name : {"s.jpg", "s.list", "keep"})
    EXPECT_EQ(ReadFileBytes(victim + "/" + name), name);
  EXPECT_TRUE(fs::is_symlink(PathOf(path)));
  EXPECT_FALSE(fs::exists(dir.path() / "aside"));
}

// A held folder renamed aside in the folder that holds it goes at its end
// by the name it has then, unless something not its own is left inside;
// one moved into another folder, or swapped for a link at its new name, is
// emptied of its own names and stays.
TEST(FileSystem, AHeldFolderRenamedAsideGoesByItsNewName) {
  if constexpr (kWindows) GTEST_SKIP() << "a held folder cannot be moved";
  struct Case {
    const char* what;
    const char* aside;   // where it goes, inside the test's folder
    bool other_file;     // a file not its own is left inside
    bool link_at_aside;  // its new name then swapped for a link to it
    bool gone;
  };
  for (const Case& c : {
           Case{"beside", "aside", false, false, true},
           Case{"beside, a file of another's", "aside", true, false, false},
           Case{"into another folder", "sub/aside", false, false, false},
           Case{"beside, then behind a link", "aside", false, true, false},
       }) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    FileSystem& files = *PlatformFileSystem();
    fs::create_directory(dir.path() / "sub");
    std::unique_ptr<HeldFolder> held =
        files.HoldNewFolder(dir.Child(".quelmo-"), {"s.jpg"}, nullptr);
    ASSERT_NE(held, nullptr);
    ASSERT_TRUE(held->WriteNewFile("s.jpg", "ours"));
    if (c.other_file) {
      ASSERT_TRUE(held->WriteNewFile("other", "theirs"));
    }
    const fs::path aside = dir.path() / c.aside;
    fs::rename(PathOf(held->path()), aside);
    fs::path real = aside;
    if (c.link_at_aside) {
      real = dir.path() / "sub" / "real";
      fs::rename(aside, real);
      fs::create_directory_symlink(real, aside);
    }
    held.reset();
    EXPECT_EQ(fs::exists(real), !c.gone);
    if (!c.gone) {
      EXPECT_FALSE(fs::exists(real / "s.jpg"));
      EXPECT_EQ(fs::exists(real / "other"), c.other_file);
    }
    if (c.link_at_aside) {
      EXPECT_TRUE(fs::is_symlink(aside));
    }
  }
}

// A file of the folder takes no read right the source lacks (links to the
// source followed); a link of the file's name is never followed.
TEST(FileSystem, AHeldFolderKeepsAFileFromThoseWhoMayNotReadTheSource) {
  TempDir dir;
  FileSystem& files = *PlatformFileSystem();
  std::unique_ptr<HeldFolder> held =
      files.HoldNewFolder(dir.Child(".quelmo-"), {"s.jpg"}, nullptr);
  ASSERT_NE(held, nullptr);
#ifdef _WIN32
  ASSERT_TRUE(held->WriteNewFile("s.jpg", "picture"));
  EXPECT_TRUE(held->KeepReadersOf("s.jpg", dir.Write("movie.mkv")));
  EXPECT_FALSE(held->KeepReadersOf("..", dir.Child("movie.mkv")));
#else
  struct Case {
    const char* name;
    mode_t source, file, kept;
    bool through_link;
  };
  const std::vector<Case> cases = {
      {"private", 0600, 0644, 0600, false},
      {"private, through a link", 0600, 0644, 0600, true},
      {"its group reads", 0640, 0664, 0660, false},
      {"others read, not the group", 0604, 0644, 0604, false},
      {"all read", 0644, 0644, 0644, false},
      {"all read, the file narrower", 0644, 0600, 0600, false},
      {"nobody reads", 0200, 0644, 0200, false},
      {"no source: its owner alone", 0, 0644, 0600, false},
  };
  const std::string picture = held->path() + "/s.jpg";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string source = dir.Child("missing.mkv");
    if (c.source != 0) {
      source = dir.Write("movie.mkv");
      ASSERT_EQ(chmod(source.c_str(), c.source), 0);
    }
    if (c.through_link) {
      fs::remove(dir.path() / "link.mkv");
      fs::create_symlink(PathOf(source), dir.path() / "link.mkv");
      source = dir.Child("link.mkv");
    }
    fs::remove(PathOf(picture));
    ASSERT_TRUE(held->WriteNewFile("s.jpg", "picture"));
    ASSERT_EQ(chmod(picture.c_str(), c.file), 0);
    EXPECT_TRUE(held->KeepReadersOf("s.jpg", source));
    struct stat st {};
    ASSERT_EQ(stat(picture.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.kept);
  }
  // A link in the file's place: what it leads to keeps its mode.
  const std::string other = dir.Write("other.jpg");
  ASSERT_EQ(chmod(other.c_str(), 0644), 0);
  fs::remove(PathOf(picture));
  fs::create_symlink(PathOf(other), PathOf(picture));
  const std::string secret = dir.Write("secret.mkv");
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  EXPECT_FALSE(held->KeepReadersOf("s.jpg", secret));
  EXPECT_FALSE(held->KeepReadersOf("../other.jpg", secret));
  struct stat st {};
  ASSERT_EQ(stat(other.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
#endif
}

// Windows: while held, the folder cannot be renamed or removed by anyone
// else, so its path leads to it alone.
TEST(FileSystem, AHeldFolderCannotBeMovedAway) {
  TempDir dir;
  FileSystem& files = *PlatformFileSystem();
  std::unique_ptr<HeldFolder> held =
      files.HoldNewFolder(dir.Child(".quelmo-"), {"s.jpg"}, nullptr);
  ASSERT_NE(held, nullptr);
  std::error_code error;
  fs::rename(PathOf(held->path()), dir.path() / "aside", error);
  if constexpr (kWindows) {
    EXPECT_TRUE(error) << "renamed while held";
    EXPECT_TRUE(fs::is_directory(PathOf(held->path())));
    EXPECT_FALSE(fs::exists(dir.path() / "aside"));
  } else {
    // POSIX cannot forbid it: the descriptors make it harmless instead.
    EXPECT_FALSE(error);
  }
}

// A folder left by a run that is gone is cleared of the run's own names
// (and removed when nothing else is left); a held one is left alone.
TEST(FileSystem, OnlyAFolderNobodyHoldsIsClearedAway) {
  TempDir dir;
  FileSystem& files = *PlatformFileSystem();
  std::unique_ptr<HeldFolder> held =
      files.HoldNewFolder(dir.Child(".quelmo-"), {"s.jpg"}, nullptr);
  ASSERT_NE(held, nullptr);
  ASSERT_TRUE(held->WriteNewFile("s.jpg", "p"));
  EXPECT_FALSE(files.RemoveAbandonedFolder(held->path(), {"s.jpg"}));
  EXPECT_TRUE(fs::exists(PathOf(held->path() + kPathSeparator + "s.jpg")));
  const std::string left = dir.Child("left");
  dir.Write("left/s.jpg");
  dir.Write("left/s.picks");
  EXPECT_TRUE(files.RemoveAbandonedFolder(left, {"s.jpg", "s.picks"}));
  EXPECT_FALSE(fs::exists(PathOf(left)));
  dir.Write("more/s.jpg");
  dir.Write("more/other");
  EXPECT_FALSE(files.RemoveAbandonedFolder(dir.Child("more"), {"s.jpg"}));
  EXPECT_FALSE(fs::exists(dir.path() / "more" / "s.jpg"));
  EXPECT_TRUE(fs::exists(dir.path() / "more" / "other"));
}

// A folder a dead run of another user left is never cleared away (the
// folder is made, and given to another user, by the CTest fixture
// platform_other_owner_setup, which only root can).
TEST(FileSystem, AnotherUsersFolderIsNeverClearedAway) {
  const char* where = std::getenv("QUELMO_TEST_OTHER_OWNER");
  if (where == nullptr ||
      !fs::exists(PathOf(std::string(where) + kPathSeparator + "given")))
    GTEST_SKIP() << "needs the fixture's folder of another user (as root)";
  const std::string folder =
      std::string(where) + kPathSeparator + ".quelmo-other1";
  EXPECT_FALSE(PlatformFileSystem()->RemoveAbandonedFolder(folder, {"s.jpg"}));
  EXPECT_TRUE(fs::exists(PathOf(folder + kPathSeparator + "s.jpg")));
}

}  // namespace
}  // namespace quelmo
