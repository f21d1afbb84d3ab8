// The cores a run keeps busy at once. A walk's sheet runs take one each; a
// part of a sheet run that keeps more cores busy (the fast sheet's decoders)
// can take its share from the same budget.
#pragma once

#include <algorithm>

namespace quelmo {

// The budget as one sheet run of a walk sees it: the walk counts the cores
// it takes as its own, and gives them back when the sheet run ends, if it
// has not given them back by then. May be called from any thread.
class CoreBudget {
 public:
  CoreBudget() = default;
  CoreBudget(const CoreBudget&) = delete;
  CoreBudget& operator=(const CoreBudget&) = delete;
  virtual ~CoreBudget() = default;

  // Takes as many of n cores as are free, without waiting: how many.
  virtual int TakeUpTo(int n) = 0;
  // Gives back n of the cores taken (never more than were taken).
  virtual void Give(int n) = 0;
};

// How many sheets a walk makes at once: as many as --jobs asks, but never
// more than the cores (0: not known, as asked). Sheets beyond the cores only
// share them, and each comes nearer its time limit.
inline int SheetsAtOnce(int jobs, int cores) {
  return cores > 0 ? std::min(jobs, cores) : jobs;
}

}  // namespace quelmo
