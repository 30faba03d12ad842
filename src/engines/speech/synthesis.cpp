#include "engines/speech/synthesis.h"

#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "engines/speech/mandarin_text.h"
#include "engines/speech/msc_api.h"

namespace ombrix::msc {

namespace {

// How each voice name sounds. Variants give female and male timbres; the
// children are high variants raised further, the cartoon voice the highest
// one with a wide, fast melody, so that each name is a distinct voice.
// The default voice takes a variant without breath noise: breath is filtered
// noise added to every sample and makes synthesis about a third slower.
//
// The Mandarin voices speak through espeak-ng's "cmn-latn-pinyin" voice: its
// plain "cmn" voice reads the words of its word list as pinyin spelled with
// English letters and says the tone digits as English numbers. Latin words in
// Mandarin text go to an English voice with the same variant, so that the
// timbre stays while "Linux" is said in English rather than as pinyin.
// The voices named after regions are this same Mandarin with their own timbre.
struct Voice {
  const char* name;
  const char* language;  // espeak-ng voice, without the variant
  const char* variant;
  int pitchShift;   // added to the caller's pitch (0..100 scale)
  int rangeShift;   // added to the intonation range
  int ratePercent;  // the caller's speed scaled by this
};

constexpr char kMandarin[] = "cmn-latn-pinyin";
constexpr char kEnglish[] = "en-us";

constexpr Voice kVoices[] = {
    {"xiaoyan", kMandarin, "f4", 0, 0, 100},        // female
    {"yanping", kMandarin, "f2", 0, 0, 100},        // female
    {"xiaofeng", kMandarin, "m3", 0, 0, 100},       // male
    {"jinger", kMandarin, "Andrea", 20, 10, 105},   // child
    {"donaldduck", kMandarin, "zac", 20, 40, 115},  // cartoon
    {"babyxu", kMandarin, "anika", 30, 15, 95},     // child
    {"nannan", kMandarin, "Alicia", 25, 10, 100},   // child
    {"xiaomeng", kMandarin, "f1", 0, 0, 100},       // female
    {"xiaolin", kMandarin, "f3", 0, 0, 100},        // female
    {"xiaoqian", kMandarin, "f5", 0, 0, 100},       // female
    {"xiaorong", kMandarin, "steph", 0, 0, 100},    // female
    {"xiaokun", kMandarin, "m1", 0, 0, 100},        // male
    {"xiaoqiang", kMandarin, "m2", 0, 0, 100},      // male
    {"xiaomei", "yue", "f2", 0, 0, 100},            // female, Cantonese
    {"dalong", "yue", "m3", 0, 0, 100},             // male, Cantonese
    {"catherine", kEnglish, "f3", 0, 0, 100},       // female, US English
    {"john", kEnglish, "m1", 0, 0, 100},            // male, US English
};

// espeak-ng keeps its state in globals: one synthesis at a time. A plain
// global (constant-initialised) so that it outlives every session at exit.
std::mutex g_synthMutex;

std::atomic<int> g_synthRate{0};  // espeak-ng's output rate once started, else 0

// Guarded by g_synthMutex.
std::string g_currentVoice;
SynthesisSession* g_current = nullptr;  // the session whose text is being spoken

int OnEspeakSamples(short* samples, int count, espeak_EVENT*) {
  if (g_current == nullptr) return 1;
  if (samples == nullptr || count <= 0) return 0;
  return g_current->Append(samples, count) ? 0 : 1;
}

bool StartLocked() {
  if (g_synthRate > 0) return true;
  // Buffers of 400 ms: the first piece is ready a millisecond or two after a
  // text is put, and a long text still crosses between threads only a few
  // times a second of speech.
  const int rate =
      espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 400, nullptr, espeakINITIALIZE_DONT_EXIT);
  if (rate <= 0) return false;
  espeak_SetSynthCallback(OnEspeakSamples);
  g_synthRate = rate;
  return true;
}

// 0..100 with 50 as the middle; empty means 50.
int ReadLevel(const ParamMap& params, const char* key, int& out) {
  const std::string text = Value(params, key);
  if (text.empty()) {
    out = 50;
    return MSC_SUCCESS;
  }
  const auto value = ParseInteger(text);
  if (!value) return MSC_ERROR_INVALID_VALUE;
  out = static_cast<int>(std::clamp(*value, 0L, 100L));
  return MSC_SUCCESS;
}

// 0 -> slowest, 50 -> espeak-ng's normal rate, 100 -> its fastest.
int RateFor(int speed) {
  if (speed <= 50)
    return espeakRATE_MINIMUM + (espeakRATE_NORMAL - espeakRATE_MINIMUM) * speed / 50;
  return espeakRATE_NORMAL + (espeakRATE_MAXIMUM - espeakRATE_NORMAL) * (speed - 50) / 50;
}

}  // namespace

bool StartSynthesiser() {
  std::lock_guard lock(g_synthMutex);
  return StartLocked();
}

int ReadSynthesisParams(const ParamMap& params, SynthesisSettings& settings) {
  std::string voiceName = Value(params, "voice_name");
  if (voiceName.empty()) voiceName = "xiaoyan";
  const auto voice = std::find_if(std::begin(kVoices), std::end(kVoices),
                                  [&](const Voice& v) { return voiceName == v.name; });
  if (voice == std::end(kVoices)) return MSC_ERROR_INVALID_VALUE;

  int speed = 50, pitch = 50, volume = 50;
  for (auto [key, out] : {std::pair{"speed", &speed}, {"pitch", &pitch}, {"volume", &volume}})
    if (const int error = ReadLevel(params, key, *out); error != MSC_SUCCESS) return error;

  int factor = 1;
  if (const std::string increase = Value(params, "speed_increase"); !increase.empty()) {
    const auto value = ParseInteger(increase);
    if (!value || (*value != 1 && *value != 2 && *value != 4)) return MSC_ERROR_INVALID_VALUE;
    factor = static_cast<int>(*value);
  }

  settings.sampleRate = 16000;
  if (const std::string rate = Value(params, "sample_rate"); !rate.empty()) {
    const auto value = ParseInteger(rate);
    if (!value || *value < 8000 || *value > 48000) return MSC_ERROR_INVALID_VALUE;
    settings.sampleRate = static_cast<int>(*value);
  }

  const std::string encoding = Value(params, "text_encoding");
  settings.textEncoding = encoding.empty() ? "GBK" : IconvName(encoding);
  if (settings.textEncoding == nullptr) return MSC_ERROR_INVALID_VALUE;

  // Only plain PCM can be produced here.
  if (const std::string aue = Lower(Value(params, "aue")); !aue.empty() && aue != "raw")
    return MSC_ERROR_INVALID_VALUE;

  settings.voice = std::string(voice->language) + "+" + voice->variant;
  settings.latinVoice.clear();
  if (voice->language == kMandarin) settings.latinVoice = std::string(kEnglish) + "+" + voice->variant;
  settings.rate =
      std::min(RateFor(speed) * voice->ratePercent / 100 * factor, 2 * espeakRATE_MAXIMUM);
  settings.volume = volume * 2;
  settings.pitch = std::clamp(pitch + voice->pitchShift, 0, 100);
  settings.range = std::clamp(50 + voice->rangeShift, 0, 100);
  return MSC_SUCCESS;
}

SynthesisSession::~SynthesisSession() {
  stop_ = true;
  if (worker_.joinable()) worker_.join();
}

int SynthesisSession::PutText(std::string_view bytes) {
  if (bytes.empty()) return MSC_ERROR_INVALID_PARAMETER;
  auto utf8 = Convert(bytes, settings_.textEncoding, "UTF-8");
  if (!utf8) return MSC_ERROR_TEXT_ENCODING;
  if (g_synthRate == 0 && !StartSynthesiser()) return MSC_ERROR_ENGINE;
  std::lock_guard lock(mutex_);
  if (busy_) return MSC_ERROR_INVALID_STATE;
  if (worker_.joinable()) worker_.join();  // the previous text, already finished
  if (resampler_) {
    resampler_->Clear();
  } else if (settings_.sampleRate != g_synthRate) {
    resampler_ = std::make_unique<Resampler>(g_synthRate, settings_.sampleRate);
    if (!resampler_->valid()) {
      resampler_.reset();
      return MSC_ERROR_ENGINE;
    }
  }
  busy_ = true;
  finished_ = false;
  error_ = MSC_SUCCESS;
  pending_.clear();
  worker_ = std::thread(&SynthesisSession::Run, this, std::move(*utf8));
  return MSC_SUCCESS;
}

const void* SynthesisSession::GetAudio(unsigned int* length, int* status, int* errorCode) {
  std::unique_lock lock(mutex_);
  *length = 0;
  *errorCode = MSC_SUCCESS;
  if (!busy_) {
    *status = MSC_TTS_DONE;
    if (!worker_.joinable()) *errorCode = MSC_ERROR_INVALID_STATE;  // no text was ever put
    return nullptr;
  }
  ready_.wait_for(lock, std::chrono::milliseconds(100),
                  [this] { return !pending_.empty() || finished_; });
  const bool last = finished_;
  if (last) {
    busy_ = false;
    *errorCode = error_;
  }
  std::string raw;
  raw.swap(pending_);
  lock.unlock();

  *status = last ? MSC_TTS_DONE : MSC_TTS_MORE;
  handedOut_.clear();
  if (!resampler_) {
    handedOut_.swap(raw);
  } else if (!resampler_->Process(reinterpret_cast<const std::int16_t*>(raw.data()), raw.size() / 2,
                                  last, handedOut_)) {
    stop_ = true;
    lock.lock();
    busy_ = false;
    *status = MSC_TTS_DONE;
    *errorCode = MSC_ERROR_ENGINE;
    return nullptr;
  }
  if (handedOut_.empty()) return nullptr;
  *length = static_cast<unsigned int>(handedOut_.size());
  return handedOut_.data();
}

void SynthesisSession::Run(std::string utf8) {
  const int error = Produce(utf8);
  std::lock_guard lock(mutex_);
  error_ = error;
  finished_ = true;
  ready_.notify_all();
}

int SynthesisSession::Produce(const std::string& utf8) {
  std::vector<SpeechRun> runs;
  if (!settings_.latinVoice.empty()) runs = MandarinRuns(utf8);
  if (runs.empty()) runs.push_back({false, utf8});

  std::lock_guard synth(g_synthMutex);
  if (stop_) return MSC_SUCCESS;
  if (!StartLocked()) return MSC_ERROR_ENGINE;
  g_current = this;
  int result = MSC_SUCCESS;
  for (std::size_t i = 0; i < runs.size() && !stop_; ++i) {
    const std::string& voice = runs[i].latin ? settings_.latinVoice : settings_.voice;
    if (g_currentVoice != voice || i == 0) {
      if (g_currentVoice != voice && espeak_SetVoiceByName(voice.c_str()) != EE_OK) {
        g_currentVoice.clear();
        result = MSC_ERROR_ENGINE;
        break;
      }
      g_currentVoice = voice;
      espeak_SetParameter(espeakRATE, settings_.rate, 0);
      espeak_SetParameter(espeakVOLUME, settings_.volume, 0);
      espeak_SetParameter(espeakPITCH, settings_.pitch, 0);
      espeak_SetParameter(espeakRANGE, settings_.range, 0);
    }
    // Only the text's end gets the pause of a sentence's end: the runs of one
    // sentence follow each other as one phrase.
    const unsigned flags = espeakCHARS_UTF8 | (i + 1 == runs.size() ? espeakENDPAUSE : 0);
    const std::string& text = runs[i].text;
    if (espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, flags, nullptr, nullptr) !=
        EE_OK) {
      result = MSC_ERROR_ENGINE;
      break;
    }
  }
  g_current = nullptr;
  return result;
}

bool SynthesisSession::Append(const short* samples, int count) {
  if (stop_) return false;
  std::lock_guard lock(mutex_);
  pending_.append(reinterpret_cast<const char*>(samples), sizeof(short) * count);
  ready_.notify_all();
  return true;
}

}  // namespace ombrix::msc
