// Cores taken from a walk's budget for as long as a part of a sheet run
// keeps them busy, given back once: by GiveBack when that part ends early,
// else when the holder goes.
#pragma once

#include "state/core_budget.h"

namespace quelmo {

class CoresTaken {
 public:
  // As many of wanted as are free, without waiting; none without a budget.
  CoresTaken(CoreBudget* budget, int wanted)
      : budget_(budget), count_(budget ? budget->TakeUpTo(wanted) : 0) {}
  CoresTaken(const CoresTaken&) = delete;
  CoresTaken& operator=(const CoresTaken&) = delete;
  ~CoresTaken() { GiveBack(); }

  int count() const { return count_; }
  void GiveBack() {
    if (count_ > 0) budget_->Give(count_);
    count_ = 0;
  }

 private:
  CoreBudget* budget_;
  int count_;
};

}  // namespace quelmo
