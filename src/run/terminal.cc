/*
 * Turns a run's progress calls into text on standard error: finished lines that stay, and at most
 * one working line redrawn in place. Every call but SheetShort passes through StopWorking, which
 * ends the redraws and clears that line before lasting text is written. mutex_ guards the working
 * line's state, shared with the redraw thread; the summary's counters and lists have no lock, so
 * calls must not overlap.
 */
#include "run/terminal.h"

#include <chrono>
#include <cstdio>

namespace quelmo {
namespace {

// Back to the line's start and clear it (an ANSI terminal's own request,
// no colour).
constexpr char kClearLine[] = "\r\033[K";

std::string Seconds(double seconds) {
  // A clock that steps back would give a negative span, shown as 0.0 s.
  if (seconds < 0) seconds = 0;
  char text[32];
  snprintf(text, sizeof text, "%.1f s", seconds);
  return text;
}

std::string FileNameOf(const std::string& path) {
  size_t cut = path.find_last_of(kPathSeparator);
  std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  // A long name would wrap and then not be cleared in place.
  if (name.size() > 48) name = name.substr(0, 45) + "...";
  return name;
}

double NowSeconds(Clock& clock) {
  return static_cast<double>(clock.NowMicros()) / 1e6;
}

std::string Count(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

TerminalProgress::TerminalProgress(SystemApi& system, Clock& clock,
                                   double redraw_seconds)
    : system_(system), clock_(clock), redraw_seconds_(redraw_seconds) {}

// Destroying a std::thread that is still joinable ends the program, so the redraws are joined here
// even without a Stop.
TerminalProgress::~TerminalProgress() { StopWorking(); }

void TerminalProgress::WriteLine(const std::string& line) {
  system_.WriteError(line + "\n");
}

// The lock parameter makes the caller hold mutex_, as both threads draw and advance turn_. Turns 0
// to 3 pick the four spinner characters in order; turn 4 starts over.
void TerminalProgress::DrawWorking(std::unique_lock<std::mutex>&) {
  static constexpr char kSpinner[] = {'|', '/', '-', '\\'};
  system_.WriteError(kClearLine + Indent() + FileNameOf(movie_) + " " +
                     kSpinner[turn_++ % 4] + " " +
                     Seconds(NowSeconds(clock_) - movie_started_));
}

void TerminalProgress::StopWorking() {
  std::thread redraws;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!working_) return;
    working_ = false;
    // Moved out so the join can happen after the lock is released: the thread needs mutex_ to wake
    // and see working_ false, and a join under the lock would never return.
    redraws.swap(redraws_);
  }
  wake_.notify_all();
  if (redraws.joinable()) redraws.join();
  system_.WriteError(kClearLine);
}

void TerminalProgress::FolderEntered(const std::string& folder) {
  StopWorking();
  // Only the first folder starts the walk's time; subfolders keep it.
  if (!in_walk_) {
    in_walk_ = true;
    walk_started_ = NowSeconds(clock_);
  }
  WriteLine("folder " + folder);
}

void TerminalProgress::MovieStarted(const std::string& movie) {
  StopWorking();
  std::unique_lock<std::mutex> lock(mutex_);
  working_ = true;
  movie_ = movie;
  movie_started_ = NowSeconds(clock_);
  turn_ = 0;
  DrawWorking(lock);
  if (redraw_seconds_ <= 0) return;
  redraws_ = std::thread([this] {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto every = std::chrono::duration<double>(redraw_seconds_);
    while (working_) {
      wake_.wait_for(lock, every);
      // wait_for returns on the timeout, the notification or spuriously, so working_ is checked
      // again: after a stop nothing more is drawn.
      if (working_) DrawWorking(lock);
    }
  });
}

void TerminalProgress::MovieDone(const std::string&, const std::string& sheet) {
  StopWorking();
  ++made_;
  if (!short_.empty()) {
    WriteLine(Indent() + "made " + sheet + " (" + short_ + ")");
    shorts_.push_back(sheet + " (" + short_ + ")");
    // Used up by this sheet, or the next one would be reported short as well.
    short_.clear();
  } else if (sheets_overlap_)
    WriteLine(Indent() + "made " + sheet);
  else
    WriteLine(Indent() + "made " + sheet + " (" +
              Seconds(NowSeconds(clock_) - movie_started_) + ")");
}

void TerminalProgress::SheetShort(const std::string&, int64_t kept,
                                  int64_t tiles, const std::string& ends_at) {
  short_ = std::to_string(kept) + " of " + std::to_string(tiles) +
           " frames: the movie ends at " + ends_at;
}

void TerminalProgress::MovieFailed(const std::string& movie,
                                   const std::string& why) {
  // The reason's own line follows at once.
  StopWorking();
  failed_.push_back(movie + " (" + why + ")");
}

void TerminalProgress::SheetsRunning(int count) {
  // Stays set after a count of 0. With overlapping sheets movie_started_ holds the time of the
  // latest count, not a movie's start, so MovieDone leaves the seconds out.
  sheets_overlap_ = true;
  if (count <= 0) {
    StopWorking();
    return;
  }
  MovieStarted(Count(count, "sheet", "sheets") + " being made");
}

void TerminalProgress::MovieSkipped(const std::string& movie,
                                    const std::string& why) {
  StopWorking();
  ++skipped_;
  WriteLine(Indent() + "skipped " + movie + ": " + why);
}

void TerminalProgress::WalkDone() {
  StopWorking();
  WriteLine("done: " + Count(made_, "sheet", "sheets") + " made, " +
            (shorts_.empty()
                 ? std::string()
                 : std::to_string(shorts_.size()) + " of them short, ") +
            Count(skipped_, "movie", "movies") + " skipped, " +
            (failed_.empty() ? std::string()
                             : std::to_string(failed_.size()) + " failed, ") +
            "in " + Seconds(NowSeconds(clock_) - walk_started_));
  for (const std::string& failed : failed_) WriteLine("failed: " + failed);
  for (const std::string& sheet : shorts_) WriteLine("short: " + sheet);
}

void TerminalProgress::Stop() { StopWorking(); }

}  // namespace quelmo
