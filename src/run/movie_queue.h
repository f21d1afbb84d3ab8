// The walk of --jobs and --keep-going: carries out a WalkScheduler's
// decisions with threads. Every movie's log lines (and the walk's own
// between them) are held in a block of their own and written whole, in walk
// order, as soon as every block before them is written, so the log reads
// line for line as that of a walk of one movie at a time. Everything up to a
// sheet run is done in walk order on the walk's thread; up to jobs sheet
// runs (never more than the cores) go on at once, each on a thread of its
// own, and their pictures take the sheets' names in walk order. A movie's
// fatal end that --keep-going lets pass is written with its block and the
// walk goes on; any other fatal end starts nothing more, waits for the sheet
// runs going on (none after it names its sheet), writes every block before
// its own, and then ends the run as it would have ended it there.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "run/walk_scheduler.h"
#include "state/run_state.h"

namespace quelmo {

struct SheetRun;

class MovieQueue {
 public:
  // Told true each time the walk's thread waits for the sheet runs going on
  // (for a turn to start one, or for one to end), and false when it goes on:
  // whoever watches knows then that no more sheet runs start until one
  // ends. Told on the walk's thread, under the queue's lock or not; it must
  // not call the queue.
  using WaitWatch = std::function<void(bool waits)>;

  explicit MovieQueue(const RunState& run, WaitWatch watch = WaitWatch());
  MovieQueue(const MovieQueue&) = delete;
  MovieQueue& operator=(const MovieQueue&) = delete;
  ~MovieQueue();

  // The run the walk's own lines and fatal ends go through.
  const RunState& WalkRun();

  // The movie job for the movie, its sheet run on a thread of its own when
  // the jobs allow.
  void Movie(const std::string& path, RunSettings& settings);

  // Where the sheets of the movies added from now on go (the walk's root of
  // each path of several).
  void SetOutput(const SheetOutput& output) { output_ = output; }

  // Waits for every sheet run and writes every block; ends the run where a
  // block holds a fatal end that ends it.
  void WriteAll();

  // True once a fatal end was written and the run ended.
  bool ended() const { return ended_; }

  // The status of the first movie --keep-going let pass.
  std::optional<ExitStatus> first_failure() const { return first_failure_; }

 private:
  struct Entry;
  class EntryCores;
  class SheetTurns;
  class InTurn;

  Entry& Add(const std::string& movie);
  void StartSheet(Entry& entry, const SheetRun& sheet_run);
  void Finish(Entry& entry);
  void Join(Entry& entry);
  bool EndedBefore(int64_t seq);
  bool NameInTurn(int64_t seq);
  void FolderGoneMeanwhile(Entry& entry);
  bool EndsTheRun(const MovieBlock& block) const;
  void WriteDone();
  void WriteFront();

  const RunState& run_;
  SheetOutput output_;
  const int jobs_;  // sheet runs at once: --jobs, at most the cores
  const WaitWatch watch_;
  std::mutex mutex_;
  std::condition_variable changed_;  // the scheduler heard of an event
  WalkScheduler scheduler_;          // under mutex_
  std::deque<std::unique_ptr<Entry>> entries_;  // the walk's thread's
  int shown_running_ = 0;
  bool ended_ = false;
  std::optional<ExitStatus> first_failure_;
};

}  // namespace quelmo
