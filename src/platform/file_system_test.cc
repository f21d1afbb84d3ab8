// The real file-system service of this platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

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

}  // namespace
}  // namespace quelmo
