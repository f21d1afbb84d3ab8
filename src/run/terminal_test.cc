// What a person at a terminal is shown.
#include "run/terminal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fake_process_api.h"
#include "fake_system_api.h"

namespace quelmo {
namespace {

const std::string kSep(1, kPathSeparator);
// The same bytes as kClearLine, which is local to terminal.cc, spelled out again so that a change
// there shows up here.
const std::string kClear = "\r\033[K";

class TerminalProgressTest : public ::testing::Test {
 protected:
  // Gathers all that is written to standard error, so a test can compare the whole text, clears
  // included.
  FakeSystemApi system;
  // Time stands still unless a test moves monotonic_seconds, which makes the seconds shown exact.
  FakeProcessApi clock;
};

TEST_F(TerminalProgressTest, AWalkShowsFoldersMoviesAndTheSummary) {
  TerminalProgress progress(system, clock, 0);
  const std::string v = kSep + "v";
  clock.monotonic_seconds = 100;
  progress.FolderEntered(v);
  progress.MovieStarted(v + kSep + "a.mkv");
  // 103.25 - 100 is exactly 3.25, a tie at one decimal; the text expected below has the even
  // digit, 3.2 s.
  clock.monotonic_seconds = 103.25;
  progress.MovieDone(v + kSep + "a.mkv", v + kSep + "a_s.jpg");
  progress.MovieStarted(v + kSep + "b.mkv");
  progress.MovieSkipped(v + kSep + "b.mkv", "b.jpg and bL.jpg lie beside it");
  // A second folder must not restart the walk's time: the summary counts from the first one, 110 -
  // 100 = 10.0 s. No working line is shown at this point, so no clear comes before the folder's
  // line.
  progress.FolderEntered(v + kSep + "sub");
  clock.monotonic_seconds = 110;
  progress.WalkDone();
  EXPECT_EQ(system.error,
            "folder " + v + "\n" +                     //
                kClear + "  a.mkv | 0.0 s" + kClear +  // the working line
                "  made " + v + kSep + "a_s.jpg (3.2 s)\n" +  //
                kClear + "  b.mkv | 0.0 s" + kClear + "  skipped " + v + kSep +
                "b.mkv: b.jpg and bL.jpg lie beside it\n" + "folder " + v +
                kSep + "sub\n" +
                "done: 1 sheet made, 1 movie skipped, in 10.0 s\n");
  EXPECT_EQ(system.output, "");
}

// --keep-going and --jobs: the summary lists the failed movies; while sheets
// overlap the working line counts them and the movie lines have no seconds.
TEST_F(TerminalProgressTest, ASummaryListsTheFailedMovies) {
  TerminalProgress progress(system, clock, 0);
  const std::string v = kSep + "v";
  progress.FolderEntered(v);
  progress.SheetsRunning(2);
  // This call takes the working line away. MovieFailed and SheetsRunning(0) then find none, so the
  // text expected has a single clear after the count.
  progress.MovieDone(v + kSep + "a.mkv", v + kSep + "a_s.jpg");
  progress.MovieFailed(v + kSep + "b.mkv", "movie not found");
  progress.SheetsRunning(0);
  progress.WalkDone();
  EXPECT_EQ(system.error,
            "folder " + v + "\n" + kClear + "  2 sheets being made | 0.0 s" +
                kClear + "  made " + v + kSep + "a_s.jpg\n" +
                "done: 1 sheet made, 0 movies skipped, 1 failed, in 0.0 s\n" +
                "failed: " + v + kSep + "b.mkv (movie not found)\n");
}

// Without FolderEntered there is no walk, so Indent gives an empty string for both the working
// line and the done line.
TEST_F(TerminalProgressTest, OneMovieIsOneLineWithoutIndent) {
  TerminalProgress progress(system, clock, 0);
  progress.MovieStarted("a.mkv");
  clock.monotonic_seconds += 2;
  progress.MovieDone("a.mkv", "a_s.jpg");
  EXPECT_EQ(system.error,
            kClear + "a.mkv | 0.0 s" + kClear + "made a_s.jpg (2.0 s)\n");
}

TEST_F(TerminalProgressTest, AFatalEndClearsTheWorkingLine) {
  TerminalProgress progress(system, clock, 0);
  progress.MovieStarted("a.mkv");
  progress.Stop();
  // The first Stop set working_ to false, so this one returns before writing and the text ends in
  // one clear.
  progress.Stop();  // once only
  EXPECT_EQ(system.error, kClear + "a.mkv | 0.0 s" + kClear);
}

TEST_F(TerminalProgressTest, ALongRunIsRedrawnInPlaceUntilDone) {
  TerminalProgress progress(system, clock, 0.01);
  progress.MovieStarted("long.mkv");
  // At one redraw per 10 ms this leaves room for about 20, while the checks need only the first
  // two after the opening draw: turn 1 (/) and turn 2 (-).
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  progress.MovieDone("long.mkv", "long_s.jpg");
  // Read only once MovieDone has joined the redraw thread, so nothing is still appending to it.
  const std::string& error = system.error;
  // Several redraws, each turning the spinner, and nothing after the done
  // line: the redraws have ended.
  EXPECT_NE(error.find(kClear + "long.mkv / "), std::string::npos) << error;
  EXPECT_NE(error.find(kClear + "long.mkv - "), std::string::npos) << error;
  const std::string done = kClear + "made long_s.jpg (0.0 s)\n";
  // Guards the subtraction below: with a shorter text the unsigned difference would wrap to a huge
  // position.
  ASSERT_GE(error.size(), done.size());
  EXPECT_EQ(error.substr(error.size() - done.size()), done);
  // The first newline is also the last character, so no redraw started a new line.
  EXPECT_EQ(error.find('\n'), error.size() - 1);
}

TEST(HelpText, NamesEveryOptionTheStatusesAndTheEncoder) {
  const std::string help = HelpText();
  // Each piece is looked for as a plain substring, so the order in the help is free; a failure
  // prints the piece that is absent.
  for (const char* piece :
       {"usage: quelmo -c COLUMNS -r ROWS [-B SECONDS] [-w WIDTH] PATH\n",
        "-c COLUMNS",
        "-r ROWS",
        "-B SECONDS",
        "-w WIDTH",
        "default 1270",
        "--version",
        "-h, --help",
        "ffmpeg",
        "quelmo.debug",
        "--jobs N",
        "--keep-going",
        "--skip-existing",
        "--fast",
        "  7  the sheet was not written\n",
        "--spread",
        "--every S",
        "--keep-aspect",
        "--timestamps",
        "--header",
        "--gap N",
        "--background COLOUR",
        "--tonemap",
        "--strict",
        "  8  --strict"})
    EXPECT_NE(help.find(piece), std::string::npos) << piece;
  // Fits a terminal of 80 columns.
  size_t start = 0;
  while (start < help.size()) {
    size_t end = help.find('\n', start);
    // The newline itself is not counted, so a line of exactly 80 passes.
    EXPECT_LE(end - start, 80u) << help.substr(start, end - start);
    start = end + 1;
  }
  EXPECT_EQ(VersionText(), "quelmo 1.0.48\n");
}

}  // namespace
}  // namespace quelmo
