// The built program with a real FFmpeg beside it: the sheets it makes and
// the log it leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "host.h"
#include "platform/env.h"
#include "run/movie_endings.h"
#include "state/run_state.h"

namespace quelmo {
namespace {

namespace fs = std::filesystem;

const std::string kStart =
    "######################### Starting QUELMO Replacement (1.0.48) - By "
    "Torvane ###########################";
const std::string kMovieRule(83, '-');
const std::string kFolderRule(83, '=');

void ExpectTiles(const std::string& sheet_path, int width, int height,
                 int columns, int rows, int first_second) {
  Picture sheet = ReadPicture(sheet_path);
  ASSERT_EQ(sheet.width, width);
  ASSERT_EQ(sheet.height, height);
  int tile_width = width / columns;
  int tile_height = height / rows;
  for (int row = 0; row < rows; ++row)
    for (int column = 0; column < columns; ++column)
      EXPECT_EQ(SecondShown(sheet, column, row, tile_width, tile_height),
                first_second + 20 * (row * columns + column))
          << "tile " << column << "," << row << " of " << sheet_path;
}

TEST(RealEncoder, FourColumnsThreeRowsFromTwoMinutesOn) {
  Host host(Host::kRealEncoder);
  host.DebugOn();
  std::string movie = host.Movie("My Film.mkv");
  MakeMovie(movie, 400);
  ASSERT_EQ(host.Run("-c 4 -r 3 -B 120 -w 1270 " + Q(movie)), kExitDone);

  std::string sheet = host.Movie("My Film_s.jpg");
  ExpectTiles(sheet, 1272, 720, 4, 3, 120);
  EXPECT_EQ(host.MovieFolderFiles(),
            (std::vector<std::string>{"My Film.mkv", "My Film_s.jpg"}));
  EXPECT_EQ(host.Log(),
            (std::vector<std::string>{
                kStart,
                "Commandline options: -c 4 -r 3 -B 120 -w 1270 " + Q(movie),
                "Beginning position: 120",
                "Number of rows: 3",
                "Number of columns: 4",
                "Thumbnail width: 1270",
                "Batch mode: No",
                kMovieRule,
                "Movie file (with path): " + movie,
                "...Found movie",
                "...Movie filename: My Film.mkv",
                "...Movie path (without filename): " + host.movies(),
                "...Movie filename without extension: My Film",
                "...Calculating length of movie (seconds)",
                "......Length is: 400",
                "...Generating thumbnail",
                "......Successfully generated thumbnail: " + sheet,
                kFinishBanner,
            }));
}

// A walk: files before sub-folders, other files passed over, and a begin
// that one movie moved back holds for the next.
TEST(RealEncoder, WalkCarriesTheCorrectedBeginToTheNextMovie) {
  Host host(Host::kRealEncoder);
  host.DebugOn();
  std::string first = host.Movie("first.mkv");
  std::string second = host.Movie("sub/second.mkv");
  MakeMovie(first, 200);
  MakeMovie(second, 300);
  std::ofstream(PathOf(host.Movie("notes.txt"))) << "no movie";

  std::string folder = host.movies();
  ASSERT_EQ(host.Run("-c 2 -r 2 -B 150 -w 640 " + Q(folder + kPathSeparator)),
            kExitDone);
  // 150 lies past 200 - 4 * 20, so the first movie starts at 100, and so
  // does the second, although 150 would fit it.
  ExpectTiles(host.Movie("first_s.jpg"), 640, 362, 2, 2, 100);
  ExpectTiles(host.Movie("sub/second_s.jpg"), 640, 362, 2, 2, 100);

  std::string sub = folder + kPathSeparator + "sub";
  EXPECT_EQ(host.Log(),
            (std::vector<std::string>{
                kStart,
                "Commandline options: -c 2 -r 2 -B 150 -w 640 " +
                    Q(folder + kPathSeparator),
                "Beginning position: 150",
                "Number of rows: 2",
                "Number of columns: 2",
                "Thumbnail width: 640",
                "Batch mode: Yes",
                kFolderRule,
                "Processing folder: " + folder,
                "..." + kMovieRule,
                "...Movie file (with path): " + first,
                "......Found movie",
                "......Movie filename: first.mkv",
                "......Movie path (without filename): " + folder,
                "......Movie filename without extension: first",
                "......Calculating length of movie (seconds)",
                ".........Length is: 200",
                ".........Warning - Start position (plus any extra grabs) is "
                "past the end of the file",
                "............Setting the begin value to: 100",
                "......Generating thumbnail",
                ".........Successfully generated thumbnail: " +
                    host.Movie("first_s.jpg"),
                kFolderRule,
                "Processing folder: " + sub,
                "..." + kMovieRule,
                "...Movie file (with path): " + second,
                "......Found movie",
                "......Movie filename: second.mkv",
                "......Movie path (without filename): " + sub,
                "......Movie filename without extension: second",
                "......Calculating length of movie (seconds)",
                ".........Length is: 300",
                "......Generating thumbnail",
                ".........Successfully generated thumbnail: " +
                    host.Movie("sub/second_s.jpg"),
                kFinishBanner,
            }));
}

// The log's lines but the options line.
std::vector<std::string> WithoutOptionsLine(std::vector<std::string> log) {
  log.erase(std::remove_if(log.begin(), log.end(),
                           [](const std::string& line) {
                             return line.starts_with("Commandline options: ");
                           }),
            log.end());
  return log;
}

// A library walk: with --jobs 4 the same sheets and, line for line, the same
// log as one movie at a time, the corrected begin carried to every later
// movie; then --skip-existing does only the movie that changed since.
TEST(RealEncoder, ALibraryWalkWithJobsAndThenSkippingTheSheetsMade) {
  Host host(Host::kRealEncoder);
  host.DebugOn();
  const std::vector<std::pair<std::string, int>> movies = {
      {"a.mkv", 200},     {"b.mkv", 70},          {"sub/c.mkv", 90},
      {"sub/d.mkv", 300}, {"sub/deep/e.mkv", 65}, {"f.mkv", 120}};
  for (const auto& [name, seconds] : movies)
    MakeMovie(host.Movie(name), seconds);
  const std::string options = "-c 2 -r 2 -B 150 -w 320 " + Q(host.movies());
  const std::string log =
      host.app() + kPathSeparator + "quelmo_replacement.log";

  ASSERT_EQ(host.Run(options), kExitDone);
  const std::vector<std::string> one_at_a_time = host.Log();
  std::vector<std::string> sheets;
  for (const auto& [name, seconds] : movies) {
    const std::string sheet =
        host.Movie(name.substr(0, name.size() - 4) + "_s.jpg");
    sheets.push_back(ReadFileBytes(sheet));
    ASSERT_FALSE(sheets.back().empty()) << sheet;
    fs::remove(PathOf(sheet));
  }
  fs::remove(PathOf(log));

  ASSERT_EQ(host.Run("--jobs 4 " + options), kExitDone);
  EXPECT_EQ(WithoutOptionsLine(host.Log()), WithoutOptionsLine(one_at_a_time));
  for (size_t i = 0; i < movies.size(); ++i) {
    const std::string& name = movies[i].first;
    EXPECT_EQ(
        ReadFileBytes(host.Movie(name.substr(0, name.size() - 4) + "_s.jpg")),
        sheets[i])
        << name;
  }
  // The begin moved more than once on the way (150 is past a.mkv's end,
  // the next begin past b.mkv's...), so the sheets above show it carried.
  const std::vector<std::string> walked = host.Log();
  EXPECT_GE(std::count_if(walked.begin(), walked.end(),
                          [](const std::string& line) {
                            return line.starts_with(
                                "............Setting the begin value to: ");
                          }),
            2);

  // A second walk: only the movie changed after its sheet is done again
  // (its sheet dated back: a movie dated ahead of the present tells no
  // change).
  const std::string changed = host.Movie("sub/c.mkv");
  fs::last_write_time(
      PathOf(host.Movie("sub/c_s.jpg")),
      fs::last_write_time(PathOf(changed)) - std::chrono::seconds(5));
  fs::remove(PathOf(log));
  ASSERT_EQ(host.Run("--skip-existing --jobs 4 " + options), kExitDone);
  const std::vector<std::string> second = host.Log();
  auto count = [&](const std::string& line) {
    return std::count(second.begin(), second.end(), line);
  };
  EXPECT_EQ(count("......Sheet is newer than the movie - Skipping"), 0);
  EXPECT_EQ(count(".........Sheet is newer than the movie - Skipping"), 5);
  EXPECT_EQ(count("......Generating thumbnail"), 1);
  EXPECT_EQ(count(".........Successfully generated thumbnail: " +
                  host.Movie("sub/c_s.jpg")),
            1);
  EXPECT_EQ(count("......Calculating length of movie (seconds)"), 1);
}

TEST(RealEncoder, SkipsAMovieWhosePicturesExistAndGoesOn) {
  Host host(Host::kRealEncoder);
  host.DebugOn();
  MakeMovie(host.Movie("a.mkv"), 60);
  fs::create_directories(PathOf(host.Movie("b")));
  fs::copy_file(PathOf(host.Movie("a.mkv")), PathOf(host.Movie("b/b.mkv")));
  std::ofstream(PathOf(host.Movie("a.jpg"))) << "x";
  std::ofstream(PathOf(host.Movie("aL.jpg"))) << "x";
  ASSERT_EQ(host.Run("-c 1 -r 1 -B 0 " + Q(host.movies())), kExitDone);
  EXPECT_EQ(host.MovieFolderFiles(),
            (std::vector<std::string>{"a.jpg", "a.mkv", "aL.jpg", "b/b.mkv",
                                      "b/b_s.jpg"}));
  std::vector<std::string> log = host.Log();
  EXPECT_NE(std::find(log.begin(), log.end(),
                      ".........Thumbnails already exist - Aborting process"),
            log.end());
}

TEST(RealEncoder, SixtySecondsIsLongEnoughFiftyNineIsNot) {
  Host host(Host::kRealEncoder);
  host.DebugOn();
  MakeMovie(host.Movie("sixty.mkv"), 60);
  MakeMovie(host.Movie("short.mkv"), 59);
  EXPECT_EQ(host.Run("-c 1 -r 1 -B 0 " + Q(host.Movie("sixty.mkv"))),
            kExitDone);
  ExpectTiles(host.Movie("sixty_s.jpg"), 1270, 720, 1, 1, 0);
  EXPECT_EQ(host.Run("-c 1 -r 1 -B 0 " + Q(host.Movie("short.mkv"))),
            kExitMovieTooShort);
  std::vector<std::string> log = host.Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "...ERROR - Movie length is too short: 59");
  EXPECT_EQ(log.back(), kFinishBanner);
  EXPECT_FALSE(fs::exists(PathOf(host.Movie("short_s.jpg"))));
}

// Only FFmpeg's own duration line gives the length: a tag or a file name
// that holds "Duration: " changes nothing.
TEST(RealEncoder, TheLengthComesFromTheDurationLineOnly) {
  struct Case {
    const char* what;
    std::string name;
    int seconds;
    std::vector<std::string> tags;
    int status;
    std::string line;  // the last line before the banner
  };
  std::vector<Case> cases = {
      {"title tag",
       "titled.mkv",
       60,
       {"title=Duration: 00:00:05"},
       kExitDone,
       "......Successfully generated thumbnail: "},
      {"comment tag",
       "commented.mkv",
       10,
       {"comment=Duration: 05:00:00"},
       kExitMovieTooShort,
       "...ERROR - Movie length is too short: 10"},
  };
  if constexpr (!kWindows)  // ':' is no character of a Windows name
    cases.push_back({"file name",
                     "x Duration: 00:00:01.mkv",
                     60,
                     {},
                     kExitDone,
                     "......Successfully generated thumbnail: "});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Host host(Host::kRealEncoder);
    host.DebugOn();
    std::string movie = host.Movie(c.name);
    MakeMovie(movie, c.seconds, c.tags);
    EXPECT_EQ(host.Run("-c 1 -r 1 -B 0 -w 160 " + Q(movie)), c.status);
    std::vector<std::string> log = host.Log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2].substr(0, c.line.size()), c.line);
    EXPECT_EQ(log.back(), kFinishBanner);
  }
}

TEST(RealEncoder, EveryMovieEndingGetsItsSheet) {
  Host host(Host::kRealEncoder);
  host.DebugOn();
  std::string model = host.app() + kPathSeparator + "model.mkv";
  MakeMovie(model, 60);
  std::vector<std::string> expected;
  for (std::string_view view : kMovieEndings) {
    const std::string ending(view);
    std::string name = "m" + ending.substr(1);
    fs::copy_file(PathOf(model), PathOf(host.Movie(name + ending)));
    expected.push_back(name + ending);
    expected.push_back(name + "_s.jpg");
  }
  // Letter case counts: these are passed over.
  fs::copy_file(PathOf(model), PathOf(host.Movie("upper.AVI")));
  fs::copy_file(PathOf(model), PathOf(host.Movie("upper.Mkv")));
  expected.push_back("upper.AVI");
  expected.push_back("upper.Mkv");
  std::sort(expected.begin(), expected.end());

  ASSERT_EQ(host.Run("-c 1 -r 1 -B 0 -w 160 " + Q(host.movies())), kExitDone);
  EXPECT_EQ(host.MovieFolderFiles(), expected);
  std::vector<std::string> log = host.Log();
  // ".m2ts" ends in ".ts" too and is still done once.
  EXPECT_EQ(std::count(log.begin(), log.end(), "..." + kMovieRule), 35);
}

// A tile that rounds to 0 pixels is no size FFmpeg should be given: it
// would take the movie's own size for it.
TEST(RealEncoder, ATileBelowOnePixelIsAnInvalidCommandLine) {
  Host host(Host::kRealEncoder);
  host.DebugOn();
  std::string movie = host.Movie("a.mkv");
  MakeMovie(movie, 60);
  EXPECT_EQ(host.Run("-c 4 -r 3 -B 0 -w 2 " + Q(movie)),
            kExitInvalidCommandLine);
  std::vector<std::string> log = host.Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "...ERROR - Invalid commandline!!");
  EXPECT_EQ(log.back(), kFinishBanner);
  EXPECT_EQ(host.MovieFolderFiles(), (std::vector<std::string>{"a.mkv"}));
}

// The widest JPEG sheet of 4x3 that FFmpeg writes (21568x12228 from -w
// 21570: (width + 128) x (height + 128) just below 2^31 / 8, the width
// rounded up to 64 as the Windows build's encoder has it) is made; from -w
// 21571 on the sheet is refused as an invalid command line, where that
// FFmpeg failed to write it. (The sheet takes FFmpeg some 1.1 GB.)
TEST(RealEncoder, TheWidestSheetFFmpegWritesIsMadeAndAWiderOneRefused) {
  Host host(Host::kRealEncoder);
  host.DebugOn();
  std::string movie = host.Movie("a.mkv");
  MakeMovie(movie, 60);
  EXPECT_EQ(host.Run("-c 4 -r 3 -w 21571 " + Q(movie)),
            kExitInvalidCommandLine);
  std::vector<std::string> log = host.Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "...ERROR - Invalid commandline!!");
  EXPECT_EQ(host.MovieFolderFiles(), (std::vector<std::string>{"a.mkv"}));
  EXPECT_EQ(host.Run("-c 4 -r 3 -w 21570 " + Q(movie)), kExitDone);
  // The size from the JPEG's frame header (FFD8 ... FFC0 length precision
  // height width), without decoding a picture of 264 million pixels.
  std::ifstream in(PathOf(host.Movie("a_s.jpg")), std::ios::binary);
  std::string head(4096, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  const size_t frame = head.find("\xFF\xC0");
  ASSERT_NE(frame, std::string::npos);
  ASSERT_LT(frame + 9, head.size());
  auto number = [&](size_t at) {
    return static_cast<uint8_t>(head[at]) * 256 +
           static_cast<uint8_t>(head[at + 1]);
  };
  EXPECT_EQ(number(frame + 7), 21568);  // width
  EXPECT_EQ(number(frame + 5), 12228);  // height
}

// A movie named like an option, given by a relative path: FFmpeg is given
// "./-y.mkv", never "-y...", and the log keeps the path as given.
TEST(RealEncoder, ARelativePathThatLooksLikeAnOptionIsNoOption) {
  Host host(Host::kRealEncoder);
  host.DebugOn();
  MakeMovie(host.Movie("-y.mkv"), 60);
  fs::path was = fs::current_path();
  fs::current_path(PathOf(host.movies()));
  int status = host.Run(
      // Windows hands over the argument text as typed: the path needs quotes.
      // On Linux "--" ends the options, so "-y.mkv" is the path.
      kWindows ? "-c 2 -r 2 \"-y.mkv\"" : "-c 2 -r 2 -- -y.mkv");
  fs::current_path(was);
  ASSERT_EQ(status, kExitDone);
  EXPECT_EQ(host.MovieFolderFiles(),
            (std::vector<std::string>{"-y.mkv", "-y_s.jpg"}));
  Picture sheet = ReadPicture(host.Movie("-y_s.jpg"));
  EXPECT_EQ(sheet.width, 1270);
  EXPECT_EQ(sheet.height, 720);
  std::vector<std::string> log = host.Log();
  for (const std::string& line :
       {std::string("Movie file (with path): -y.mkv"),
        std::string("......Successfully generated thumbnail: -y_s.jpg")})
    EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line;
}

TEST(RealEncoder, WithDebugOffNoLogIsWritten) {
  Host host(Host::kRealEncoder);
  MakeMovie(host.Movie("a.mkv"), 60);
  EXPECT_EQ(host.Run("-c 1 -r 1 " + Q(host.Movie("a.mkv"))), kExitDone);
  EXPECT_TRUE(fs::exists(PathOf(host.Movie("a_s.jpg"))));
  EXPECT_FALSE(host.LogExists());
}

// A link inside the tree that leads back up: the walk still ends, and every
// movie is done once. The link is made beforehand by the host's own tools.
TEST(RealEncoder, AWalkThroughALinkBackUpEnds) {
  Host host(Host::kRealEncoder);
  host.DebugOn();
  const char* made = getenv("QUELMO_TEST_LINK_LOOP");
  ASSERT_TRUE(made != nullptr && *made != '\0');
  std::string top = made;
  std::string movie = top + kPathSeparator + "a.mkv";
  std::string sheet = top + kPathSeparator + "a_s.jpg";
  fs::remove(PathOf(sheet));
  MakeMovie(movie, 60);
  ASSERT_EQ(host.Run("-c 1 -r 1 " + Q(top)), kExitDone);
  EXPECT_TRUE(fs::exists(PathOf(sheet)));
  std::vector<std::string> log = host.Log();
  std::vector<std::string> folders;
  for (const std::string& line : log)
    if (line.rfind("Processing folder: ", 0) == 0) folders.push_back(line);
  EXPECT_EQ(folders, (std::vector<std::string>{"Processing folder: " + top,
                                               "Processing folder: " + top +
                                                   kPathSeparator + "sub"}));
  EXPECT_EQ(std::count(log.begin(), log.end(), kMovieRule), 0);
  EXPECT_EQ(std::count(log.begin(), log.end(), "..." + kMovieRule), 1);
  fs::remove(PathOf(movie));
  fs::remove(PathOf(sheet));
}

}  // namespace
}  // namespace quelmo
