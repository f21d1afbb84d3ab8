// The real file-system service of this platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "platform/env.h"
#include "platform/platform_parts.h"
#include "temp_dir.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

namespace quelmo {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
const char kLineEnd[] = "\r\n";
#else
const char kLineEnd[] = "\n";
#endif

TEST(FileSystem, TellsFilesFromFolders) {
  TempDir dir;
  FileSystem& files = *PlatformFileSystem();
  std::string file = dir.Write("movie.avi");
  fs::create_directory(dir.path() / "sub");
  std::string folder = dir.Child("sub");
  std::string missing = dir.Child("nothing.avi");

  EXPECT_EQ(files.FileExists(file), Presence::kPresent);
  EXPECT_EQ(files.FolderExists(file), Presence::kMissing);
  EXPECT_EQ(files.FolderExists(folder), Presence::kPresent);
  EXPECT_EQ(files.FileExists(folder), Presence::kMissing);
  EXPECT_EQ(files.FileExists(missing), Presence::kMissing);
  EXPECT_EQ(files.FolderExists(missing), Presence::kMissing);
  EXPECT_EQ(files.FileExists(""), Presence::kMissing);
  EXPECT_EQ(files.FileExists(missing + kPathSeparator + "below"),
            Presence::kMissing);
}

TEST(FileSystem, ListsFilesAndFoldersWithFullPaths) {
  TempDir dir;
  FileSystem& files = *PlatformFileSystem();
  std::string a = dir.Write("a.mkv");
  std::string b = dir.Write("Fïlm – 映画.avi");
  std::string inner = dir.Write("sub/inner.avi");

  FolderEntries entries = files.ListFolder(dir.str());
  ASSERT_TRUE(entries.item_ok);
  EXPECT_TRUE(entries.files_ok);
  EXPECT_TRUE(entries.folders_ok);
  std::sort(entries.files.begin(), entries.files.end());
  std::vector<std::string> expected = {a, b};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries.files, expected);
  EXPECT_EQ(entries.folders, std::vector<std::string>{dir.Child("sub")});
  EXPECT_EQ(files.FileExists(b), Presence::kPresent);

  FolderEntries none = files.ListFolder(dir.Child("missing"));
  EXPECT_FALSE(none.item_ok);
  EXPECT_TRUE(none.files.empty());
}

// An entry that cannot be examined (a link whose target is gone) is passed
// over; it never makes the listing itself count as failed, wherever it falls
// in the folder's order.
TEST(FileSystem, ADanglingLinkIsPassedOverNotAListingError) {
#ifdef _WIN32
  GTEST_SKIP() << "the Windows tests cannot make a link";
#else
  struct Case {
    const char* label;
    std::vector<std::string> files;
    int dangling;
  } cases[] = {
      {"only a dangling link", {}, 1},
      {"a movie and a dangling link", {"film.mkv"}, 1},
      {"a movie among many dangling links", {"film.mkv"}, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    std::vector<std::string> expected;
    for (const std::string& name : c.files) expected.push_back(dir.Write(name));
    for (int i = 0; i < c.dangling; ++i)
      fs::create_symlink(dir.path() / "gone",
                         dir.path() / ("old" + std::to_string(i) + ".mkv"));
    FolderEntries entries = PlatformFileSystem()->ListFolder(dir.str());
    ASSERT_TRUE(entries.item_ok);
    EXPECT_TRUE(entries.files_ok);
    EXPECT_TRUE(entries.folders_ok);
    EXPECT_EQ(entries.files, expected);
    EXPECT_TRUE(entries.folders.empty());
  }
#endif
}

// A name longer than a name may be cannot be there: it is missing, not a
// question the platform cannot answer.
TEST(FileSystem, ANameTooLongForTheSystemIsMissing) {
  TempDir dir;
  FileSystem& files = *PlatformFileSystem();
  for (size_t length : {256u, 300u, 1000u}) {
    SCOPED_TRACE(length);
    std::string name = std::string(length - 4, 'x') + ".jpg";
    EXPECT_EQ(files.FileExists(dir.Child(name)), Presence::kMissing);
    EXPECT_EQ(files.FolderExists(dir.Child(name)), Presence::kMissing);
  }
}

TEST(FileSystem, AppendsWholeLinesAndCreatesTheFile) {
  TempDir dir;
  FileSystem& files = *PlatformFileSystem();
  std::string log = dir.Child("run.log");
  EXPECT_TRUE(files.AppendLine(log, "first"));
  EXPECT_TRUE(files.AppendLine(log, "second line"));
  EXPECT_EQ(ReadFileBytes(log),
            std::string("first") + kLineEnd + "second line" + kLineEnd);
  EXPECT_FALSE(files.AppendLine(dir.Child("no/such/folder.log"), "x"));
}

// The small working files of a run: made only where nothing is, read back
// byte for byte (line ends and all), refused above the size asked for, and
// removed; a folder is neither read nor removed as a file.
TEST(FileSystem, WritesReadsAndRemovesWholeFiles) {
  TempDir dir;
  FileSystem& files = *PlatformFileSystem();
  const std::string bytes =
      std::string("file 'a\\b'\r\n\0x\n", 15) + "\xc3\xa9\xe6\x98\xa0";
  std::string path = dir.Child("Fïlm 映画.ffconcat");
  ASSERT_TRUE(files.WriteNewFile(path, bytes));
  EXPECT_EQ(ReadFileBytes(path), bytes);
  EXPECT_FALSE(files.WriteNewFile(path, "other"));
  EXPECT_EQ(ReadFileBytes(path), bytes);

  std::string read;
  ASSERT_TRUE(files.ReadWholeFile(path, bytes.size(), &read));
  EXPECT_EQ(read, bytes);
  EXPECT_FALSE(files.ReadWholeFile(path, bytes.size() - 1, &read));
  std::string empty = dir.Write("empty.txt");
  ASSERT_TRUE(files.ReadWholeFile(empty, 0, &read));
  EXPECT_EQ(read, "");
  // Larger than one read.
  std::string large(100000, 'q');
  ASSERT_TRUE(files.WriteNewFile(dir.Child("large"), large));
  ASSERT_TRUE(files.ReadWholeFile(dir.Child("large"), large.size(), &read));
  EXPECT_EQ(read, large);

  EXPECT_TRUE(files.RemoveFile(path));
  EXPECT_EQ(files.FileExists(path), Presence::kMissing);
  EXPECT_FALSE(files.RemoveFile(path));
  EXPECT_FALSE(files.ReadWholeFile(path, 100, &read));

  fs::create_directory(dir.path() / "sub");
  EXPECT_FALSE(files.RemoveFile(dir.Child("sub")));
  EXPECT_FALSE(files.ReadWholeFile(dir.Child("sub"), 100, &read));
  EXPECT_FALSE(files.WriteNewFile(dir.Child("sub"), "x"));
  EXPECT_FALSE(files.WriteNewFile(dir.Child("missing/x.txt"), "x"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "sub"));
}

// A line the disk takes only in part (full, or over the size a file may
// have) is not left torn: the next line, a later run's say, starts on a line
// of its own instead of being glued to the torn piece.
TEST(FileSystem, ALineIsAppendedWholeOrNotAtAll) {
#ifdef _WIN32
  GTEST_SKIP() << "the file size limit that cuts a write short is POSIX's";
#else
  TempDir dir;
  FileSystem& files = *PlatformFileSystem();
  std::string log = dir.Child("run.log");
  ASSERT_TRUE(files.AppendLine(log, "first"));
  // Writes past six more bytes are cut short.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  void (*saved_handler)(int) = signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = saved;
  limit.rlim_cur = fs::file_size(PathOf(log)) + 6;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  bool appended = files.AppendLine(log, "a line that does not fit");
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, saved_handler);
  EXPECT_FALSE(appended);

  EXPECT_TRUE(files.AppendLine(log, "next run"));
  EXPECT_EQ(ReadFileBytes(log), "first\nnext run\n");
#endif
}

TEST(FileSystem, FolderIdentityIsTheSameForEveryPathToIt) {
  TempDir dir;
  FileSystem& files = *PlatformFileSystem();
  fs::create_directories(dir.path() / "a" / "b");
  FolderId a, a_again, b;
  ASSERT_TRUE(files.GetFolderId(dir.Child("a"), &a));
  ASSERT_TRUE(files.GetFolderId(
      dir.Child("a") + kPathSeparator + "b" + kPathSeparator + "..", &a_again));
  ASSERT_TRUE(files.GetFolderId(dir.Child("a/b"), &b));
  EXPECT_EQ(a, a_again);
  EXPECT_FALSE(a == b);
  EXPECT_FALSE(files.GetFolderId(dir.Write("f.txt"), &b));
}

// What a path leads to: the kind, and one identity for a file by every name
// (a hard link too); a device is neither a file nor a folder.
TEST(FileSystem, LooksAtWhatAPathLeadsTo) {
  TempDir dir;
  FileSystem& files = *PlatformFileSystem();
  const std::string movie = dir.Write("movie.mkv", "frames");
  const std::string other = dir.Write("other.mkv", "frames");
  const std::string same = dir.Child("same.mkv");
  fs::create_hard_link(PathOf(movie), PathOf(same));
  fs::create_directory(dir.path() / "sub");
  PathFacts facts, again;
  ASSERT_EQ(files.LookAt(movie, &facts), Presence::kPresent);
  EXPECT_EQ(facts.kind, PathKind::kFile);
  ASSERT_EQ(files.LookAt(same, &again), Presence::kPresent);
  EXPECT_EQ(again.kind, PathKind::kFile);
  EXPECT_EQ(facts.id, again.id);
  ASSERT_EQ(files.LookAt(other, &again), Presence::kPresent);
  EXPECT_FALSE(facts.id == again.id);
  ASSERT_EQ(files.LookAt(dir.Child("sub"), &facts), Presence::kPresent);
  EXPECT_EQ(facts.kind, PathKind::kFolder);
  EXPECT_EQ(files.LookAt(dir.Child("nothing.jpg"), &facts), Presence::kMissing);
  EXPECT_EQ(
      files.LookAt(dir.Child("nothing") + kPathSeparator + "x.jpg", &facts),
      Presence::kMissing);
  ASSERT_EQ(files.LookAt(kWindows ? "NUL" : "/dev/null", &facts),
            Presence::kPresent);
  EXPECT_EQ(facts.kind, PathKind::kOther);
#ifndef _WIN32
  // Through a link, to the file or to nothing.
  fs::create_symlink("movie.mkv", dir.path() / "link.mkv");
  fs::create_symlink("gone.mkv", dir.path() / "dangling.mkv");
  ASSERT_EQ(files.LookAt(dir.Child("link.mkv"), &again), Presence::kPresent);
  ASSERT_EQ(files.LookAt(movie, &facts), Presence::kPresent);
  EXPECT_EQ(facts.id, again.id);
  EXPECT_EQ(files.LookAt(dir.Child("dangling.mkv"), &facts),
            Presence::kMissing);
  const std::string pipe = dir.Child("pipe.jpg");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  ASSERT_EQ(files.LookAt(pipe, &facts), Presence::kPresent);
  EXPECT_EQ(facts.kind, PathKind::kOther);
#endif
}

#ifndef _WIN32
// A folder made for the user's sheets is as mkdir makes it (the umask
// decides); one of the run's own is for this user alone.
TEST(FileSystem, MakesFoldersAsTheUmaskSaysOrForThisUserAlone) {
  TempDir dir;
  FileSystem& files = *PlatformFileSystem();
  const mode_t before = umask(022);
  const bool shared = files.MakeFolder(dir.Child("shared"));
  const bool own = files.MakeOwnFolder(dir.Child("own"));
  umask(before);
  ASSERT_TRUE(shared);
  ASSERT_TRUE(own);
  EXPECT_EQ(fs::status(dir.path() / "shared").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(dir.path() / "own").permissions(), fs::perms(0700));
  EXPECT_TRUE(files.MakeFolder(dir.Child("own")));
  EXPECT_FALSE(files.MakeFolder(dir.Write("file")));
}
#endif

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

// A relative path is joined to the working folder; a full one stays as it
// is. POSIX keeps the text as it stands, "..", "." and doubled separators
// included; Windows completes it as its own opens do.
TEST(FileSystem, AFullPathJoinsARelativeOneToTheWorkingFolder) {
  FileSystem& files = *PlatformFileSystem();
  const std::string here = Utf8(fs::current_path());
  struct Case {
    std::string path, full;
  };
  const std::vector<Case> cases =
      kWindows ? std::vector<Case>{{"movie.mkv", here + "\\movie.mkv"},
                                   {"sub\\a b.mkv", here + "\\sub\\a b.mkv"},
                                   {"D:\\films\\x.mkv", "D:\\films\\x.mkv"},
                                   {"\\\\host\\share\\x.mkv",
                                    "\\\\host\\share\\x.mkv"}}
               : std::vector<Case>{{"movie.mkv", here + "/movie.mkv"},
                                   {"sub/../a b.mkv", here + "/sub/../a b.mkv"},
                                   {"./-x.mkv", here + "/./-x.mkv"},
                                   {"/films/x.mkv", "/films/x.mkv"},
                                   {"//films/x.mkv", "//films/x.mkv"}};
  for (const Case& c : cases) {
    std::string full;
    EXPECT_TRUE(files.FullPath(c.path, &full)) << c.path;
    EXPECT_EQ(full, c.full) << c.path;
  }
}

TEST(FileSystem, TellsWhichFileChangedLater) {
  TempDir dir;
  FileSystem& files = *PlatformFileSystem();
  const std::string movie = dir.Write("a.avi", "movie");
  const std::string sheet = dir.Write("a_s.jpg", "sheet");
  const auto then = fs::last_write_time(PathOf(movie));
  fs::last_write_time(PathOf(sheet), then + std::chrono::seconds(10));
  int64_t movie_time = 0, sheet_time = 0;
  ASSERT_TRUE(files.ModifiedTime(movie, &movie_time));
  ASSERT_TRUE(files.ModifiedTime(sheet, &sheet_time));
  EXPECT_GT(sheet_time, movie_time);
  // A change after the sheet's is later again.
  fs::last_write_time(PathOf(movie), then + std::chrono::seconds(12));
  ASSERT_TRUE(files.ModifiedTime(movie, &movie_time));
  EXPECT_GT(movie_time, sheet_time);
  // The present lies after a file written now and before one dated ahead.
  const std::string fresh = dir.Write("fresh.txt", "now");
  int64_t fresh_time = 0, present = 0;
  ASSERT_TRUE(files.ModifiedTime(fresh, &fresh_time));
  ASSERT_TRUE(files.PresentTime(&present));
  EXPECT_GE(present, fresh_time);
  fs::last_write_time(
      PathOf(fresh), fs::file_time_type::clock::now() + std::chrono::hours(48));
  ASSERT_TRUE(files.ModifiedTime(fresh, &fresh_time));
  EXPECT_GT(fresh_time, present);
  int64_t time = 0;
  EXPECT_FALSE(files.ModifiedTime(dir.Child("missing.avi"), &time));
  EXPECT_FALSE(files.ModifiedTime(dir.str(), &time));
  EXPECT_FALSE(files.ModifiedTime("", &time));
  if constexpr (!kWindows) {
    // A link tells the time of the file it leads to.
    fs::create_symlink(PathOf(movie), dir.path() / "link.avi");
    ASSERT_TRUE(files.ModifiedTime(dir.Child("link.avi"), &time));
    EXPECT_EQ(time, movie_time);
  }
}

// The listing takes each entry's type from the folder itself where it can;
// links are followed to tell a file from a folder, and an entry that cannot
// be examined (a link that leads nowhere, or to itself) or is neither (a
// pipe) is passed over.
TEST(FileSystem, ListsWhatLinksLeadToAndPassesOverTheRest) {
  if constexpr (kWindows) GTEST_SKIP() << "links need rights Wine lacks";
  TempDir dir;
  FileSystem& files = *PlatformFileSystem();
  const std::string movie = dir.Write("real/movie.avi");
  fs::create_symlink(PathOf(movie), dir.path() / "file-link.avi");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "folder-link");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling.avi");
  fs::create_symlink(dir.path() / "loop.avi", dir.path() / "loop.avi");
#ifndef _WIN32
  ASSERT_EQ(mkfifo(Utf8(dir.path() / "pipe.avi").c_str(), 0600), 0);
#endif
  const std::string plain = dir.Write("plain.mkv");

  FolderEntries entries = files.ListFolder(dir.str());
  ASSERT_TRUE(entries.item_ok && entries.files_ok && entries.folders_ok);
  std::sort(entries.files.begin(), entries.files.end());
  std::sort(entries.folders.begin(), entries.folders.end());
  EXPECT_EQ(entries.files,
            (std::vector<std::string>{dir.Child("file-link.avi"), plain}));
  EXPECT_EQ(entries.folders, (std::vector<std::string>{dir.Child("folder-link"),
                                                       dir.Child("real")}));
}

// A link named like the sheet is replaced itself; what it leads to is not
// created or touched.
TEST(FileSystem, RenamingOverALinkReplacesTheLink) {
  if constexpr (kWindows) GTEST_SKIP() << "links need rights Wine lacks";
  TempDir dir;
  FileSystem& files = *PlatformFileSystem();
  const std::string target = dir.Child("target.jpg");
  const std::string link = dir.Child("a_s.jpg");
  fs::create_symlink(PathOf(target), PathOf(link));
  uint64_t size = 0;
  EXPECT_FALSE(files.FileSize(link, &size));
  const std::string picture = dir.Write("picture", "new");
  ASSERT_TRUE(files.RenameReplacing(picture, link));
  EXPECT_FALSE(fs::is_symlink(PathOf(link)));
  EXPECT_EQ(ReadFileBytes(link), "new");
  EXPECT_FALSE(fs::exists(fs::symlink_status(PathOf(target))));
}

}  // namespace
}  // namespace quelmo
