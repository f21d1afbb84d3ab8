// What a person at a terminal is shown.
#include "run/terminal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fake_clock.h"
#include "fake_system_api.h"

namespace quelmo {
namespace {

const std::string kSeparator(1, kPathSeparator);
// The carriage return goes back to the line's start and the escape sequence erases from there to
// its end, so the next text takes the old line's place.
const std::string kClear = "\r\033[K";

// Each test feeds events to a TerminalProgress over a fake system and a fake clock, then compares
// the whole text gathered in system.error. Time moves just when a test sets it, so the seconds are
// exact.
class TerminalProgressTest : public ::testing::Test {
 protected:
  FakeSystemApi system;
  FakeClock clock;
};

TEST_F(TerminalProgressTest, AWalkShowsFoldersMoviesAndTheSummary) {
  // A redraw time of 0 starts no thread: each working line is drawn once, which makes the text
  // predictable to the byte.
  TerminalProgress progress(system, clock, 0);
  const std::string v = kSeparator + "v";
  clock.SetSeconds(100);
  progress.FolderEntered(v);
  progress.MovieStarted(v + kSeparator + "a.mkv");
  // 3.25 seconds after the start must show as 3.2, not 3.3.
  clock.SetSeconds(103.25);
  progress.MovieDone(v + kSeparator + "a.mkv", v + kSeparator + "a_s.jpg");
  progress.MovieStarted(v + kSeparator + "b.mkv");
  progress.MovieSkipped(v + kSeparator + "b.mkv",
                        "b.jpg and bL.jpg lie beside it");
  progress.FolderEntered(v + kSeparator + "sub");
  // The summary counts from the first folder, entered at 100, so it reads 10.0 s; entering "sub"
  // at 103.25 must not restart it.
  clock.SetSeconds(110);
  progress.WalkDone();
  EXPECT_EQ(system.error,
            "folder " + v + "\n" +                     //
                kClear + "  a.mkv | 0.0 s" + kClear +  // the working line
                "  made " + v + kSeparator + "a_s.jpg (3.2 s)\n" +  //
                kClear + "  b.mkv | 0.0 s" + kClear + "  skipped " + v +
                kSeparator + "b.mkv: b.jpg and bL.jpg lie beside it\n" +
                "folder " + v + kSeparator + "sub\n" +
                "done: 1 sheet made, 1 movie skipped, in 10.0 s\n");
  EXPECT_EQ(system.output, "");
}

// --keep-going and --jobs: the summary lists the failed movies; while sheets
// overlap the working line counts them and the movie lines have no seconds.
TEST_F(TerminalProgressTest, ASummaryListsTheFailedMovies) {
  TerminalProgress progress(system, clock, 0);
  const std::string v = kSeparator + "v";
  progress.FolderEntered(v);
  // No MovieStarted is needed here: the count alone brings up the working line.
  progress.SheetsRunning(2);
  progress.MovieDone(v + kSeparator + "a.mkv", v + kSeparator + "a_s.jpg");
  // The failure prints no line of its own at this point; it shows up in the summary's count and in
  // the list under it.
  progress.MovieFailed(v + kSeparator + "b.mkv", "movie not found");
  progress.SheetsRunning(0);
  progress.WalkDone();
  EXPECT_EQ(system.error,
            "folder " + v + "\n" + kClear + "  2 sheets being made | 0.0 s" +
                kClear + "  made " + v + kSeparator + "a_s.jpg\n" +
                "done: 1 sheet made, 0 movies skipped, 1 failed, in 0.0 s\n" +
                "failed: " + v + kSeparator + "b.mkv (movie not found)\n");
}

TEST_F(TerminalProgressTest, OneMovieIsOneLineWithoutIndent) {
  TerminalProgress progress(system, clock, 0);
  progress.MovieStarted("a.mkv");
  // The working line keeps its 0.0 s because nothing redraws it; the time gone shows in the done
  // line.
  clock.Advance(2);
  progress.MovieDone("a.mkv", "a_s.jpg");
  EXPECT_EQ(system.error,
            kClear + "a.mkv | 0.0 s" + kClear + "made a_s.jpg (2.0 s)\n");
}

TEST_F(TerminalProgressTest, AFatalEndClearsTheWorkingLine) {
  TerminalProgress progress(system, clock, 0);
  progress.MovieStarted("a.mkv");
  progress.Stop();
  progress.Stop();  // once only
  EXPECT_EQ(system.error, kClear + "a.mkv | 0.0 s" + kClear);
}

TEST_F(TerminalProgressTest, ALongRunIsRedrawnInPlaceUntilDone) {
  // Here a real thread redraws every 0.01 s during the real 200 ms sleep, while the fake clock
  // stands still, so the done line says 0.0 s.
  TerminalProgress progress(system, clock, 0.01);
  progress.MovieStarted("long.mkv");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  progress.MovieDone("long.mkv", "long_s.jpg");
  const std::string& error = system.error;
  // Several redraws, each turning the spinner, and nothing after the done
  // line: the redraws have ended.
  EXPECT_NE(error.find(kClear + "long.mkv / "), std::string::npos) << error;
  EXPECT_NE(error.find(kClear + "long.mkv - "), std::string::npos) << error;
  const std::string done = kClear + "made long_s.jpg (0.0 s)\n";
  // Without this check a shorter text would make the subtraction below wrap round and substr
  // throw.
  ASSERT_GE(error.size(), done.size());
  EXPECT_EQ(error.substr(error.size() - done.size()), done);
  // The first newline is also the last character, so no redraw wrote one.
  EXPECT_EQ(error.find('\n'), error.size() - 1);
}

}  // namespace
}  // namespace quelmo
