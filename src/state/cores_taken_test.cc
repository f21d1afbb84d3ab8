#include "state/cores_taken.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quelmo {
namespace {

// A budget that only counts its free cores, and counts every core given
// back (so one given back twice shows).
class CountedCores : public CoreBudget {
 public:
  explicit CountedCores(int cores) : free_(cores) {}
  int TakeUpTo(int n) override {
    const int taken = std::clamp(free_, 0, std::max(n, 0));
    free_ -= taken;
    return taken;
  }
  void Give(int n) override { free_ += n; }

 private:
  int free_;
};

// What is free in the budget, left as it was.
int FreeCores(CoreBudget& budget) {
  const int free = budget.TakeUpTo(1000);
  budget.Give(free);
  return free;
}

TEST(CoresTaken, TakesWhatIsFreeAndGivesItBackOnce) {
  struct Case {
    const char* what;
    int cores, wanted, taken;
    bool given_back_early;  // GiveBack before the holder goes
  } cases[] = {
      {"fewer than are free", 4, 3, 3, false},
      {"fewer than are free, given back early", 4, 3, 3, true},
      {"more than are free", 2, 5, 2, true},
      {"none wanted", 3, 0, 0, true},
      {"a negative count", 3, -2, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CountedCores budget(c.cores);
    {
      CoresTaken taken(&budget, c.wanted);
      EXPECT_EQ(taken.count(), c.taken);
      EXPECT_EQ(FreeCores(budget), c.cores - c.taken);
      if (c.given_back_early) {
        taken.GiveBack();
        EXPECT_EQ(taken.count(), 0);
        EXPECT_EQ(FreeCores(budget), c.cores);
        taken.GiveBack();
        EXPECT_EQ(FreeCores(budget), c.cores);
      }
    }
    EXPECT_EQ(FreeCores(budget), c.cores);
  }
}

TEST(CoresTaken, WithoutABudgetTakesNone) {
  CoresTaken taken(nullptr, 4);
  EXPECT_EQ(taken.count(), 0);
  taken.GiveBack();
}

}  // namespace
}  // namespace quelmo
