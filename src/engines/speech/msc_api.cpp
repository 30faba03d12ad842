// The exported functions: session bookkeeping around the synthesis and
// recognition sessions.
#include "engines/speech/msc_api.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "engines/speech/params.h"
#include "engines/speech/recognition.h"
#include "engines/speech/synthesis.h"

namespace ombrix::msc {
namespace {

// Sessions by identifier. A call holds its own reference to the session, so
// that ending a session on one thread never frees it under a call on another.
template <class Session>
class Registry {
 public:
  // The identifier's text lives as long as the session.
  const char* Add(const char* prefix, std::unique_ptr<Session> session) {
    // The counter is atomic, so the identifier is built before the lock is taken. Each registry
    // counts on its own, so "tts-1" and "asr-1" can exist together.
    const std::string id = prefix + std::to_string(++counter_);
    std::lock_guard lock(mutex_);
    auto& entry = sessions_[id];
    entry = std::shared_ptr<Session>(std::move(session));
    // std::map nodes stay put while other entries are inserted or erased, so this key's text stays
    // valid until Remove erases this very entry.
    return sessions_.find(id)->first.c_str();
  }

  // The returned copy keeps the session alive for the caller even if another thread removes it
  // meanwhile; null or unknown ids give null.
  std::shared_ptr<Session> Find(const char* id) {
    if (id == nullptr) return nullptr;
    std::lock_guard lock(mutex_);
    const auto it = sessions_.find(id);
    return it == sessions_.end() ? nullptr : it->second;
  }

  // The session stops once the last call still using it has returned.
  bool Remove(const char* id) {
    if (id == nullptr) return false;
    std::shared_ptr<Session> session;
    {
      std::lock_guard lock(mutex_);
      const auto it = sessions_.find(id);
      if (it == sessions_.end()) return false;
      // Only the map entry is destroyed under the lock. The session itself is freed when `session`
      // goes out of scope. A recognition session's destructor joins its worker thread, so freeing
      // it here would stall every other lookup.
      session = std::move(it->second);
      sessions_.erase(it);
    }
    return true;  // `session` is released here, outside the lock
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Session>> sessions_;
  std::atomic<unsigned long> counter_{0};
};

// Function-local statics are built on first use, and that set-up is thread-safe.
Registry<SynthesisSession>& Synthesis() {
  static Registry<SynthesisSession> registry;
  return registry;
}

Registry<RecognitionSession>& Recognition() {
  static Registry<RecognitionSession> registry;
  return registry;
}

// Every errorCode out-parameter may be null.
void SetError(int* slot, int code) {
  if (slot != nullptr) *slot = code;
}

}  // namespace
}  // namespace ombrix::msc

using namespace ombrix::msc;

extern "C" {

int MSPLogin(const char*, const char*, const char* params) {
  // Unlike session begin, login rejects null params. User name and password are never read.
  if (params == nullptr || !ParseParams(params)) return MSC_ERROR_INVALID_PARAMETER;
  return StartSynthesiser() ? MSC_SUCCESS : MSC_ERROR_ENGINE;
}

int MSPLogout(void) { return MSC_SUCCESS; }

const char* QTTSSessionBegin(const char* params, int* errorCode) {
  // Null params read as empty text, so every key takes its default.
  const auto parsed = ParseParams(params != nullptr ? params : "");
  if (!parsed) {
    SetError(errorCode, MSC_ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  SynthesisSettings settings;
  if (const int error = ReadSynthesisParams(*parsed, settings); error != MSC_SUCCESS) {
    SetError(errorCode, error);
    return nullptr;
  }
  SetError(errorCode, MSC_SUCCESS);
  return Synthesis().Add("tts-", std::make_unique<SynthesisSession>(std::move(settings)));
}

// Exactly `length` bytes are taken, with no NUL terminator needed. An unknown session is reported
// before a null text.
int QTTSTextPut(const char* sessionId, const char* text, unsigned int length, const char*) {
  const auto session = Synthesis().Find(sessionId);
  if (!session) return MSC_ERROR_INVALID_SESSION;
  if (text == nullptr) return MSC_ERROR_INVALID_PARAMETER;
  return session->PutText(std::string_view(text, length));
}

const void* QTTSAudioGet(const char* sessionId, unsigned int* audioLength, int* status,
                         int* errorCode) {
  // These defaults make an unknown session answer MSC_TTS_DONE with MSC_ERROR_INVALID_SESSION, so
  // a caller polling until done stops.
  unsigned int length = 0;
  int state = MSC_TTS_DONE;
  int error = MSC_ERROR_INVALID_SESSION;
  const void* audio = nullptr;
  if (const auto session = Synthesis().Find(sessionId))
    audio = session->GetAudio(&length, &state, &error);
  if (audioLength != nullptr) *audioLength = length;
  if (status != nullptr) *status = state;
  SetError(errorCode, error);
  return audio;
}

int QTTSSessionEnd(const char* sessionId, const char*) {
  // Ending twice fails the second time, since the id is no longer in the map.
  return Synthesis().Remove(sessionId) ? MSC_SUCCESS : MSC_ERROR_INVALID_SESSION;
}

const char* QISRSessionBegin(const char* grammarList, const char* params, int* errorCode) {
  const auto parsed = ParseParams(params != nullptr ? params : "");
  // Any non-empty grammar list fails before any setting is read.
  if (!parsed || (grammarList != nullptr && *grammarList != '\0')) {
    SetError(errorCode, MSC_ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  RecognitionSettings settings;
  std::unique_ptr<RecognitionSession> session;
  int error = ReadRecognitionParams(*parsed, settings);
  // The model is loaded only after every parameter has been checked.
  if (error == MSC_SUCCESS) error = RecognitionSession::Open(settings, session);
  SetError(errorCode, error);
  // An identifier is created only when Open succeeded. On failure the error is already in
  // errorCode.
  return error == MSC_SUCCESS ? Recognition().Add("asr-", std::move(session)) : nullptr;
}

int QISRAudioWrite(const char* sessionId, const void* audio, unsigned int length, int audioStatus,
                   int* endpointStatus, int* recognitionStatus) {
  const auto session = Recognition().Find(sessionId);
  if (!session) return MSC_ERROR_INVALID_SESSION;
  return session->Write(audio, length, audioStatus, endpointStatus, recognitionStatus);
}

const char* QISRGetResult(const char* sessionId, int* resultStatus, int waitTime, int* errorCode) {
  const auto session = Recognition().Find(sessionId);
  if (!session) {
    SetError(errorCode, MSC_ERROR_INVALID_SESSION);
    return nullptr;
  }
  int error = MSC_SUCCESS;
  // Fetch may block up to waitTime; the shared pointer held here keeps the session alive even if
  // another thread ends it during the wait.
  const char* text = session->Fetch(resultStatus, waitTime, &error);
  SetError(errorCode, error);
  return text;
}

int QISRSessionEnd(const char* sessionId, const char*) {
  return Recognition().Remove(sessionId) ? MSC_SUCCESS : MSC_ERROR_INVALID_SESSION;
}

}  // extern "C"
