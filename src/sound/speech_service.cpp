/*
 * Wraps the speech engine's C functions behind SpeechService: each method looks up its engine
 * functions once, works on a session identifier string, and turns the engine's status codes into
 * loops. Synthesis runs BeginSynthesis, Synthesize and EndSynthesis in that order, with Speak
 * chaining them around the member player; recognition runs BeginRecognition, Recognize and
 * EndRecognition the same way. Parameter strings are assembled from 1-based index choices with
 * fixed defaults, and waits either sleep or, on the Qt window thread, keep the event loop running.
 */
#include "sound/speech_service.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

#include "base/engine_binding.h"
#include "engines/speech/msc_api.h"
#include "text/text.h"

namespace ombrix {

// Each engine function is looked up at its first call, once per call site.
#define OMBRIX_MSC(name) \
  static const auto name##_ = EngineFunction<decltype(&::name)>("msc.dll", #name)

namespace {

// Sent when SynthesisParams::resourcePath is empty; SynthesisParamString writes it back into the
// params.
constexpr const char* kDefaultResourcePath = "fo|common.jet|0|1024;fo| xiaoyan.jet|0|1024";
// Used when Recognize gets a chunk size of 0 or less; 5120 bytes of 16 kHz 16-bit mono is 160 ms
// of speech.
constexpr int kDefaultChunkSize = 5120;
// Both the wait passed to each QISRGetResult call and the empty-answer budget of the result phase
// when the engine is not pending.
constexpr int kFetchWaitMs = 5000;
// Gap between fetches in the result phase.
constexpr int kResultPollMs = 200;
// How long the result phase waits while the engine says it is still decoding:
// on a busy machine the decoder may need longer than one fetch's wait.
constexpr int kDecodingBudgetMs = 60000;
// Speak checks whether its stream is still active once per this interval.
constexpr int kSpeakPollMs = 1000;

bool OnWindowThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  // False when no QCoreApplication exists, so without one every wait becomes a plain sleep.
  return app != nullptr && QThread::currentThread() == app->thread();
}

// On the window thread the wait keeps handling window messages, so other
// handlers may run inside it; a worker simply sleeps.
void WaitProcessingMessages(int milliseconds) {
  if (!OnWindowThread()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return;
  }
  QEventLoop loop;
  // The timer uses `loop` as its context object, so its quit ends only this nested loop, which
  // exec runs until then.
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
}

void ProcessMessages() {
  // Off the window thread nothing is pumped.
  if (OnWindowThread()) QCoreApplication::processEvents();
}

void PutLittleEndian(std::string& out, std::uint32_t value, int bytes) {
  // Lowest byte first: 16000 in 4 bytes gives 0x80, 0x3E, 0x00, 0x00.
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Indexes are 1-based: Pick(2, {"json", "xml"}, "plain") gives "xml", while 0, 3 or a negative
// index gives "plain".
const char* Pick(int index, std::initializer_list<const char*> byIndexFrom1, const char* other) {
  if (index >= 1 && index <= static_cast<int>(byIndexFrom1.size()))
    return byIndexFrom1.begin()[index - 1];
  return other;
}

}  // namespace

std::string VoiceName(int voiceIndex) {
  static const char* const kVoices[] = {
      "xiaoyan",   "yanping",  "xiaofeng", "jinger",    "donaldduck", "babyxu",
      "nannan",    "xiaomeng", "xiaolin",  "xiaoqian",  "xiaorong",   "xiaokun",
      "xiaoqiang", "xiaomei",  "dalong",   "catherine", "john"};
  // Index 0 and below give the first voice; 1 to 16 index the table directly, so 1 is "yanping"
  // and 16 is "john"; above 16 the voice name goes out empty.
  if (voiceIndex <= 0) return kVoices[0];
  if (voiceIndex > 16) return {};
  return kVoices[voiceIndex];
}

std::string SynthesisParamString(SynthesisParams& p) {
  if (p.resourcePath.empty()) p.resourcePath = kDefaultResourcePath;
  if (p.textEncoding.empty()) p.textEncoding = "GB2312";
  // Index 1 and below send 1, 2 sends 2, 3 sends 4, and anything larger sends an empty value.
  const char* speedIncrease = p.speedIncreaseIndex <= 1   ? "1"
                              : p.speedIncreaseIndex == 2 ? "2"
                              : p.speedIncreaseIndex == 3 ? "4"
                                                          : "";
  // Every key is always present; an empty field goes out as a bare key, e.g. ",speed=,volume="
  // when both are empty.
  return "engine_type=" + p.engineType + ",voice_name=" + VoiceName(p.voiceIndex) +
         ",speed=" + p.speed + ",volume=" + p.volume + ",pitch=" + p.pitch +
         ",tts_res_path=" + p.resourcePath + ",rdn=" + p.rdn + ",rcn=" + p.rcn +
         ",text_encoding=" + p.textEncoding + ",sample_rate=" + p.sampleRate +
         ",background_sound=" + p.backgroundSound + ",aue=" + p.aue + ",ttp=" + p.ttp +
         ",speed_increase=" + speedIncrease + ",effect=" + p.effect;
}

std::string RecognitionParamString(const RecognitionParams& p) {
  // Only punctuationIndex 1 sends ptt=0 and only subIndex 1 sends sub=asr; every other value, 0
  // included, takes the other choice.
  const std::string ptt = p.punctuationIndex == 1 ? "0" : "1";
  const std::string sub = p.subIndex == 1 ? "asr" : "iat";
  const std::string aue = p.aue.empty() ? "speex-wb;7" : p.aue;
  const std::string type = Pick(p.resultTypeIndex, {"json", "xml"}, "plain");
  const std::string encoding = Pick(p.resultEncodingIndex, {"gb2312", "unicode"}, "utf8");
  const std::string language = Pick(p.languageIndex, {"zh_tw", "en_us"}, "zh_cn");
  const std::string accent = Pick(p.accentIndex, {"cantonese", "lmz"}, "mandarin");
  // sampleRateIndex 1 means 8000 Hz, any other value 16000 Hz.
  const std::string rate = p.sampleRateIndex == 1 ? "8000" : "16000";
  const std::string domain = Pick(p.domainIndex, {"asr", "search", "video", "poi", "music"}, "iat");
  const std::string bos = p.vadBos.empty() ? "10000" : p.vadBos;
  const std::string eos = p.vadEos.empty() ? "2000" : p.vadEos;
  // The string starts with a comma and goes to QISRSessionBegin as is.
  return ",ptt=" + ptt + ",sub=" + sub + ",aue=" + aue + ",result_type=" + type +
         ",result_encoding=" + encoding + ",language=" + language + ",accent=" + accent +
         ",sample_rate=" + rate + ",domain=" + domain + ",vad_bos=" + bos + ",vad_eos=" + eos;
}

SpeechService::SpeechService() {
  // msc.dll must be in place before the first OMBRIX_MSC lookup, which happens lazily in later
  // method calls.
  DeployLibrary("msc.dll", MscImage());
  player.Init();
}

SpeechService::~SpeechService() {
  OMBRIX_MSC(MSPLogout);
  MSPLogout_();
}

int SpeechService::Login(const std::string& appId) {
  OMBRIX_MSC(MSPLogin);
  const std::string params = "appid=" + appId;
  return MSPLogin_("", "", params.c_str());
}

std::string SpeechService::BeginSynthesis(SynthesisParams& params) {
  OMBRIX_MSC(QTTSSessionBegin);
  const std::string text = SynthesisParamString(params);
  int error = 0;
  const char* session = QTTSSessionBegin_(text.c_str(), &error);
  // Both an error code and a null identifier count as refusal; the identifier is copied into the
  // returned string.
  if (error != 0 || session == nullptr) return {};
  return session;
}

std::string SpeechService::BeginSynthesis() {
  SynthesisParams params;
  return BeginSynthesis(params);
}

std::string SpeechService::Synthesize(const std::string& sessionId, const std::string& text,
                                      const StopCheck& stop) {
  OMBRIX_MSC(QTTSTextPut);
  OMBRIX_MSC(QTTSAudioGet);
  // An empty string goes as the extra parameters; a non-zero result returns empty audio before any
  // polling.
  if (QTTSTextPut_(sessionId.c_str(), text.data(), static_cast<unsigned int>(text.size()), "") != 0)
    return {};
  std::string audio;
  int status = 0;
  int error = 0;
  // An error ends the collecting too: an engine that reports one may never
  // reach the final status, and the audio so far is what there is.
  while (status != MSC_TTS_DONE && error == 0) {
    // Checked before each fetch; stopping returns the pieces gathered so far and leaves the
    // session open.
    if (stop && stop()) break;
    unsigned int length = 0;
    // Polled with no pause: a null or empty piece just loops again until the status or error
    // changes.
    const void* piece = QTTSAudioGet_(sessionId.c_str(), &length, &status, &error);
    if (piece != nullptr && length != 0) {
      // Messages are processed only when audio arrived, before it is appended.
      ProcessMessages();
      audio.append(static_cast<const char*>(piece), length);
    }
  }
  return audio;
}

void SpeechService::Speak(const std::string& text) {
  const std::string session = BeginSynthesis();
  std::string audio = Synthesize(session, text);
  // An empty result gets no header, so the player is given empty bytes.
  if (!audio.empty()) audio = AddWavHeader(audio);
  // The engine reads `audio` in place until the stream is freed.
  const StreamHandle stream = player.CreateStream({}, audio);
  player.Play(stream);
  while (player.IsActive(stream) != 0) WaitProcessingMessages(kSpeakPollMs);
  // The stream is freed before the session ends, while `audio` is still alive.
  player.FreeStream(stream);
  if (!session.empty()) EndSynthesis(session);
}

int SpeechService::EndSynthesis(const std::string& sessionId) {
  // An empty identifier never reaches the engine.
  if (sessionId.empty()) return kNoSessionResult;
  OMBRIX_MSC(QTTSSessionEnd);
  // The end reason is passed in GBK.
  return QTTSSessionEnd_(sessionId.c_str(), Gbk("正常关闭").c_str());
}

std::string SpeechService::AddWavHeader(const std::string& pcm) {
  // RIFF size is data plus 36, the header bytes after the first 8: one second of PCM, 32000 bytes,
  // gives 32036 and a data size of 32000.
  const auto n = static_cast<std::uint32_t>(pcm.size());
  std::string wav;
  wav.reserve(44 + pcm.size());
  wav += "RIFF";
  PutLittleEndian(wav, n + 36, 4);
  wav += "WAVEfmt ";
  PutLittleEndian(wav, 16, 4);     // format chunk length
  PutLittleEndian(wav, 1, 2);      // PCM
  PutLittleEndian(wav, 1, 2);      // mono
  PutLittleEndian(wav, 16000, 4);  // samples per second
  PutLittleEndian(wav, 32000, 4);  // bytes per second
  PutLittleEndian(wav, 2, 2);      // bytes per frame
  PutLittleEndian(wav, 16, 2);     // bits per sample
  wav += "data";
  PutLittleEndian(wav, n, 4);
  wav += pcm;
  return wav;
}

std::string SpeechService::BeginRecognition(const RecognitionParams& params, int* errorCode) {
  OMBRIX_MSC(QISRSessionBegin);
  const std::string text = RecognitionParamString(params);
  int error = 0;
  const char* session = QISRSessionBegin_("", text.c_str(), &error);
  // The code is written even on success, where it is 0.
  if (errorCode != nullptr) *errorCode = error;
  if (error != 0 || session == nullptr) return {};
  return session;
}

std::string SpeechService::Recognize(const std::string& sessionId, std::string& audio,
                                     int chunkSize, const TextSink& output, const StopCheck& stop) {
  OMBRIX_MSC(QISRAudioWrite);
  OMBRIX_MSC(QISRGetResult);
  // A negative size would cut nothing and never reach the last piece.
  if (chunkSize <= 0) chunkSize = kDefaultChunkSize;
  const auto size = static_cast<std::size_t>(chunkSize);
  // Pace in ms is chunk bytes × 160 / 5120, so 5120 gives 160 ms and 2560 gives 80 ms, matching
  // 32000 bytes per second.
  const auto pause = std::chrono::milliseconds(static_cast<std::int64_t>(chunkSize) * 160 / 5120);

  int audioStatus = MSC_AUDIO_CONTINUE;
  int endpointStatus = 0;
  int recognitionStatus = 0;
  int resultStatus = 0;
  int errorCode = 0;
  bool textArrived = false;
  std::string gathered;

  // Each fetch may block up to kFetchWaitMs and updates resultStatus and errorCode, which both
  // loops read.
  const auto fetch = [&]() -> std::string {
    const char* text = QISRGetResult_(sessionId.c_str(), &resultStatus, kFetchWaitMs, &errorCode);
    return text != nullptr ? std::string(text) : std::string();
  };
  const auto take = [&](const std::string& piece) {
    gathered += piece;
    // Empty pieces are gathered but never sent to `output`.
    if (output && !piece.empty()) output(piece);
  };
  const auto fetchFailed = [&] {
    return Gbk("获取失败, 错误参数是: ") + std::to_string(errorCode);
  };
  const auto stopped = [&] { return stop && stop(); };
  // The pause after a piece may last as long as the whole recording (one
  // piece of everything): it is cut short when the caller stops.
  const auto pauseAfterPiece = [&] {
    const auto end = std::chrono::steady_clock::now() + pause;
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= end || stopped()) return;
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(50)));
    }
  };

  while (audioStatus != MSC_AUDIO_LAST) {
    if (stopped()) return gathered;
    // A piece shorter than `size` is the last and stays in `audio`: 12000 bytes with size 5120
    // send 5120, 5120, then 1760 as last; 10240 bytes send 5120, 5120, then an empty last piece.
    const std::string chunk = audio.size() < size ? audio : audio.substr(0, size);
    if (chunk.size() == size) {
      audioStatus = MSC_AUDIO_CONTINUE;
      audio.erase(0, size);
    } else {
      audioStatus = MSC_AUDIO_LAST;
    }
    const int written =
        QISRAudioWrite_(sessionId.c_str(), chunk.data(), static_cast<unsigned int>(chunk.size()),
                        audioStatus, &endpointStatus, &recognitionStatus);
    // A result is fetched after every write; a fetch error is checked before the write's own
    // result, and text already fetched is delivered before a write failure is returned.
    const std::string piece = fetch();
    if (errorCode != 0) return fetchFailed();
    take(piece);
    if (written != 0) return Gbk("音频上传失败, 错误参数是: ") + std::to_string(written);
    // Without a stop check the pause is one uninterrupted sleep.
    if (stop)
      pauseAfterPiece();
    else
      std::this_thread::sleep_for(pause);
  }

  // Text may never come (silence, or all of it came during the upload): once
  // fetches have answered empty for as long as one fetch may wait, nothing
  // more is coming, unless the engine reports that it is still decoding.
  auto emptySince = std::chrono::steady_clock::now();
  for (;;) {
    if (stopped()) return gathered;
    const std::string piece = fetch();
    if (errorCode != 0) return fetchFailed();
    const auto now = std::chrono::steady_clock::now();
    // New text restarts the empty-answer timer.
    if (!piece.empty()) {
      textArrived = true;
      take(piece);
      emptySince = now;
    }
    // Once text has arrived, the first empty answer ends collecting without waiting out a budget.
    if (textArrived && piece.empty()) break;
    // While the result status is pending, 60 seconds of empty answers are allowed instead of 5.
    const int emptyBudgetMs = resultStatus == MSC_RESULT_PENDING ? kDecodingBudgetMs : kFetchWaitMs;
    if (piece.empty() && now - emptySince >= std::chrono::milliseconds(emptyBudgetMs)) break;
    WaitProcessingMessages(kResultPollMs);
  }
  return gathered;
}

int SpeechService::EndRecognition(const std::string& sessionId) {
  if (sessionId.empty()) return kNoSessionResult;
  OMBRIX_MSC(QISRSessionEnd);
  // Unlike EndSynthesis, the end reason is plain ASCII.
  return QISRSessionEnd_(sessionId.c_str(), "normal end");
}

}  // namespace ombrix
