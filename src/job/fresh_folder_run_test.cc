// Every sheet run into the run's own fresh folder: only a clean end with a
// picture makes the sheet, FFmpeg reaches files only by their names inside
// the folder, and a picture whose path or rights do not do is no sheet.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "fake_fast_run.h"
#include "fake_run.h"
#include "job/ffmpeg_commands.h"
#include "job/movie_rules.h"
#include "job/process_movie.h"
#include "movie_job_support.h"
#include "platform/command_line.h"

namespace quelmo {
namespace {

// The sheet is made only when the sheet run ended by itself with status 0
// and left a picture that is not empty; then the picture replaces an
// earlier sheet whole. Otherwise an earlier sheet stays as it was.
TEST(ProcessMovie, OnlyACleanEndWithAPictureMakesTheSheet) {
  const std::string movie = TestPath("v/a.avi");
  const std::string sheet = TestPath("v/a_s.jpg");
  struct Case {
    const char* name;
    bool hangs;
    bool writes;
    uint32_t status;
    bool earlier_sheet;
    ExitStatus end;
  };
  const Case cases[] = {
      {"killed at the limit, nothing written", true, false, 0, false,
       kExitSheetNotMade},
      {"killed at the limit after writing", true, true, 0, false,
       kExitSheetNotMade},
      {"nothing written, an earlier sheet there", false, false, 0, true,
       kExitSheetNotMade},
      {"a picture and status 1, an earlier sheet there", false, true, 1, true,
       kExitSheetNotMade},
      {"a picture and status 0 replace an earlier sheet", false, true, 0, true,
       kExitDone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRun fake;
    fake.AddMovie(movie, "00:12:30.04");
    if (!c.writes) fake.no_sheet.insert(movie);
    if (c.earlier_sheet) fake.files.AddFile(sheet, "earlier");
    fake.sheet_run_hangs = c.hangs;
    fake.sheet_status = c.status;
    fake.ScriptEncoder();
    const double start = fake.processes.clock.Seconds();
    RunSettings settings = FourByThree();

    EXPECT_EQ(RunJob(fake, movie, settings), c.end);

    EXPECT_EQ(fake.processes.starts.size(), 2u);
    if (c.hangs) {
      EXPECT_EQ(fake.processes.kills.size(), 1u);
      EXPECT_DOUBLE_EQ(fake.processes.clock.Seconds() - start, 50.0);
    } else {
      EXPECT_TRUE(fake.processes.kills.empty());
    }
    EXPECT_TRUE(fake.processes.open_handles().empty());
    if (c.end == kExitDone) {
      EXPECT_EQ(fake.files.Content(sheet), fake.picture);
    } else if (c.earlier_sheet) {
      EXPECT_EQ(fake.files.Content(sheet), "earlier");
    }
    std::vector<std::string> left = {movie};
    if (c.earlier_sheet || c.end == kExitDone) left.push_back(sheet);
    EXPECT_EQ(fake.files.Below(TestPath("v")), left);
  }
}

// Every sheet run starts inside the run's own folder and is given the names
// of the files there as they stand, relative, in its arguments and in its
// lists: none through the folder's path, which a folder swapped for a link
// would lead elsewhere. The movie goes by its full path; the probe and the
// packet listing start in this program's own working folder.
TEST(ProcessMovie, EverySheetRunStartsInTheRunsFolderGivenOnlyNamesInIt) {
  struct Case {
    const char* name;
    std::function<void(FastRun&)> arrange;
    size_t in_folder;  // the runs started in the run's folder
  };
  const std::vector<Case> cases = {
      {"the sheet command with its print",
       [](FastRun& f) {
         f.fake.run.fast_sheet = false;
         f.fake.run.count_frames = true;
       },
       1},
      {"the fast sheet", [](FastRun&) {}, 1},
      {"the fast sheet through two decoders",
       [](FastRun& f) {
         f.fake.system.cores = 4;
         f.LargeFrames();
       },
       3},
      {"the key-frame sheet through two decoders",
       [](FastRun& f) {
         f.fake.run.fast_sheet = false;
         f.fake.run.key_frames = true;
         f.fake.system.cores = 2;
         f.fake.run.decoders = 2;  // three key frames: asked for
         f.batch_picks[1] =
             "frame:0 pts:0\nframe:1 pts:1500000\nframe:2 pts:2500000\n";
       },
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FastRun fast;
    c.arrange(fast);
    RunSettings settings = SettingsOf(3, 1, 120, 960);
    ASSERT_EQ(RunJob(fast.fake, fast.movie, settings), kExitDone);
    size_t in_folder = 0;
    for (const StartRequest& start : fast.fake.processes.starts) {
      SCOPED_TRACE(start.command_line);
      if (start.output != kNoHandle) {
        EXPECT_FALSE(start.folder.set());
        continue;
      }
      ++in_folder;
      EXPECT_EQ(start.folder.path, fast.folder);
      const std::vector<std::string> arguments =
          SplitCommandLine(start.command_line);
      for (size_t i = 1; i < arguments.size(); ++i) {
        EXPECT_EQ(arguments[i].find(kPictureFolderPrefix), std::string::npos)
            << arguments[i];
        const bool movie =
            arguments[i - 1] == "-i" && arguments[i] == fast.movie;
        if (!movie && arguments[i - 1] != "-vf") {
          EXPECT_EQ(arguments[i].find(kPathSeparator), std::string::npos)
              << arguments[i];
        }
      }
    }
    EXPECT_EQ(in_folder, c.in_folder);
    std::vector<std::string> lists = fast.lists;
    lists.insert(lists.end(), fast.tiles_lists.begin(), fast.tiles_lists.end());
    for (const auto& [batch, list] : fast.batch_lists) lists.push_back(list);
    for (const std::string& list : lists)
      EXPECT_EQ(list.find(kPictureFolderPrefix), std::string::npos) << list;
    EXPECT_EQ(fast.fake.files.Content(fast.sheet),
              c.in_folder == 1 && !fast.fake.run.fast_sheet
                  ? fast.fake.picture
                  : fast.fast_picture);
    fast.ExpectOnlyTheSheetLeft();
  }
}

// A movie named relative to this program's working folder: the probe gets
// its path as it stands, the runs inside the run's folder the path joined
// to that working folder (from the run's folder it would lead elsewhere),
// in the command and in the fast sheet's list alike. A sheet that was not
// made is told as a command to run by hand from the same working folder:
// the movie's path as given, the sheet's own path, nothing of the run's
// folder, which is gone by then.
TEST(ProcessMovie,
     ARelativeMovieReachesTheRunsInsideTheRunsFolderByItsFullPath) {
  const std::string relative = std::string("v") + kPathSeparator + "a b.mkv";
  const std::string work = TestPath("work");
  const std::string full = work + kPathSeparator + relative;
  const std::string sheet = std::string("v") + kPathSeparator + "a b_s.jpg";
  for (const bool fast_asked : {false, true}) {
    SCOPED_TRACE(fast_asked);
    FastRun fast;
    fast.fake.run.fast_sheet = fast_asked;
    fast.fake.files.working_folder = work;
    fast.movie = relative;
    fast.sheet = sheet;
    fast.folder = std::string("v") + kPathSeparator + ".quelmo-000001";
    fast.list = fast.folder + kPathSeparator + "s.ffconcat";
    fast.fake.AddMovie(relative, "00:12:30.04");
    fast.fake.reports[relative] = fast.fake.reports[TestPath("v/a b.mkv")];
    RunSettings settings = SettingsOf(3, 1, 120, 960);
    ASSERT_EQ(RunJob(fast.fake, relative, settings), kExitDone);
    const std::vector<StartRequest>& starts = fast.fake.processes.starts;
    ASSERT_EQ(starts.size(), fast_asked ? 3u : 2u);
    EXPECT_EQ(SplitCommandLine(starts[0].command_line).back(), relative);
    if (fast_asked) {
      ASSERT_EQ(fast.lists.size(), 1u);
      EXPECT_NE(
          fast.lists[0].find("file 'file:" + EncoderPathForm(full) + "'\n"),
          std::string::npos)
          << fast.lists[0];
    } else {
      EXPECT_EQ(starts[1].command_line,
                SheetCommand(fast.fake.encoder, 120, full,
                             TileSizeOf(960, 1, 3), 3, 1, "s.jpg"));
    }
    EXPECT_EQ(fast.fake.files.Content(sheet),
              fast_asked ? fast.fast_picture : fast.fake.picture);
  }

  FakeRun fake;
  fake.files.working_folder = work;
  fake.AddMovie(relative, "00:12:30.04");
  fake.no_sheet.insert(full);
  RunSettings settings = FourByThree();
  ASSERT_EQ(RunJob(fake, relative, settings), kExitSheetNotMade);
  const std::string by_hand = CommandToRunByHand(SheetCommand(
      fake.encoder, 120, relative, TileSizeOf(1270, 3, 4), 4, 3, sheet));
  EXPECT_NE(fake.system.error.find("run by hand:\n  " + by_hand + "\n"),
            std::string::npos)
      << fake.system.error;
  EXPECT_EQ(fake.system.error.find(kPictureFolderPrefix), std::string::npos);
}

// A picture whose read rights cannot be narrowed to the movie's does not
// become the sheet: an earlier one stays, and the run ends as for a sheet
// not written.
TEST(ProcessMovie, APictureThatCannotBeNarrowedIsNoSheet) {
  const std::string movie = TestPath("v/a.avi");
  const std::string sheet = TestPath("v/a_s.jpg");
  FakeRun fake;
  fake.AddMovie(movie, "00:12:30.04");
  fake.files.AddFile(sheet, "earlier");
  fake.files.failing_narrowings.insert(movie);
  RunSettings settings = FourByThree();

  EXPECT_EQ(RunJob(fake, movie, settings), kExitSheetNotMade);

  EXPECT_EQ(fake.files.Content(sheet), "earlier");
  EXPECT_EQ(fake.files.Below(TestPath("v")),
            (std::vector<std::string>{movie, sheet}));
  const std::vector<std::string> messages = fake.Messages();
  EXPECT_NE(
      std::find(messages.begin(), messages.end(),
                "......ERROR - Failed to generate the thumbnail: " + sheet),
      messages.end());
}

// FFmpeg's picture writer takes 1,023 bytes of a name: a picture whose
// path would be longer than that is not asked for, and the run ends without
// a sheet (the picture is given by its name, in the folder the run starts
// in).
TEST(ProcessMovie, APicturePathLongerThanFFmpegTakesIsNotAskedFor) {
  // The picture is <folder><separator>.quelmo-XXXXXX<separator>s.jpg.
  for (size_t folder_size : {size_t{1002}, size_t{1003}}) {
    SCOPED_TRACE(folder_size);
    FakeRun fake;
    std::string folder = TestPath("v");
    folder +=
        kPathSeparator + std::string(folder_size - folder.size() - 1, 'd');
    ASSERT_EQ(folder.size(), folder_size);
    const std::string movie = folder + kPathSeparator + "a.avi";
    fake.AddMovie(movie, "00:12:30.04");
    RunSettings settings = FourByThree();
    const bool fits = folder_size + 21 <= 1023;

    EXPECT_EQ(RunJob(fake, movie, settings),
              fits ? kExitDone : kExitSheetNotMade);
    ASSERT_EQ(fake.processes.starts.size(), fits ? 2u : 1u);
    if (fits) {
      std::vector<std::string> arguments =
          SplitCommandLine(fake.SheetCommands()[0]);
      EXPECT_EQ(arguments.back(), "s.jpg");
      EXPECT_EQ(
          (fake.processes.starts[1].folder.path + kPathSeparator + "s.jpg")
              .size(),
          1023u);
    } else {
      EXPECT_EQ(fake.Messages().end()[-2],
                "......ERROR - Failed to generate the thumbnail: " + folder +
                    kPathSeparator + "a_s.jpg");
    }
  }
}

// A "%" in the movie's folder never reaches the picture's name, which is
// given inside the folder the run starts in: FFmpeg reads no frame-number
// pattern into it and writes the one picture under that name.
TEST(ProcessMovie, APercentSignInTheFolderKeepsThePictureItsName) {
  FakeRun fake;
  const std::string movie = TestPath("v/100%d/a.avi");
  fake.AddMovie(movie, "00:12:30.04");
  RunSettings settings = FourByThree();

  EXPECT_EQ(RunJob(fake, movie, settings), kExitDone);
  ASSERT_EQ(fake.SheetCommands().size(), 1u);
  std::vector<std::string> arguments =
      SplitCommandLine(fake.SheetCommands()[0]);
  EXPECT_EQ(std::vector<std::string>(arguments.end() - 3, arguments.end()),
            (std::vector<std::string>{"0", "-an", "s.jpg"}));
  EXPECT_EQ(fake.processes.starts[1].folder.path,
            TestPath("v/100%d/.quelmo-000001"));
  EXPECT_TRUE(fake.files.HasFile(TestPath("v/100%d/a_s.jpg")));
}

}  // namespace
}  // namespace quelmo
