#include "base/jobs.h"

#include <atomic>
#include <list>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace ombrix {

struct Job {
  std::function<void()> cancel;
  std::atomic<bool> ended{false};
  std::thread thread;
};

namespace {

struct Registry {
  std::mutex mutex;
  std::list<std::shared_ptr<Job>> jobs;
};

// Never destroyed: a job's thread may still reach it while the process ends.
Registry& registry() {
  static auto* const instance = new Registry;
  return *instance;
}

// Takes the jobs that have ended out of the registry (mutex held); they are
// joined by the caller, outside the lock.
std::vector<std::shared_ptr<Job>> TakeEnded(Registry& r) {
  std::vector<std::shared_ptr<Job>> ended;
  for (auto it = r.jobs.begin(); it != r.jobs.end();) {
    if ((*it)->ended.load()) {
      ended.push_back(std::move(*it));
      it = r.jobs.erase(it);
    } else {
      ++it;
    }
  }
  return ended;
}

void Join(const std::vector<std::shared_ptr<Job>>& jobs) {
  for (const auto& job : jobs) {
    if (job->thread.joinable()) job->thread.join();
  }
}

}  // namespace

JobHandle& JobHandle::operator=(JobHandle&& other) noexcept {
  if (this != &other) {
    Cancel();
    job_ = std::move(other.job_);
  }
  return *this;
}

void JobHandle::Cancel() {
  if (job_ && !job_->ended.load()) job_->cancel();
}

bool JobHandle::Running() const { return job_ && !job_->ended.load(); }

JobHandle StartJob(std::function<void()> work, std::function<void()> cancel) {
  auto job = std::make_shared<Job>();
  job->cancel = cancel ? std::move(cancel) : [] {};
  Registry& r = registry();
  std::vector<std::shared_ptr<Job>> ended;
  {
    std::lock_guard lock(r.mutex);
    ended = TakeEnded(r);
    // Started under the lock, so that FinishJobs() either finds the job or
    // runs before it exists.
    job->thread = std::thread([job = job.get(), work = std::move(work)] {
      work();
      job->ended.store(true);
    });
    r.jobs.push_back(job);
  }
  Join(ended);
  return JobHandle(std::move(job));
}

void FinishJobs() {
  Registry& r = registry();
  std::vector<std::shared_ptr<Job>> all;
  {
    std::lock_guard lock(r.mutex);
    all.assign(r.jobs.begin(), r.jobs.end());
    r.jobs.clear();
  }
  for (const auto& job : all) {
    if (!job->ended.load()) job->cancel();
  }
  Join(all);
}

std::size_t UnfinishedJobs() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.jobs.size();
}

}  // namespace ombrix
