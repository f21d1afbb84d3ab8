// The real file-system service of this platform: listing, looking at paths,
// whole files and lines, folders and renames (the held folders a sheet is
// made in: held_folder_test.cc).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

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
