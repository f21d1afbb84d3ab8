// The decisions of a walk that makes several sheets at once (--jobs), as a
// plain object: which movie may start its sheet run, which picture may take
// its sheet's name, who holds which cores, and which block of log lines may
// be written. It has no threads and no clock; the walk's runner (see
// run/movie_queue.h) tells it what happened, asks it what may happen next,
// and waits where it must, so every decision can be tested with a list of
// events.
//
// Every entry of the walk (a movie, or a piece of the walk's own lines) has
// a number, its place in walk order. A movie goes through these stages:
//
//   prepared on the walk's thread --WantsSheet--> waits to start
//   --TryStart--> runs (holds a slot and a core) --WantsName--> waits for its
//   turn to name its picture (holds neither) --TryName--> runs --Done-->
//
// and may be Done at any stage (a movie skipped, failed or made without a
// sheet run of its own is Done straight after Add).
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "state/run_state.h"

namespace quelmo {

// True when a fatal end of this status ends the walk; with --keep-going a
// movie's own failure (missing, too short, sheet not made) lets it go on.
bool EndsTheWalk(ExitStatus status, bool keep_going);

class WalkScheduler {
 public:
  // slots: the sheet runs going on at once; cores: the cores they share
  // with their fast sheets' further decoders (at least the slots).
  WalkScheduler(int slots, int cores);

  // The next entry in walk order: its number (0, 1, 2, ...).
  int64_t Add();

  // The movie's sheet run is ready; sheet: its sheet's name as the file
  // system tells names apart.
  void WantsSheet(int64_t movie, const std::string& sheet);
  // True when the movie's sheet run starts now, and then it holds a slot and
  // a core: no earlier movie still makes a sheet of the same name (so the
  // sheet left is the last one's, as in a walk of one movie at a time), and
  // a slot and a core are free.
  bool TryStart(int64_t movie);

  // The sheet run would give its picture the sheet's name: it gives back its
  // slot and core, which serve another sheet run while it waits.
  void WantsName(int64_t movie);
  enum class Naming { kWait, kName, kRefuse };
  // kName once every sheet run before it has ended, kRefuse once one of
  // them has ended the run (the walk of one at a time never came to it);
  // either holds a slot and a core again, and waits while none is free.
  Naming TryName(int64_t movie);
  // True when a sheet run before the movie's ended the run.
  bool EndedBefore(int64_t movie) const;

  // Takes as many of wanted further cores as are free, for the movie's
  // decoders: how many.
  int TakeCores(int64_t movie, int wanted);
  // Gives back further cores the movie took (never more than it holds).
  void GiveCores(int64_t movie, int count);

  // The entry is done: everything it holds is given back; ends_run: its
  // fatal end ends the walk.
  void Done(int64_t movie, bool ends_run);

  // The first entry whose block is not written yet, when it is done.
  std::optional<int64_t> NextToWrite() const;
  // The entry's block is written: it leaves the walk.
  void Written(int64_t entry);

  // True once an entry has ended the run.
  bool stopped() const { return first_stop_ != kNone; }
  // The sheet runs started and not done (waiting for their turn to name
  // included).
  int running() const { return static_cast<int>(running_.size()); }
  int free_slots() const { return free_slots_; }
  int free_cores() const { return free_cores_; }
  // True once the entry is done (or written).
  bool done(int64_t entry) const;
  // The cores the entry holds: its sheet run's and its decoders'.
  int cores_held(int64_t entry) const;

 private:
  enum class Stage { kPrepared, kWaiting, kRunning, kNaming, kDone };
  struct Entry {
    Stage stage = Stage::kPrepared;
    std::string sheet;  // empty until WantsSheet
    int further = 0;    // decoders' cores
  };
  static constexpr int64_t kNone = std::numeric_limits<int64_t>::max();

  Entry* Find(int64_t entry);
  const Entry* Find(int64_t entry) const;
  bool TakeSlot();

  int free_slots_;
  int free_cores_;
  int64_t next_ = 0;
  int64_t first_stop_ = kNone;  // the first entry that ended the run
  std::map<int64_t, Entry> unwritten_;
  // The movies of each sheet name that want or make it and are not done.
  std::map<std::string, std::set<int64_t>> sheets_;
  std::set<int64_t> running_;
};

}  // namespace quelmo
