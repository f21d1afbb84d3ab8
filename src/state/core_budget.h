// The cores a run keeps busy at once. A walk's sheet runs take one each; a
// part of a sheet run that keeps more cores busy (the fast sheet's decoders)
// can take its share from the same budget.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace quelmo {

class CoreBudget {
 public:
  explicit CoreBudget(int cores) : free_(std::max(cores, 1)) {}
  CoreBudget(const CoreBudget&) = delete;
  CoreBudget& operator=(const CoreBudget&) = delete;

  // Waits until a core is free and takes it; may be called from any thread.
  void Take() {
    std::unique_lock<std::mutex> lock(mutex_);
    freed_.wait(lock, [this] { return free_ > 0; });
    --free_;
  }
  // Takes as many of n cores as are free, without waiting: how many.
  int TakeUpTo(int n) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int taken = std::clamp(free_, 0, std::max(n, 0));
    free_ -= taken;
    return taken;
  }
  // Gives back n cores taken.
  void Give(int n = 1) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      free_ += n;
    }
    freed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  int free_;
};

// How many sheets a walk makes at once: as many as --jobs asks, but never
// more than the cores (0: not known, as asked). Sheets beyond the cores only
// share them, and each comes nearer its time limit.
inline int SheetsAtOnce(int jobs, int cores) {
  return cores > 0 ? std::min(jobs, cores) : jobs;
}

}  // namespace quelmo
