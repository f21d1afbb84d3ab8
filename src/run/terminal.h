// What a person at a terminal is shown of the work while standard error is
// a terminal.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "state/progress.h"

namespace quelmo {

// One line per movie as it goes (the sheet made, with the seconds it took,
// or the movie skipped and why), each folder of a walk as it is entered and
// the walk's summary at its end (with --keep-going, the failed movies
// too). With --jobs the movies' lines come in walk order as each is done,
// without their seconds, and the working line shows how many sheets are
// being made. While a movie is worked on, its line shows
// a spinner and the seconds gone, redrawn in place every redraw_seconds by
// a thread of its own (0: drawn once, no thread), and cleared when done.
// Everything goes to standard error through system; the time comes from
// clock.
class TerminalProgress : public Progress {
 public:
  TerminalProgress(SystemApi& system, Clock& clock, double redraw_seconds);
  ~TerminalProgress() override;
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;

  void FolderEntered(const std::string& folder) override;
  void MovieStarted(const std::string& movie) override;
  void MovieDone(const std::string& movie, const std::string& sheet) override;
  void SheetShort(const std::string& movie, int64_t kept, int64_t tiles,
                  const std::string& ends_at) override;
  void MovieSkipped(const std::string& movie, const std::string& why) override;
  void MovieFailed(const std::string& movie, const std::string& why) override;
  void SheetsRunning(int count) override;
  void WalkDone() override;
  void Stop() override;

 private:
  void StopWorking();  // ends the redraws and clears the line
  void DrawWorking(std::unique_lock<std::mutex>& lock);
  void WriteLine(const std::string& line);
  std::string Indent() const { return in_walk_ ? "  " : ""; }

  SystemApi& system_;
  Clock& clock_;
  const double redraw_seconds_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread redraws_;
  bool working_ = false;  // a movie's line is shown
  std::string movie_;
  double movie_started_ = 0;
  int turn_ = 0;

  bool in_walk_ = false;
  double walk_started_ = 0;
  int made_ = 0;
  int skipped_ = 0;
  std::vector<std::string> failed_;  // "<movie> (<why>)"
  std::string short_;                // the next sheet's "6 of 12 frames: ..."
  std::vector<std::string> shorts_;  // "<sheet> (<short_>)"
  bool sheets_overlap_ = false;      // --jobs: no seconds per movie
};

}  // namespace quelmo
