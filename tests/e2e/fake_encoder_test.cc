// The built program with the stand-in encoder beside it: the ends a real
// FFmpeg cannot be made to cause, and exactly what the encoder is given.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "child_support.h"
#include "host.h"
#include "platform/env.h"
#include "registry_test_support.h"
#include "state/run_state.h"

namespace quelmo {
namespace {

namespace fs = std::filesystem;

// The last two lines of a run that ended: its error line and the banner.
void ExpectEnd(const Host& host, const std::string& error_line) {
  std::vector<std::string> log = host.Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], error_line);
  EXPECT_EQ(log.back(), kFinishBanner);
}

TEST(FakeEncoder, EveryFatalEndHasItsLinesAndItsStatus) {
  struct Case {
    const char* what;
    std::string report;  // empty: the stand-in's own report
    std::string sheet;
    std::string options;
    bool movie_there;
    int status;
    std::string error_line;  // "%s" stands for the sheet's path
  } cases[] = {
      {"movie missing", "", "write", "-c 4 -r 3", false, kExitMovieMissing,
       "...ERROR - Movie not found!!"},
      {"no rows", "", "write", "-c 4", true, kExitInvalidCommandLine,
       "...ERROR - Invalid commandline!!"},
      {"no marker", "Input #0, avi, from 'x':\n  Stream #0:0: Video\n", "write",
       "-c 4 -r 3", true, kExitMovieTooShort,
       "...ERROR - Movie length is too short: 0"},
      {"no duration", "  Duration: N/A, start: 0.000000, bitrate: N/A\n",
       "write", "-c 4 -r 3", true, kExitMovieTooShort,
       "...ERROR - Movie length is too short: 0"},
      {"59 seconds", "  Duration: 00:00:59.99, start: 0.000000\n", "write",
       "-c 4 -r 3", true, kExitMovieTooShort,
       "...ERROR - Movie length is too short: 59"},
      {"sheet not written", "", "none", "-c 4 -r 3", true, kExitSheetNotMade,
       "......ERROR - Failed to generate the thumbnail: %s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Host host(Host::kFakeEncoder);
    host.DebugOn();
    if (!c.report.empty()) host.SetFakeReport(c.report);
    host.SetFakeSheet(c.sheet);
    std::string movie = host.Movie("film.avi");
    if (c.movie_there) Touch(movie);
    EXPECT_EQ(host.Run(c.options + " " + Q(movie)), c.status);
    std::string line = c.error_line;
    size_t mark = line.find("%s");
    if (mark != std::string::npos)
      line.replace(mark, 2, host.Movie("film_s.jpg"));
    ExpectEnd(host, line);
  }
}

TEST(FakeEncoder, MissingEncoderEndsTheRunBeforeAnythingElse) {
  Host host(Host::kFakeEncoder);
  host.DebugOn();
  fs::remove(PathOf(host.app() + kPathSeparator + kEncoderName));
  Touch(host.Movie("film.avi"));
  EXPECT_EQ(host.Run("-c 4 -r 3 " + Q(host.Movie("film.avi"))),
            kExitEncoderMissing);
  ExpectEnd(host,
            "...ERROR - Failed to find ffmpeg.exe in the current directory!!");
}

// A program's folder that cannot take the log (here a folder holds the log's
// name: a folder without write rights stops neither root nor Wine run by
// root): the run log goes to the user's own log folder, line for line what
// it would have been beside the program.
TEST(FakeEncoder, TheLogGoesToTheUsersFolderWhenTheProgramsCannotTakeIt) {
  Host host(Host::kFakeEncoder);
  host.DebugOn();
  Touch(host.Movie("film.avi"));
  const std::string text = "-c 4 -r 3 " + Q(host.Movie("film.avi"));
  ASSERT_EQ(host.Run(text), kExitDone);
  const std::vector<std::string> expected = host.Log();
  ASSERT_FALSE(expected.empty());
  const std::string log =
      host.app() + kPathSeparator + "quelmo_replacement.log";
  fs::remove(PathOf(log));
  fs::create_directory(PathOf(log));

  TempDir user;
  const char* variable = kWindows ? "LOCALAPPDATA" : "HOME";
  const char* before = getenv(variable);
  std::string saved = before ? before : "";
  const char* state = getenv("XDG_STATE_HOME");
  std::string saved_state = state ? state : "";
  SetEnvironment(variable, user.str().c_str());
  SetEnvironment("XDG_STATE_HOME", nullptr);
  int status = host.Run(text);
  SetEnvironment(variable, before ? saved.c_str() : nullptr);
  SetEnvironment("XDG_STATE_HOME", state ? saved_state.c_str() : nullptr);

  EXPECT_EQ(status, kExitDone);
  const std::string folder =
      kWindows ? user.str() + "\\quelmo" : user.str() + "/.local/state/quelmo";
  EXPECT_EQ(LogMessages(folder + kPathSeparator + "quelmo_replacement.log"),
            expected);
  EXPECT_TRUE(fs::is_empty(PathOf(log)));
}

// Every entry below the movie folder, folders and links included,
// relative, with "/" between pieces, sorted.
std::vector<std::string> EveryEntry(const Host& host) {
  std::vector<std::string> entries;
  for (const fs::directory_entry& entry :
       fs::recursive_directory_iterator(PathOf(host.movies()))) {
    std::u8string relative = entry.path()
                                 .lexically_relative(PathOf(host.movies()))
                                 .generic_u8string();
    entries.emplace_back(relative.begin(), relative.end());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

const std::string kFakeSheet = "\xFF\xD8 fake sheet \xFF\xD9";

// The sheet is the encoder's picture only when the encoder ended by itself
// with status 0 and left a picture that is not empty; then it replaces an
// earlier sheet whole. Otherwise an earlier sheet stays as it was, and
// nothing else is left behind either way.
TEST(FakeEncoder, OnlyACleanEndWithAPictureReplacesTheSheet) {
  struct Case {
    const char* mode;
    bool earlier_sheet;
    int status;
  } cases[] = {
      {"write", false, kExitDone},
      {"write", true, kExitDone},
      {"none", true, kExitSheetNotMade},
      {"none", false, kExitSheetNotMade},
      {"partial", false, kExitSheetNotMade},
      {"partial", true, kExitSheetNotMade},
      {"empty", false, kExitSheetNotMade},
      {"failed", true, kExitSheetNotMade},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) +
                 (c.earlier_sheet ? ", earlier sheet" : ""));
    Host host(Host::kFakeEncoder);
    host.DebugOn();
    host.SetFakeSheet(c.mode);
    std::string sheet = host.Movie("film_s.jpg");
    Touch(host.Movie("film.avi"));
    if (c.earlier_sheet)
      std::ofstream(PathOf(sheet), std::ios::binary) << "earlier run";
    EXPECT_EQ(host.Run("-c 4 -r 3 " + Q(host.Movie("film.avi"))), c.status);
    ExpectEnd(host,
              c.status == kExitDone
                  ? "......Successfully generated thumbnail: " + sheet
                  : "......ERROR - Failed to generate the thumbnail: " + sheet);
    if (c.status == kExitDone) {
      EXPECT_EQ(ReadFileBytes(sheet), kFakeSheet);
    } else if (c.earlier_sheet) {
      EXPECT_EQ(ReadFileBytes(sheet), "earlier run");
    }
    std::vector<std::string> left = {"film.avi"};
    if (c.status == kExitDone || c.earlier_sheet) left.push_back("film_s.jpg");
    EXPECT_EQ(EveryEntry(host), left);
    EXPECT_EQ(host.FakeCalls().size(), 2u);
  }
}

// A link named like the sheet is replaced by the sheet itself; what it
// leads to is never created or written.
TEST(FakeEncoder, ALinkNamedLikeTheSheetIsReplacedNotFollowed) {
  if constexpr (kWindows)
    GTEST_SKIP() << "links are made by the host's tools only (see link-loop)";
  Host host(Host::kFakeEncoder);
  host.DebugOn();
  std::string target = host.app() + "/elsewhere/target.jpg";
  fs::create_directories(PathOf(host.app() + "/elsewhere"));
  Touch(host.Movie("film.avi"));
  fs::create_symlink(PathOf(target), PathOf(host.Movie("film_s.jpg")));
  EXPECT_EQ(host.Run("-c 4 -r 3 " + Q(host.Movie("film.avi"))), kExitDone);
  EXPECT_FALSE(fs::exists(fs::symlink_status(PathOf(target))));
  EXPECT_FALSE(fs::is_symlink(PathOf(host.Movie("film_s.jpg"))));
  EXPECT_EQ(ReadFileBytes(host.Movie("film_s.jpg")), kFakeSheet);
  EXPECT_EQ(EveryEntry(host),
            (std::vector<std::string>{"film.avi", "film_s.jpg"}));
}

// FFmpeg's picture writer cuts a name longer than 1,023 bytes, which would
// write some other file: a picture whose path would be longer is not asked
// for, and the run ends as for any sheet not made. (The picture is given by
// its name in the folder FFmpeg starts in.)
TEST(FakeEncoder, APictureNameTooLongForFFmpegIsNotAskedFor) {
  if constexpr (kWindows)
    GTEST_SKIP() << "paths of this length need the long-path form there";
  // The picture is written as <folder>/.quelmo-XXXXXX/s.jpg: 21 bytes more.
  for (size_t folder_size : {size_t{1002}, size_t{1003}}) {
    SCOPED_TRACE(folder_size);
    Host host(Host::kFakeEncoder);
    host.DebugOn();
    std::string folder = host.movies();
    while (folder.size() < folder_size) {
      size_t piece = std::min<size_t>(100, folder_size - folder.size() - 1);
      if (folder_size - folder.size() - 1 - piece == 0 ||
          folder_size - folder.size() - 1 - piece > 1)
        folder += "/" + std::string(piece, 'd');
      else
        folder += "/" + std::string(piece - 1, 'd');
    }
    ASSERT_EQ(folder.size(), folder_size);
    std::string movie = folder + "/film.avi";
    Touch(movie);
    bool fits = folder_size + 21 <= 1023;
    EXPECT_EQ(host.Run("-c 4 -r 3 " + Q(movie)),
              fits ? kExitDone : kExitSheetNotMade);
    std::vector<std::vector<std::string>> calls = host.FakeCalls();
    ASSERT_EQ(calls.size(), fits ? 2u : 1u);  // the probe alone
    if (fits) {
      EXPECT_EQ(calls[1].back(), "s.jpg");
      EXPECT_EQ((ReadFileBytes(host.app() + "/fake_cwd.txt") + "/s.jpg").size(),
                1023u);
    } else {
      ExpectEnd(host, "......ERROR - Failed to generate the thumbnail: " +
                          folder + "/film_s.jpg");
    }
    std::vector<std::string> left;
    for (const fs::directory_entry& entry :
         fs::directory_iterator(PathOf(folder)))
      left.push_back(Utf8(entry.path().filename()));
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected = {"film.avi"};
    if (fits) expected.push_back("film_s.jpg");
    EXPECT_EQ(left, expected);
  }
}

TEST(FakeEncoder, TheEncoderIsGivenExactlyItsArguments) {
  Host host(Host::kFakeEncoder);
  std::string movie = host.Movie("My Film.mkv");
  Touch(movie);
  ASSERT_EQ(host.Run("-c 4 -r 3 -B 120 -w 1270 " + Q(movie)), kExitDone);
  std::vector<std::vector<std::string>> calls = host.FakeCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"-i", movie}));
  EXPECT_EQ(calls[1],
            (std::vector<std::string>{
                "-ss", "120", "-i", movie, "-vf",
                "select=isnan(prev_selected_t)+gte(t-prev_selected_t\\,20),"
                "yadif=0:-1:0,scale=318:240,setsar=1:1,tile=4x3",
                "-vframes", "1", "-vsync", "0", "-an", "s.jpg"}));
  // The picture is written into a fresh folder of its own beside the movie,
  // where the encoder starts, then takes the sheet's name.
  const fs::path started_in =
      PathOf(ReadFileBytes(host.app() + kPathSeparator + "fake_cwd.txt"));
  EXPECT_EQ(Utf8(started_in.parent_path()), host.movies());
  std::string folder = Utf8(started_in.filename());
  EXPECT_EQ(folder.size(), 14u) << folder;
  EXPECT_EQ(folder.substr(0, 8), ".quelmo-");
  EXPECT_EQ(ReadFileBytes(host.Movie("My Film_s.jpg")), kFakeSheet);
  EXPECT_EQ(EveryEntry(host),
            (std::vector<std::string>{"My Film.mkv", "My Film_s.jpg"}));
}

// Folders each holding two links to the next, as a library of links may
// have: each folder is walked once, its movie done once.
TEST(FakeEncoder, AFolderReachedByManyRoutesIsWalkedOnce) {
  if constexpr (kWindows)
    GTEST_SKIP() << "links are made by the host's tools only (see link-loop)";
  Host host(Host::kFakeEncoder);
  host.DebugOn();
  constexpr int kLevels = 10;
  auto level = [&](int i) { return host.Movie("L" + std::to_string(i)); };
  for (int i = 0; i <= kLevels; ++i) fs::create_directories(PathOf(level(i)));
  for (int i = 0; i < kLevels; ++i)
    for (const char* name : {"a", "b"})
      fs::create_directory_symlink("../L" + std::to_string(i + 1),
                                   PathOf(level(i) + "/" + name));
  Touch(level(kLevels) + "/m.avi");

  ASSERT_EQ(host.Run("-c 4 -r 3 " + Q(level(0))), kExitDone);
  std::vector<std::string> log = host.Log();
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& line) {
                            return line.starts_with("Processing folder: ");
                          }),
            kLevels + 1);
  EXPECT_EQ(host.FakeCalls().size(), 2u);  // one probe, one sheet run
}

// Every path the encoder is given is absolute, starts with "./" or is one of
// the run's own names in the folder it starts in: a relative one that
// starts with "-" would be read as an option.
TEST(FakeEncoder, ARelativePathReachesTheEncoderAfterDotSlash) {
  Host host(Host::kFakeEncoder);
  std::string movie = host.Movie("-y.mkv");
  Touch(movie);
  fs::path was = fs::current_path();
  fs::current_path(PathOf(host.movies()));
  int status = host.Run(
      // Windows hands over the argument text as typed: the path needs quotes.
      // On Linux "--" ends the options, so "-y.mkv" is the path.
      kWindows ? "-c 2 -r 2 \"-y.mkv\"" : "-c 2 -r 2 -- -y.mkv");
  fs::current_path(was);
  ASSERT_EQ(status, kExitDone);
  const std::string dot = std::string(".") + kPathSeparator;
  std::vector<std::vector<std::string>> calls = host.FakeCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"-i", dot + "-y.mkv"}));
  ASSERT_GE(calls[1].size(), 4u);
  // The sheet run starts in the picture's own folder: it is given the
  // movie's path joined to this run's working folder.
  EXPECT_EQ(calls[1][3], host.Movie("-y.mkv"));
  for (const std::vector<std::string>& call : calls)
    EXPECT_NE(call.back().substr(0, 1), "-") << call.back();
  EXPECT_TRUE(fs::exists(PathOf(host.Movie("-y_s.jpg"))));
}

// Fifty seconds of waiting: the sheet run that never ends is killed at the
// limit with what it started, and the run ends without a sheet.
TEST(FakeEncoderSlow, ASheetRunThatNeverEndsIsKilledAtTheLimit) {
  Host host(Host::kFakeEncoder);
  host.DebugOn();
  host.SetFakeSheet("hang-with-child");
  Touch(host.Movie("film.avi"));
  EXPECT_EQ(host.Run("-c 4 -r 3 " + Q(host.Movie("film.avi"))),
            kExitSheetNotMade);
  ExpectEnd(host, "......ERROR - Failed to generate the thumbnail: " +
                      host.Movie("film_s.jpg"));
  uint32_t pid = FakeEncoderPid(host);
  ASSERT_NE(pid, 0u);
  EXPECT_FALSE(ProcessRuns(pid));
  uint32_t grandchild = FakeGrandchildPid(host);
  ASSERT_NE(grandchild, 0u);
  EXPECT_TRUE(WaitUntil([&] { return !ProcessRuns(grandchild); }, 5000));
  if (ProcessRuns(grandchild)) EndProcess(grandchild);
}

}  // namespace
}  // namespace quelmo
