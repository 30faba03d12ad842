// One recognition of the speech-to-text window: login, session (with one
// retry on default parameters), the paced upload and the results, logout.
//
// Only one recognition runs at a time in the whole process: the engine's
// login is process-wide and every recognition logs out at its end, so a
// second one running beside it would lose its login half-way. Callers ask
// TryBeginAsrRecognition() first and refuse the new start when it says no.
#pragma once

#include <functional>
#include <string>

#include "sound/speech_service.h"

namespace ombrix {

struct AsrJob {
  std::string appId;         // MscAppId
  RecognitionParams params;  // from the window's lists
  std::string audio;         // this recognition's own copy, consumed by the upload
  int pieceBytes = 0;        // 0: the service's default
};

// What a recognition reports. Each is called on the thread that runs the
// job; the window hands them to its own thread.
struct AsrJobEvents {
  std::function<void(const std::string& piece)> text;  // recognised text (GBK), in order
  // No session even on the retry: the engine's error code for the session of
  // the window's own settings (what the user asked for), so that the window
  // can say why.
  std::function<void(int error)> sessionFailed;
  // Ended after the upload and results; `heard` is false when no text at
  // all came back (silence, or nothing the model could make out).
  std::function<void(bool heard)> finished;
};

// How the last recognition ended.
enum class AsrEnd { None, Finished, SessionFailed, Cancelled };

// Claims the one recognition slot; false when a recognition is running.
bool TryBeginAsrRecognition();
bool AsrRecognitionRunning();

// Runs a claimed recognition on the calling thread and releases the slot
// at its end (after its last report).
void RunAsrJob(AsrJob job, const AsrJobEvents& events);

// Runs a claimed recognition on a worker thread of its own.
void StartAsrWorker(AsrJob job, AsrJobEvents events);

// Waits for the worker of the last recognition to end (tests, between cases).
void WaitForAsrRecognition();

// Tells a running recognition to stop: it uploads nothing more, ends its
// session and logs out within moments, without reporting further text.
void CancelAsrRecognition();
// The exit routine's part: cancels a running recognition and waits for its
// worker, before the speech services go.
void StopAsrRecognition();

AsrEnd LastAsrEnd();

}  // namespace ombrix
