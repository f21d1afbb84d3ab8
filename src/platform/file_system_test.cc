// The real file-system service of this platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/env.h"
#include "platform/platform_parts.h"
#include "temp_dir.h"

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
  const std::string bytes = std::string("file 'a\\b'\r\n\0x\n", 15) +
                            "\xc3\xa9\xe6\x98\xa0";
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
