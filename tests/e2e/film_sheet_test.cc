// A movie or a folder given alone, as a person types it: on Linux the film
// sheet (4 x 5 at 1600 pixels, spread over the movie, in its own shape, a
// header and the times); on Windows, where every run is a host's text, the
// invalid command line it always was. A host's grid is as ever on both. The
// built program with a real FFmpeg, on the test corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "fast_sameness.h"
#include "host.h"
#include "person_arguments.h"
#include "platform/env.h"
#include "platform/platform_parts.h"
#include "state/run_state.h"

namespace quelmo {
namespace {

namespace fs = std::filesystem;

// A corpus movie (320x180, 90 or 100 s) copied to path, after the encoder
// ran once on its own, as the other tests run it when they make their
// movies: under Wine the first console program a test starts stalls when
// it is started hidden from another one.
void CopyCorpusMovie(const std::string& name, const std::string& path) {
  RunAndWait(RealEncoder(), {"-loglevel", "error", "-version"});
  fs::create_directories(PathOf(path).parent_path());
  fs::copy_file(PathOf(Corpus() + kPathSeparator + name), PathOf(path));
}

bool Logged(const std::vector<std::string>& log, const std::string& line) {
  return std::find(log.begin(), log.end(), line) != log.end();
}

// The lines of the log that begin so.
std::vector<std::string> LinesBeginning(const std::vector<std::string>& log,
                                        const std::string& start) {
  std::vector<std::string> found;
  for (const std::string& line : log)
    if (line.starts_with(start)) found.push_back(line);
  return found;
}

TEST(FilmSheet, AHostsGridIsAsEver) {
  ASSERT_FALSE(Corpus().empty()) << "QUELMO_TEST_CORPUS is not set";
  Host host(Host::kRealEncoder);
  host.DebugOn();
  const std::string movie = host.Movie("film.mp4");
  CopyCorpusMovie("h264_long_gop.mp4", movie);
  EXPECT_EQ(host.Run("-c 4 -r 3 -B 0 -w 1270 " + Q(movie)), kExitDone);
  const std::vector<std::string> log = host.Log();
  if (::testing::Test::HasFailure())
    for (const std::string& line : log) std::cerr << line << "\n";
  const Picture sheet = ReadPicture(host.Movie("film_s.jpg"));
  EXPECT_EQ(sheet.width, 1272);
  EXPECT_EQ(sheet.height, 720);
  EXPECT_TRUE(
      Logged(log, "Commandline options: -c 4 -r 3 -B 0 -w 1270 " + Q(movie)));
  EXPECT_TRUE(Logged(log, "Number of rows: 3"));
  EXPECT_TRUE(LinesBeginning(log, "......Method: ").empty());
  EXPECT_TRUE(LinesBeginning(log, "......Seconds between frames: ").empty());
}

TEST(FilmSheet, AMovieAloneIsTheFilmSheetOnLinuxAndRefusedOnWindows) {
  ASSERT_FALSE(Corpus().empty()) << "QUELMO_TEST_CORPUS is not set";
  Host host(Host::kRealEncoder);
  host.DebugOn();
  const std::string movie = host.Movie("film.mp4");
  CopyCorpusMovie("h264_long_gop.mp4", movie);
  const int status = RunArguments(host, {movie});
  std::vector<std::string> log = host.Log();
  if constexpr (kWindows) {
    EXPECT_EQ(status, kExitInvalidCommandLine);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "...ERROR - Invalid commandline!!");
    EXPECT_EQ(log.back(), kFinishBanner);
    EXPECT_EQ(host.MovieFolderFiles(), std::vector<std::string>{"film.mp4"});
    return;
  }
  ASSERT_EQ(status, kExitDone);
  const std::string sheet_path = host.Movie("film_s.jpg");
  const Picture sheet = ReadPicture(sheet_path);
  // 4 tiles of 400 x 225 (the movie's 16:9) across, 5 down, a band above.
  EXPECT_EQ(sheet.width, 1600);
  const int band = sheet.height - 5 * 225;
  EXPECT_GT(band, 20);
  EXPECT_LT(band, 225);
  int light = 0;
  for (int y = 0; y < band; ++y)
    for (int x = 0; x < sheet.width; ++x) light += sheet.At(x, y) > 128;
  EXPECT_GT(light, 200) << "no words in the band";
  // 100 s over 20 tiles.
  EXPECT_TRUE(Logged(log, "......Seconds between frames: 5"));
  EXPECT_TRUE(Logged(log, "Number of rows: 5"));
  EXPECT_TRUE(Logged(log, "Thumbnail width: 1600"));
  // The film sheet is the sheet of the options it stands for, as logged.
  const std::vector<std::string> options =
      LinesBeginning(log, "Commandline options: ");
  ASSERT_EQ(options, std::vector<std::string>{
                         "Commandline options: -c 4 -r 5 -w 1600 --fast "
                         "--spread --keep-aspect --header --timestamps " +
                         Q(movie)});
  // Whether the fast sheet draws the times itself or hands such a sheet to
  // the standard command, one method is logged, and it is one of the two.
  const std::vector<std::string> methods =
      LinesBeginning(log, "......Method: ");
  ASSERT_EQ(methods.size(), 1u);
  EXPECT_TRUE(methods[0].starts_with("......Method: fast (seek per tile") ||
              methods[0].starts_with("......Method: standard (fast not "
                                     "possible: the time on the tiles"))
      << methods[0];
  const std::string film_bytes = ReadFileBytes(sheet_path);
  fs::remove(PathOf(sheet_path));
  ASSERT_EQ(RunArguments(
                host, {"-c", "4", "-r", "5", "-w", "1600", "--fast", "--spread",
                       "--keep-aspect", "--header", "--timestamps", movie}),
            kExitDone);
  EXPECT_TRUE(ReadFileBytes(sheet_path) == film_bytes);
}

TEST(FilmSheet, AFolderAloneGetsTheFilmSheetAtTheWidthGiven) {
  if (kWindows) GTEST_SKIP() << "Windows refuses a run without a grid";
  ASSERT_FALSE(Corpus().empty()) << "QUELMO_TEST_CORPUS is not set";
  Host host(Host::kRealEncoder);
  CopyCorpusMovie("h264_long_gop.mp4", host.Movie("shelf/a.mp4"));
  CopyCorpusMovie("h264_short_gop.mkv", host.Movie("shelf/b.mkv"));
  ASSERT_EQ(RunArguments(host, {"-w", "800", host.Movie("shelf")}), kExitDone);
  for (const char* name : {"shelf/a_s.jpg", "shelf/b_s.jpg"}) {
    const Picture sheet = ReadPicture(host.Movie(name));
    EXPECT_EQ(sheet.width, 800) << name;
    // Tiles of 200 x 113 (112.5, halves to even), a band above.
    EXPECT_GT(sheet.height, 5 * 112 + 20) << name;
  }
}

}  // namespace
}  // namespace quelmo
