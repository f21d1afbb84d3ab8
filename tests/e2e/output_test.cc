// Where the sheets go and which movies a walk takes, as a person asks for
// it: the built program with a real FFmpeg beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host.h"
#include "platform/env.h"
#include "state/run_state.h"

namespace quelmo {
namespace {

namespace fs = std::filesystem;

// Camera names in upper case and endings outside the list: a walk without
// the options passes them over, --any-case and --also take them.
TEST(Output, AnyCaseAndAlsoTakeMoreMoviesInAWalk) {
  struct Case {
    std::string options;
    std::vector<std::string> sheets;
  };
  const std::vector<Case> cases = {
      {"", {"plain_s.jpg"}},
      {"--any-case ", {"CAMERA_s.jpg", "DSC_0002_s.jpg", "plain_s.jpg"}},
      {"--also .webm,.m4v ", {"clip_s.jpg", "holiday_s.jpg", "plain_s.jpg"}},
      {"--any-case --also .webm ",
       {"CAMERA_s.jpg", "DSC_0002_s.jpg", "clip_s.jpg", "plain_s.jpg"}},
  };
  for (const Case& c : cases) {
    Host host(Host::kRealEncoder);
    host.DebugOn();
    const std::string model = host.app() + kPathSeparator + "model.mkv";
    MakeMovie(model, 60);
    for (const char* name : {"plain.mkv", "CAMERA.MP4", "DSC_0002.MOV",
                             "clip.webm", "holiday.m4v"})
      fs::copy_file(PathOf(model), PathOf(host.Movie(name)));
    ASSERT_EQ(host.Run(c.options + "-c 1 -r 1 -B 0 -w 160 " + Q(host.movies())),
              kExitDone)
        << c.options;
    std::vector<std::string> sheets;
    for (const std::string& file : host.MovieFolderFiles())
      if (file.ends_with("_s.jpg")) sheets.push_back(file);
    EXPECT_EQ(sheets, c.sheets) << c.options;
  }
}

// The first bytes of a file.
std::string Signature(const std::string& path, size_t size) {
  std::ifstream file(PathOf(path), std::ios::binary);
  std::string bytes(size, '\0');
  file.read(bytes.data(), static_cast<std::streamsize>(size));
  bytes.resize(static_cast<size_t>(file.gcount()));
  return bytes;
}

bool IsJpegFile(const std::string& path) {
  return Signature(path, 3) == "\xFF\xD8\xFF";
}

// The files below a folder, relative, with "/" between pieces, sorted.
std::vector<std::string> FilesBelow(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code error;
  for (const fs::directory_entry& entry :
       fs::recursive_directory_iterator(PathOf(folder), error))
    if (!entry.is_directory())
      files.push_back(
          Utf8(fs::relative(entry.path(), PathOf(folder)).generic_u8string()));
  std::sort(files.begin(), files.end());
  return files;
}

// The sheet's two tiles show the movie's seconds 0 and 20.
void ExpectTilesShowSeconds(const std::string& sheet_path) {
  Picture sheet = ReadPicture(sheet_path);
  ASSERT_EQ(sheet.width, 160);
  for (int column = 0; column < 2; ++column)
    EXPECT_EQ(SecondShown(sheet, column, 0, sheet.width / 2, sheet.height),
              20 * column)
        << sheet_path;
}

// Whether the FFmpeg beside the tests can write WebP (a build without
// libwebp cannot).
bool EncoderHasWebp() {
  const char* ffmpeg = std::getenv("QUELMO_TEST_FFMPEG");
  return ffmpeg != nullptr &&
         RunAndWait(ffmpeg, {"-v", "quiet", "-hide_banner", "-f", "lavfi", "-i",
                             "color=size=16x16:duration=1", "-frames:v", "1",
                             "-c:v", "libwebp", "-f", "null", "-"}) == 0;
}

const char kSmallOutput[] = "-c 2 -r 1 -B 0 -w 160 ";

// -o to a folder for one movie and for a walk (made, the movies' folders
// below the walk's kept), and to a file: nothing is left beside the movies.
TEST(Output, ToAFolderOrAFile) {
  Host host(Host::kRealEncoder);
  host.DebugOn();
  MakeMovie(host.Movie("a.mkv"), 60);
  fs::create_directories(PathOf(host.Movie("sub/deeper")));
  fs::copy_file(PathOf(host.Movie("a.mkv")), PathOf(host.Movie("sub/b.mkv")));
  fs::copy_file(PathOf(host.Movie("a.mkv")),
                PathOf(host.Movie("sub/deeper/c.mkv")));
  const std::vector<std::string> movies = {"a.mkv", "sub/b.mkv",
                                           "sub/deeper/c.mkv"};
  const std::string sep(1, kPathSeparator);

  const std::string one = host.app() + sep + "one";
  fs::create_directories(PathOf(one));
  EXPECT_EQ(
      host.Run("-o " + one + " " + kSmallOutput + Q(host.Movie("sub/b.mkv"))),
      kExitDone);
  EXPECT_EQ(FilesBelow(one), std::vector<std::string>{"b_s.jpg"});
  EXPECT_TRUE(IsJpegFile(one + sep + "b_s.jpg"));

  const std::string walk = host.app() + sep + "walk";
  EXPECT_EQ(host.Run(std::string(kSmallOutput) + "-o " + walk + " " +
                     Q(host.movies())),
            kExitDone);
  EXPECT_EQ(FilesBelow(walk),
            (std::vector<std::string>{"a_s.jpg", "sub/b_s.jpg",
                                      "sub/deeper/c_s.jpg"}));

  const std::string file = host.app() + sep + "chosen.jpg";
  EXPECT_EQ(host.Run(kSmallOutput + Q(host.Movie("a.mkv")) + " -o " + file),
            kExitDone);
  EXPECT_TRUE(IsJpegFile(file));
  EXPECT_EQ(host.MovieFolderFiles(), movies);
  const std::vector<std::string> log = host.Log();
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "......Successfully generated thumbnail: " + file),
            log.end());
}

// --format png and webp: the sheet's own ending and the format's own bytes;
// --quality changes what the encoder is asked for.
TEST(Output, FormatAndQuality) {
  Host host(Host::kRealEncoder);
  host.DebugOn();
  MakeMovie(host.Movie("a.mkv"), 60);
  const std::string sep(1, kPathSeparator);
  ASSERT_EQ(host.Run("--format png " + std::string(kSmallOutput) +
                     Q(host.Movie("a.mkv"))),
            kExitDone);
  EXPECT_EQ(Signature(host.Movie("a_s.png"), 8), "\x89PNG\r\n\x1A\n");
  EXPECT_FALSE(fs::exists(PathOf(host.Movie("a_s.jpg"))));
  ExpectTilesShowSeconds(host.Movie("a_s.png"));
  if (EncoderHasWebp()) {
    ASSERT_EQ(host.Run("--format webp " + std::string(kSmallOutput) +
                       Q(host.Movie("a.mkv"))),
              kExitDone);
    const std::string webp = Signature(host.Movie("a_s.webp"), 12);
    EXPECT_EQ(webp.substr(0, 4), "RIFF");
    EXPECT_EQ(webp.substr(8), "WEBP");
  }

  uintmax_t sizes[2] = {0, 0};
  const int qualities[2] = {1, 100};
  for (int i = 0; i < 2; ++i) {
    const std::string sheet =
        host.app() + sep + "q" + std::to_string(qualities[i]) + ".jpg";
    ASSERT_EQ(host.Run("--quality " + std::to_string(qualities[i]) + " -o " +
                       sheet + " " + kSmallOutput + Q(host.Movie("a.mkv"))),
              kExitDone);
    EXPECT_TRUE(IsJpegFile(sheet));
    sizes[i] = fs::file_size(PathOf(sheet));
  }
  EXPECT_LT(sizes[0], sizes[1]);
}

#ifndef _WIN32
// The movie lines of a run log, in order.
std::vector<std::string> MoviesLogged(const Host& host) {
  std::vector<std::string> movies;
  for (const std::string& line : host.Log())
    if (line.starts_with("...Movie file (with path): ") ||
        line.starts_with("......Movie file (with path): "))
      movies.push_back(line.substr(line.find(": ") + 2));
  return movies;
}

// Several paths from a shell, in their order, as one walk: one log, the
// start carried across; a missing one ends the walk there, or with
// --keep-going is passed with its status at the end.
TEST(Output, SeveralPathsInTheirOrder) {
  Host host(Host::kRealEncoder);
  host.DebugOn();
  MakeMovie(host.Movie("a.mkv"), 100);
  fs::create_directories(PathOf(host.Movie("films/sub")));
  fs::copy_file(PathOf(host.Movie("a.mkv")), PathOf(host.Movie("b.mkv")));
  fs::copy_file(PathOf(host.Movie("a.mkv")),
                PathOf(host.Movie("films/sub/c.mkv")));
  const std::string program = host.app() + "/quelmo";
  // -B 70 is past 100 - 40: corrected to 50 at the first movie, for all.
  const std::vector<std::string> options = {"-c", "2",  "-r", "1",
                                            "-B", "70", "-w", "160"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> all = options;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  ASSERT_EQ(RunAndWait(program, with({host.Movie("b.mkv"), host.Movie("a.mkv"),
                                      host.Movie("films") + "/"})),
            kExitDone);
  EXPECT_EQ(MoviesLogged(host),
            (std::vector<std::string>{host.Movie("b.mkv"), host.Movie("a.mkv"),
                                      host.Movie("films/sub/c.mkv")}));
  std::vector<std::string> log = host.Log();
  EXPECT_EQ(std::count(log.begin(), log.end(), kFinishBanner), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(),
                       ".........Warning - Start position (plus any extra "
                       "grabs) is past the end of the file"),
            1);
  EXPECT_EQ(log.back(), kFinishBanner);
  for (const char* sheet : {"a_s.jpg", "b_s.jpg", "films/sub/c_s.jpg"})
    EXPECT_TRUE(IsJpegFile(host.Movie(sheet))) << sheet;

  // A missing one among them.
  for (const char* sheet : {"a_s.jpg", "b_s.jpg", "films/sub/c_s.jpg"})
    fs::remove(PathOf(host.Movie(sheet)));
  fs::remove(PathOf(host.app() + "/quelmo_replacement.log"));
  EXPECT_EQ(
      RunAndWait(program, with({host.Movie("a.mkv"), host.Movie("gone.mkv"),
                                host.Movie("b.mkv")})),
      kExitMovieMissing);
  EXPECT_TRUE(fs::exists(PathOf(host.Movie("a_s.jpg"))));
  EXPECT_FALSE(fs::exists(PathOf(host.Movie("b_s.jpg"))));
  fs::remove(PathOf(host.Movie("a_s.jpg")));
  EXPECT_EQ(
      RunAndWait(program, with({"--keep-going", host.Movie("a.mkv"),
                                host.Movie("gone.mkv"), host.Movie("b.mkv")})),
      kExitMovieMissing);
  EXPECT_TRUE(fs::exists(PathOf(host.Movie("a_s.jpg"))));
  EXPECT_TRUE(fs::exists(PathOf(host.Movie("b_s.jpg"))));
}

// A path split by an unquoted blank whose pieces are not there is refused
// as ever, and so is one whose whole is there; nothing is made.
TEST(Output, ASplitPathIsStillRefused) {
  Host host(Host::kRealEncoder);
  host.DebugOn();
  MakeMovie(host.Movie("My Film.mkv"), 60);
  const std::string program = host.app() + "/quelmo";
  for (const std::vector<std::string>& split :
       {std::vector<std::string>{"-c", "2", "-r", "1", host.Movie("My"),
                                 "Film.mkv"},
        std::vector<std::string>{"-c", "2", "-r", "1", host.Movie("Their"),
                                 "Film.mkv"}}) {
    EXPECT_EQ(RunAndWait(program, split), kExitInvalidCommandLine);
    EXPECT_EQ(host.MovieFolderFiles(), std::vector<std::string>{"My Film.mkv"});
  }
}
#endif

}  // namespace
}  // namespace quelmo
