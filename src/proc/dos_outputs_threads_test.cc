// DOSOutputs on several threads at once, running real programs: the helper
// quelmo_child.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "child_support.h"
#include "dos_outputs_fixture.h"
#include "fake_system_api.h"
#include "platform/env.h"
#include "proc/dos_outputs.h"

namespace quelmo {
namespace {

using ::testing::IsEmpty;

using DOSOutputsOnThreadsTest = DOSOutputsChildTest;

// The clock of runs that go on together in rounds, `runs` at a time, each
// telling when it is watched (its first piece) and when it ends (its last,
// the empty one). Read once the runs of a round are all watched but not
// all ended, it keeps the reader until they are: the watcher of limits
// reads it holding its lock, so the runs that end meanwhile wait for that
// lock as they leave.
class RoundClock : public ClockWrapper {
 public:
  explicit RoundClock(int runs) : ClockWrapper(PlatformClock()), runs_(runs) {}

  std::atomic<int> watched{0};
  std::atomic<int> ended{0};
  std::atomic<bool> stranded{false};  // a run without pieces: nothing waits

  int64_t NowMicros() override {
    const int round_watched = watched;
    if (round_watched > 0 && round_watched % runs_ == 0)
      while (ended < round_watched && !stranded) std::this_thread::yield();
    return target()->NowMicros();
  }

  // Once a run is watched it waits until every run of its round is.
  void Watched(int round) {
    ++watched;
    while (watched < round * runs_ && !stranded) std::this_thread::yield();
  }

 private:
  const int runs_;
};

// Runs on several threads at once, each watched for its limit, take turns
// at the one watcher of every limit without leaving this process holding
// anything: the turns open nothing that stays, however often two runs meet
// at one.
TEST_F(DOSOutputsOnThreadsTest, RunsOnSeveralThreadsAtOnceLeaveNothingOpen) {
  constexpr int kThreads = 3;
  constexpr int kRounds = 4;
  RoundClock clock(kThreads);
  // The handles are counted once every thread is up and again before any
  // ends, so that what the threads library opens for threads that start or
  // end together (which the fixture lets pass once) is not counted here.
  std::atomic<int> up{0};
  std::atomic<int> done{0};
  std::atomic<bool> counted_before{false};
  std::atomic<bool> counted_after{false};
  auto wait_for = [](const std::atomic<bool>& flag) {
    while (!flag) std::this_thread::yield();
  };
  std::vector<std::vector<std::string>> outputs(kThreads);
  std::vector<FakeSystemApi> systems(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ++up;
      wait_for(counted_before);
      const std::string text = "run" + std::to_string(t);
      for (int round = 1; round <= kRounds; ++round) {
        DOSOutputs runner(processes_, systems[t], clock, 60);
        bool watched = false;
        runner.AddReceiveOutputsListener([&](std::string& piece) {
          if (!watched) {
            watched = true;
            clock.Watched(round);
          }
          if (piece.empty()) ++clock.ended;
        });
        outputs[t].push_back(
            runner.ExecuteCommand(ChildCommand({"out=" + text})));
        if (!watched) clock.stranded = true;
      }
      ++done;
      wait_for(counted_after);
    });
  }
  while (up < kThreads) std::this_thread::yield();
  const std::vector<std::string> before = OpenHandles();
  counted_before = true;
  while (done < kThreads) std::this_thread::yield();
  const std::vector<std::string> after = OpenHandles();
  counted_after = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(after, before);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(outputs[t],
              std::vector<std::string>(kRounds, "run" + std::to_string(t)));
    EXPECT_THAT(systems[t].messages, IsEmpty());
  }
}

}  // namespace
}  // namespace quelmo
