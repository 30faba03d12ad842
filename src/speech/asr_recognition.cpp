/*
 * Runs one speech recognition job at a time on a background thread. A caller claims the single
 * slot with TryBeginAsrRecognition, then StartAsrWorker joins any earlier worker and starts
 * RunAsrJob, which logs in, opens a session, streams the audio and reports through the optional
 * callbacks. Every exit path of RunAsrJob logs out and releases the slot.
 */
#include "asr_recognition.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

#include "asr_logic.h"
#include "msc_api.h"
#include "process_objects.h"
#include "vendor.h"

namespace ombrix {

namespace {

std::atomic<bool> g_running{false};
std::mutex g_workerMutex;
std::thread g_worker;

void Logout() {
  static const auto logout = VendorFunction<decltype(&::MSPLogout)>("msc.dll", "MSPLogout");
  logout();
}

void Report(const std::function<void()>& event) {
  if (event) event();
}

}  // namespace

bool TryBeginAsrRecognition() {
  bool expected = false;
  // Only one of two racing callers sees false swapped to true.
  return g_running.compare_exchange_strong(expected, true);
}

bool AsrRecognitionRunning() { return g_running.load(); }

void RunAsrJob(AsrJob job, const AsrJobEvents& events) {
  SpeechService& service = asrService();
  service.Login(job.appId);
  std::string session = service.BeginRecognition(job.params);
  // An empty session id means the first attempt failed: log out, log in again and retry once with
  // the fallback parameters.
  if (session.empty()) {
    Logout();
    service.Login(job.appId);
    session = service.BeginRecognition(AsrRetryParams());
  }
  if (session.empty()) {
    Report(events.sessionFailed);
    Logout();
    g_running.store(false);
    return;
  }
  service.Recognize(session, job.audio, job.pieceBytes, [&](const std::string& piece) {
    if (events.text && !piece.empty()) events.text(piece);
  });
  service.EndRecognition(session);
  Logout();
  Report(events.finished);
  g_running.store(false);
}

void StartAsrWorker(AsrJob job, AsrJobEvents events) {
  std::lock_guard lock(g_workerMutex);
  // The previous worker has released the slot, so it is at its very end.
  if (g_worker.joinable()) g_worker.join();
  g_worker = std::thread([job = std::move(job), events = std::move(events)]() mutable {
    RunAsrJob(std::move(job), events);
  });
}

void WaitForAsrRecognition() {
  std::lock_guard lock(g_workerMutex);
  if (g_worker.joinable()) g_worker.join();
}

}  // namespace ombrix
