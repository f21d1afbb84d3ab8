// Where -o may put a sheet.
#include "job/sheet_place.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_file_system.h"

namespace quelmo {
namespace {

// Goes through what can stand at the sheet's path: nothing, a plain file, something that cannot be
// looked at, the movie, a folder and a device.
TEST(SheetPlaceProblem, OnlyANewNameOrAPlainFileThatIsNotTheMovie) {
  FakeFileSystem files('/');
  files.AddFile("/v/a.mkv", "frames");
  files.AddFile("/out/old.jpg", "an earlier sheet");
  files.AddFolder("/out/a_s.jpg");
  files.devices.insert("/dev/null");
  // A failed look is no refusal, so this path is expected to be allowed.
  files.failing_tests.insert("/locked/x.jpg");
  struct Case {
    std::string sheet;
    bool may;
    std::string words;  // a part of the reason
  };
  const std::vector<Case> cases = {
      {"/out/new.jpg", true, ""},
      {"/out/old.jpg", true, ""},
      {"/locked/x.jpg", true, ""},
      {"/v/a.mkv", false, "is the movie /v/a.mkv itself"},
      {"/out/a_s.jpg", false, "is a folder, which the sheet would replace"},
      {"/dev/null", false, "is a device or a pipe"},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> problem =
        SheetPlaceProblem(files, "/v/a.mkv", c.sheet);
    EXPECT_EQ(!problem.has_value(), c.may) << c.sheet;
    if (problem) {
      EXPECT_NE(problem->find(c.words), std::string::npos) << *problem;
      // Each reason has to open with the option and the path, as it is shown after the words about
      // the command line.
      EXPECT_TRUE(problem->starts_with("-o " + c.sheet + " ")) << *problem;
    }
  }
}

// The same file by another name: the identity decides, not the name.
class SameFiles : public FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  // Answers for the second name with the movie's own facts, identity included, as a hard link
  // would; other paths go through unchanged.
  Presence LookAt(const std::string& path, PathFacts* facts) override {
    const Presence presence = FileSystemWrapper::LookAt(
        path == "/v/hard.mkv" ? std::string("/v/a.mkv") : path, facts);
    return presence;
  }
};

TEST(SheetPlaceProblem, TheMovieByAnotherNameIsTheMovie) {
  FakeFileSystem files('/');
  files.AddFile("/v/a.mkv", "frames");
  files.AddFile("/v/hard.mkv", "frames");
  SameFiles same(&files);
  const std::optional<std::string> problem =
      SheetPlaceProblem(same, "/v/a.mkv", "/v/hard.mkv");
  ASSERT_TRUE(problem.has_value());
  EXPECT_NE(problem->find("is the movie /v/a.mkv by another name"),
            std::string::npos)
      << *problem;
  // Without the wrapper the two are separate files, and equal contents do not make them the same.
  EXPECT_FALSE(SheetPlaceProblem(files, "/v/a.mkv", "/v/hard.mkv"));
}

}  // namespace
}  // namespace quelmo
