/*
 * Runs one speech recognition at a time, because the engine's login is shared by the whole
 * process. TryBeginAsrRecognition claims the slot. RunAsrJob then logs in, opens a session,
 * uploads and reports, logs out, and releases the slot through End. Between steps it polls the
 * cancel flag. StartAsrWorker runs the job on one worker thread, which the mutex guards.
 */
#include "asr/asr_recognition.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

#include "asr/asr_logic.h"
#include "base/engine_binding.h"
#include "engines/speech/msc_api.h"
#include "sound/process_objects.h"

namespace ombrix {

namespace {

// Holds the one recognition slot. Only End clears it, so the slot stays held until the job's last
// report.
std::atomic<bool> g_running{false};
// Set by a cancel, cleared when the next recognition claims the slot.
std::atomic<bool> g_cancelled{false};
std::atomic<AsrEnd> g_lastEnd{AsrEnd::None};
std::mutex g_workerMutex;
std::thread g_worker;

// Stores the outcome before freeing the slot, so anyone who sees the slot free can read how it
// ended.
void End(AsrEnd how) {
  g_lastEnd.store(how);
  g_running.store(false);
}

void Logout() {
  static const auto logout = EngineFunction<decltype(&::MSPLogout)>("msc.dll", "MSPLogout");
  logout();
}

}  // namespace

bool TryBeginAsrRecognition() {
  bool expected = false;
  if (!g_running.compare_exchange_strong(expected, true)) return false;
  g_cancelled.store(false);
  return true;
}

bool AsrRecognitionRunning() { return g_running.load(); }

void RunAsrJob(AsrJob job, const AsrJobEvents& events) {
  const auto cancelled = [] { return g_cancelled.load(); };
  SpeechService& service = asrService();
  service.Login(job.appId);
  int error = 0;
  std::string session = service.BeginRecognition(job.params, &error);
  // Only the first attempt fills in error, so sessionFailed reports the failure for the user's own
  // settings, not the retry's.
  if (session.empty() && !cancelled()) {
    Logout();
    service.Login(job.appId);
    session = service.BeginRecognition(AsrRetryParams());
  }
  // If a cancel arrives during login or the retry, any session that did open is still ended before
  // the logout.
  if (cancelled()) {
    if (!session.empty()) service.EndRecognition(session);
    Logout();
    End(AsrEnd::Cancelled);
    return;
  }
  if (session.empty()) {
    if (events.sessionFailed) events.sessionFailed(error);
    Logout();
    End(AsrEnd::SessionFailed);
    return;
  }
  bool heard = false;
  service.Recognize(
      session, job.audio, job.pieceBytes,
      [&](const std::string& piece) {
        // Empty pieces do not count as heard, and text that arrives after a cancel is dropped.
        if (piece.empty() || cancelled()) return;
        heard = true;
        if (events.text) events.text(piece);
      },
      cancelled);
  service.EndRecognition(session);
  Logout();
  if (cancelled()) {
    End(AsrEnd::Cancelled);
    return;
  }
  if (events.finished) events.finished(heard);
  End(AsrEnd::Finished);
}

void StartAsrWorker(AsrJob job, AsrJobEvents events) {
  std::lock_guard lock(g_workerMutex);
  // The previous worker has released the slot, so it is at its very end.
  if (g_worker.joinable()) g_worker.join();
  // The old thread was joined under the mutex first, since assigning to a joinable std::thread
  // calls std::terminate.
  g_worker = std::thread([job = std::move(job), events = std::move(events)]() mutable {
    RunAsrJob(std::move(job), events);
  });
}

void WaitForAsrRecognition() {
  std::lock_guard lock(g_workerMutex);
  if (g_worker.joinable()) g_worker.join();
}

void CancelAsrRecognition() {
  if (g_running.load()) g_cancelled.store(true);
}

void StopAsrRecognition() {
  CancelAsrRecognition();
  WaitForAsrRecognition();
}

AsrEnd LastAsrEnd() { return g_lastEnd.load(); }

}  // namespace ombrix
