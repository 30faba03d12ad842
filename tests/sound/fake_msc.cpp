// A stand-in speech engine for the speech service's tests: it records every
// call it gets and answers as the test scripted. Built as "msc.dll" and put
// into the deployment folder before the service first binds a function.
#include "fake_msc.h"

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "engines/speech/msc_api.h"

namespace {

// One scripted reply for QTTSAudioGet. A `null` reply returns nullptr with an empty `bytes`, so
// the reported length is 0. `status` and `error` go into the caller's out-parameters.
struct AudioAnswer {
  std::string bytes;
  bool null;
  int status;
  int error;
};

// One scripted reply for QISRGetResult. `null` makes it return nullptr instead of an empty string.
struct ResultAnswer {
  std::string text;
  bool null;
  int error;
};

// All fake-engine state lives in one instance guarded by `mutex`. The deques are script queues
// that the matching calls consume front-first.
struct State {
  std::mutex mutex;
  // Origin for the "@ms" timestamps in the log; FakeMsc_Reset restarts it.
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::string log;
  int loginResult = 0;
  // Returned by both session-begin calls; the pointer stays valid only until the next
  // FakeMsc_SetSession.
  std::string sessionId = "sid-1";
  bool nullSession = false;
  int sessionError = 0;
  int textPutResult = 0;
  int endResult = 0;
  std::deque<AudioAnswer> audio;
  std::deque<int> writes;
  std::deque<ResultAnswer> results;
  std::string audioPiece;  // what QTTSAudioGet handed out last
  std::string resultText;  // what QISRGetResult handed out last
};

// The function-local static is built on first use, so an engine call or a test setter arriving
// first both find it ready.
State& S() {
  static State state;
  return state;
}

// Milliseconds since `start`; callers already hold the mutex.
long Ms() {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - S().start)
                               .count());
}

// Does not lock; every caller holds the mutex already.
void Log(const std::string& line) { S().log += line + "\n"; }

// Logs a null pointer as "(null)", so it cannot be confused with an empty string.
std::string Text(const char* s) { return s == nullptr ? "(null)" : std::string(s); }

// Byte sum, e.g. bytes 1, 2, 3 give 6, so the log can identify audio content without printing it.
unsigned Sum(const void* bytes, unsigned length) {
  unsigned sum = 0;
  for (unsigned i = 0; i < length; ++i) sum += static_cast<const unsigned char*>(bytes)[i];
  return sum;
}

}  // namespace

extern "C" {

// Restores every setting and empties the scripts. `audioPiece` and `resultText` are left alone, so
// a pointer handed out earlier stays readable.
FAKE_API void FakeMsc_Reset(void) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  s.start = std::chrono::steady_clock::now();
  s.log.clear();
  s.loginResult = 0;
  s.sessionId = "sid-1";
  s.nullSession = false;
  s.sessionError = 0;
  s.textPutResult = 0;
  s.endResult = 0;
  s.audio.clear();
  s.writes.clear();
  s.results.clear();
}

// Copies the log into a static string so the returned pointer outlives the lock. It stays valid
// until the next FakeMsc_Log call.
FAKE_API const char* FakeMsc_Log(void) {
  static std::string copy;
  std::lock_guard lock(S().mutex);
  copy = S().log;
  return copy.c_str();
}

FAKE_API void FakeMsc_SetLoginResult(int result) {
  std::lock_guard lock(S().mutex);
  S().loginResult = result;
}

// A null `id` makes both session-begin calls return nullptr. `error` is written to their errorCode
// on every begin.
FAKE_API void FakeMsc_SetSession(const char* id, int error) {
  std::lock_guard lock(S().mutex);
  S().nullSession = id == nullptr;
  S().sessionId = id == nullptr ? "" : id;
  S().sessionError = error;
}

FAKE_API void FakeMsc_SetTextPutResult(int result) {
  std::lock_guard lock(S().mutex);
  S().textPutResult = result;
}
FAKE_API void FakeMsc_SetEndResult(int result) {
  std::lock_guard lock(S().mutex);
  S().endResult = result;
}

// Copies exactly `length` bytes, so embedded zero bytes survive.
FAKE_API void FakeMsc_ScriptAudio(const char* bytes, unsigned length, int status, int error) {
  std::lock_guard lock(S().mutex);
  S().audio.push_back(
      {bytes == nullptr ? "" : std::string(bytes, length), bytes == nullptr, status, error});
}

// Each QISRAudioWrite consumes one queued result; once the queue is empty, writes return 0.
FAKE_API void FakeMsc_ScriptWrite(int result) {
  std::lock_guard lock(S().mutex);
  S().writes.push_back(result);
}

FAKE_API void FakeMsc_ScriptResult(const char* text, int error) {
  std::lock_guard lock(S().mutex);
  S().results.push_back({text == nullptr ? "" : text, text == nullptr, error});
}

int MSPLogin(const char* userName, const char* password, const char* params) {
  std::lock_guard lock(S().mutex);
  Log("MSPLogin user=" + Text(userName) + " password=" + Text(password) +
      " params=" + Text(params));
  // Defaults to 0 unless FakeMsc_SetLoginResult changed it.
  return S().loginResult;
}

int MSPLogout(void) {
  std::lock_guard lock(S().mutex);
  Log("MSPLogout");
  return 0;
}

const char* QTTSSessionBegin(const char* params, int* errorCode) {
  std::lock_guard lock(S().mutex);
  Log("QTTSSessionBegin params=" + Text(params));
  *errorCode = S().sessionError;
  return S().nullSession ? nullptr : S().sessionId.c_str();
}

int QTTSTextPut(const char* sessionId, const char* text, unsigned int length, const char* params) {
  std::lock_guard lock(S().mutex);
  // The text is logged by `length`, not up to a terminator, so a wrong length shows up in the log.
  Log("QTTSTextPut session=" + Text(sessionId) + " text=" + std::string(text, length) +
      " length=" + std::to_string(length) + " params=" + Text(params));
  return S().textPutResult;
}

const void* QTTSAudioGet(const char* sessionId, unsigned int* audioLength, int* status,
                         int* errorCode) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  Log("QTTSAudioGet session=" + Text(sessionId));
  if (s.audio.empty()) {  // nothing scripted: the end
    *audioLength = 0;
    *status = MSC_TTS_DONE;
    *errorCode = 0;
    return nullptr;
  }
  // Copied before pop_front destroys the front element. `audioPiece` then keeps the bytes alive,
  // so the returned pointer lasts until the next QTTSAudioGet or an empty-queue call.
  const AudioAnswer answer = s.audio.front();
  s.audio.pop_front();
  s.audioPiece = answer.bytes;
  *audioLength = static_cast<unsigned>(answer.bytes.size());
  *status = answer.status;
  *errorCode = answer.error;
  return answer.null ? nullptr : s.audioPiece.data();
}

int QTTSSessionEnd(const char* sessionId, const char* hint) {
  std::lock_guard lock(S().mutex);
  Log("QTTSSessionEnd session=" + Text(sessionId) + " hint=" + Text(hint));
  return S().endResult;
}

const char* QISRSessionBegin(const char* grammarList, const char* params, int* errorCode) {
  std::lock_guard lock(S().mutex);
  Log("QISRSessionBegin grammar=" + Text(grammarList) + " params=" + Text(params));
  *errorCode = S().sessionError;
  // Shares session settings with QTTSSessionBegin, so one FakeMsc_SetSession scripts both.
  return S().nullSession ? nullptr : S().sessionId.c_str();
}

int QISRAudioWrite(const char* sessionId, const void* audio, unsigned int length, int audioStatus,
                   int* endpointStatus, int* recognitionStatus) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  // "slots" is 1 only when both status pointers are given. "@" records the time so tests can check
  // the pacing of writes.
  Log("QISRAudioWrite session=" + Text(sessionId) + " length=" + std::to_string(length) +
      " status=" + std::to_string(audioStatus) + " sum=" + std::to_string(Sum(audio, length)) +
      " slots=" + std::to_string(endpointStatus != nullptr && recognitionStatus != nullptr) + " @" +
      std::to_string(Ms()));
  if (s.writes.empty()) return 0;
  const int result = s.writes.front();
  s.writes.pop_front();
  return result;
}

const char* QISRGetResult(const char* sessionId, int* resultStatus, int waitTime, int* errorCode) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  Log("QISRGetResult session=" + Text(sessionId) + " wait=" + std::to_string(waitTime) +
      " slot=" + std::to_string(resultStatus != nullptr) + " @" + std::to_string(Ms()));
  *errorCode = 0;
  // Returns an empty string rather than nullptr, with errorCode already 0.
  if (s.results.empty()) {  // nothing scripted: a service that never has anything to say
    s.resultText.clear();
    return s.resultText.c_str();
  }
  const ResultAnswer answer = s.results.front();
  s.results.pop_front();
  *errorCode = answer.error;
  s.resultText = answer.text;
  // `resultText` owns the text, so the pointer stays valid until the next QISRGetResult.
  return answer.null ? nullptr : s.resultText.c_str();
}

int QISRSessionEnd(const char* sessionId, const char* hint) {
  std::lock_guard lock(S().mutex);
  Log("QISRSessionEnd session=" + Text(sessionId) + " hint=" + Text(hint));
  // Shares `endResult` with QTTSSessionEnd.
  return S().endResult;
}

}  // extern "C"
