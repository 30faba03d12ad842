// Recognition sessions of the speech engine: pocketsphinx decodes the written
// audio on a worker of the session while the caller goes on writing.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engines/speech/params.h"

namespace ombrix::msc {

struct RecognitionSettings {
  std::string modelFolder;
  int sampleRate = 16000;                // of the audio written
  const char* resultEncoding = "UTF-8";  // iconv name
  std::string resultType = "plain";      // plain, json or xml
};

// Reads a recognition parameter text, including which model folder serves
// the language; an MSC_ERROR_* code (MSC_ERROR_NO_MODEL when none does).
int ReadRecognitionParams(const ParamMap& params, RecognitionSettings& settings);

struct Decoder;

class RecognitionSession {
 public:
  // Loads (or reuses) a decoder for the model; an MSC_ERROR_* code.
  static int Open(const RecognitionSettings& settings, std::unique_ptr<RecognitionSession>& out);
  ~RecognitionSession();
  RecognitionSession(const RecognitionSession&) = delete;
  RecognitionSession& operator=(const RecognitionSession&) = delete;

  int Write(const void* audio, unsigned int length, int audioStatus, int* endpointStatus,
            int* recognitionStatus);
  const char* Fetch(int* resultStatus, int waitMs, int* errorCode);

 private:
  RecognitionSession(const RecognitionSettings& settings, std::unique_ptr<Decoder> decoder);
  void Run();
  std::string Format(const char* hypothesis) const;

  const RecognitionSettings settings_;
  std::unique_ptr<Decoder> decoder_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string queued_;  // written, not decoded yet
  bool ended_ = false;  // the last piece has been written
  bool stop_ = false;
  bool inSpeech_ = false;
  bool decoded_ = false;  // text_ holds the final text
  int decodeError_ = 0;
  std::string text_;  // in the requested encoding and form
  // Where the fetches stand once the audio has ended.
  enum class Stage {
    kRightAfterEnd,
    kAwaitingText,
    kTextGiven,
    kEmptyGiven
  } stage_ = Stage::kRightAfterEnd;
  std::string answer_;
  std::thread worker_;
};

}  // namespace ombrix::msc
