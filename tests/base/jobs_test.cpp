// Jobs started for windows: a window lets go of its job at once, and the
// end of a run waits for every job still under way.
#include "base/jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace ombrix {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Work that runs until it is cancelled, or for `ignoreCancelFor` after a
// cancel when it is slow to notice one.
struct Worker {
  std::mutex mutex;
  std::condition_variable wake;
  bool cancelled = false;
  std::atomic<bool> started{false};
  std::atomic<bool> ended{false};
  std::chrono::milliseconds ignoreCancelFor{0};

  JobHandle Start() {
    return StartJob(
        [this] {
          started = true;
          std::unique_lock lock(mutex);
          wake.wait(lock, [this] { return cancelled; });
          lock.unlock();
          std::this_thread::sleep_for(ignoreCancelFor);
          ended = true;
        },
        [this] {
          std::lock_guard lock(mutex);
          cancelled = true;
          wake.notify_all();
        });
  }
};

class Jobs : public ::testing::Test {
 protected:
  void TearDown() override { FinishJobs(); }
};

TEST_F(Jobs, DroppingTheHandleCancelsWithoutWaitingAndTheEndOfARunWaits) {
  Worker slow;
  slow.ignoreCancelFor = 400ms;
  {
    JobHandle handle = slow.Start();
    EXPECT_TRUE(handle.Running());
    const auto dropped = Clock::now();
    // The handle goes as a closed window's would.
    handle = JobHandle();
    EXPECT_LT(Clock::now() - dropped, 200ms);
  }
  EXPECT_FALSE(slow.ended);
  EXPECT_EQ(UnfinishedJobs(), 1u);
  FinishJobs();
  EXPECT_TRUE(slow.ended);
  EXPECT_EQ(UnfinishedJobs(), 0u);
}

TEST_F(Jobs, TheEndOfARunCancelsJobsWhoseHandlesAreStillHeld) {
  Worker a;
  Worker b;
  JobHandle first = a.Start();
  JobHandle second = b.Start();
  while (!a.started || !b.started) std::this_thread::sleep_for(1ms);
  FinishJobs();
  EXPECT_TRUE(a.ended);
  EXPECT_TRUE(b.ended);
  EXPECT_FALSE(first.Running());
  EXPECT_FALSE(second.Running());
}

TEST_F(Jobs, StartingAJobIntoAHandleCancelsTheOneItHeld) {
  Worker old;
  Worker next;
  JobHandle handle = old.Start();
  handle = next.Start();
  FinishJobs();  // would wait for ever if the old job had not been cancelled
  EXPECT_TRUE(old.ended);
  EXPECT_TRUE(next.ended);
}

TEST_F(Jobs, JobsThatEndedAreReapedWhenTheNextStarts) {
  std::atomic<int> runs{0};
  for (int i = 0; i < 5; ++i) {
    JobHandle handle = StartJob([&runs] { ++runs; }, nullptr);
    while (handle.Running()) std::this_thread::sleep_for(1ms);
  }
  // The last one may not be reaped yet; the four before it are.
  EXPECT_LE(UnfinishedJobs(), 1u);
  EXPECT_EQ(runs.load(), 5);
}

}  // namespace
}  // namespace ombrix
