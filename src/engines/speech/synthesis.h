// Synthesis sessions of the speech engine: espeak-ng produces the samples on
// a worker of the session, the caller collects them piece by piece.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "engines/speech/params.h"
#include "engines/speech/resampler.h"

namespace ombrix::msc {

struct SynthesisSettings {
  std::string voice;       // espeak-ng voice with variant, "cmn-latn-pinyin+f2"
  std::string latinVoice;  // for Latin words in Mandarin text; empty: one voice for all
  int rate = 175;     // words per minute
  int volume = 100;   // espeak-ng amplitude, 100 is its default
  int pitch = 50;     // 0..100
  int range = 50;     // 0..100
  int sampleRate = 16000;
  const char* textEncoding = "GBK";  // iconv name
};

// Reads a synthesis parameter text into `settings`; an MSC_ERROR_* code.
int ReadSynthesisParams(const ParamMap& params, SynthesisSettings& settings);

// Starts espeak-ng once per process; false when it cannot start.
bool StartSynthesiser();

class SynthesisSession {
 public:
  explicit SynthesisSession(SynthesisSettings settings) : settings_(std::move(settings)) {}
  ~SynthesisSession();
  SynthesisSession(const SynthesisSession&) = delete;
  SynthesisSession& operator=(const SynthesisSession&) = delete;

  int PutText(std::string_view bytes);
  const void* GetAudio(unsigned int* length, int* status, int* errorCode);

  // Called by the synthesiser on the worker with the next samples at its own
  // rate; false asks it to stop.
  bool Append(const short* samples, int count);

 private:
  void Run(std::string utf8);
  int Produce(const std::string& utf8);

  const SynthesisSettings settings_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::string pending_;    // synthesised at the synthesiser's rate, not handed out yet
  std::string handedOut_;  // the piece returned last, at the session's rate
  bool busy_ = false;      // a text is put and not all of its audio fetched
  bool finished_ = false;  // the worker has produced everything it will
  int error_ = 0;
  std::atomic<bool> stop_{false};
  std::thread worker_;
  // Used by the caller's thread, so that resampling runs beside synthesis.
  std::unique_ptr<Resampler> resampler_;
};

}  // namespace ombrix::msc
