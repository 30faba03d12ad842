// Work started for a window, each on a thread of its own, kept in one
// registry for the whole process.
//
// A job outlives the window that started it: closing a window cancels its
// job and goes on at once, never waiting for a recognition or a silent
// server; the job ends in the background, and whatever it hands to the
// window by then finds it gone and is dropped. At exit FinishJobs() cancels
// every job still running and waits for each, so that none is left running
// while the process tears down.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace ombrix {

struct Job;

// The window's hold on a job. Dropping it, or starting another job into it,
// cancels the job it held; nothing here waits for the job.
class JobHandle {
 public:
  JobHandle() = default;
  explicit JobHandle(std::shared_ptr<Job> job) : job_(std::move(job)) {}
  ~JobHandle() { Cancel(); }
  JobHandle(JobHandle&& other) noexcept = default;
  JobHandle& operator=(JobHandle&& other) noexcept;
  JobHandle(const JobHandle&) = delete;
  JobHandle& operator=(const JobHandle&) = delete;

  // Asks the job to end early; any thread, returns at once.
  void Cancel();
  // Started and not yet at its end.
  bool Running() const;

 private:
  std::shared_ptr<Job> job_;
};

// Runs `work` on a new thread. `cancel` asks the work to end early: it is
// called from other threads, possibly after the work has ended, and must
// return at once.
JobHandle StartJob(std::function<void()> work, std::function<void()> cancel);

// Cancels every job still running and waits for all of them; for the end of
// a run. Jobs started afterwards are waited for by the next call.
void FinishJobs();

// Jobs started and not yet waited for (running, or ended and not reaped).
std::size_t UnfinishedJobs();

}  // namespace ombrix
