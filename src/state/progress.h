// What a run tells a person watching it, movie by movie. The job and the
// walk report here without knowing who listens: by default nobody (a host
// that starts the tool unseen); at a terminal the run puts its own listener
// in. Nothing of it goes to the run log.
#pragma once

#include <cstdint>
#include <string>

namespace quelmo {

class Progress {
 public:
  virtual ~Progress() = default;

  // The walk has come to a folder that exists.
  virtual void FolderEntered(const std::string& /*folder*/) {}
  // The movie job starts on a movie; work goes on until one of the next
  // three calls, or until the run ends.
  virtual void MovieStarted(const std::string& /*movie*/) {}
  virtual void MovieDone(const std::string& /*movie*/,
                         const std::string& /*sheet*/) {}
  // Told just before MovieDone when the frames were counted and the sheet
  // holds fewer than its tiles; ends_at: where the movie ends, as m:ss.
  virtual void SheetShort(const std::string& /*movie*/, int64_t /*kept*/,
                          int64_t /*tiles*/, const std::string& /*ends_at*/) {}
  virtual void MovieSkipped(const std::string& /*movie*/,
                            const std::string& /*why*/) {}
  // --keep-going: the movie's job ended as a fatal end would end the run
  // (why: the status's general words), and the walk goes on.
  virtual void MovieFailed(const std::string& /*movie*/,
                           const std::string& /*why*/) {}
  // --jobs: this many sheets are being made now; the movies' own calls come
  // when each is done, in walk order, without MovieStarted.
  virtual void SheetsRunning(int /*count*/) {}
  // A folder walk has come to its end.
  virtual void WalkDone() {}
  // The run ends now (a fatal end): whatever is shown of the work going on
  // is taken away before the reason is written.
  virtual void Stop() {}
};

// The listener that does nothing: every run's until it is given another.
Progress& NoProgress();

}  // namespace quelmo
