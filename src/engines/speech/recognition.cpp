#include "engines/speech/recognition.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/settings.h"
#include "engines/speech/msc_api.h"
#include "engines/speech/resampler.h"

namespace fs = std::filesystem;

namespace ombrix::msc {

struct Decoder {
  ps_decoder_t* ps = nullptr;
  int rate = 16000;  // the rate the acoustic model was trained at

  ~Decoder() {
    if (ps != nullptr) ps_free(ps);
  }
};

namespace {

constexpr const char* kDefaultEnglishModel = "/usr/share/pocketsphinx/model/en-us";
// Samples decoded at a time: a quarter of a second at 16 kHz.
constexpr std::size_t kDecodeSlice = 4000;

bool HasAcousticModel(const fs::path& folder) {
  std::error_code ec;
  return fs::is_regular_file(folder / "mdef", ec) && fs::is_regular_file(folder / "means", ec);
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

struct ModelFiles {
  std::string acoustic, language, dictionary;
};

// Picks the parts of a model out of its folder, in name order so that the
// choice does not depend on the order the file system lists them in.
bool FindModelFiles(const std::string& folder, ModelFiles& files) {
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec)) return false;
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(folder, ec)) entries.push_back(entry.path());
  std::sort(entries.begin(), entries.end());
  if (HasAcousticModel(folder)) files.acoustic = folder;
  for (const fs::path& path : entries) {
    const std::string name = path.filename().string();
    if (files.acoustic.empty() && fs::is_directory(path, ec) && HasAcousticModel(path))
      files.acoustic = path.string();
    if (!fs::is_regular_file(path, ec)) continue;
    // "*-phone.lm.bin" models phones, not words.
    const bool languageModel = EndsWith(name, ".lm.bin") || EndsWith(name, ".lm") ||
                               EndsWith(name, ".lm.DMP") || EndsWith(name, ".arpa");
    if (files.language.empty() && languageModel && name.find("phone") == std::string::npos)
      files.language = path.string();
    if (files.dictionary.empty() && (EndsWith(name, ".dict") || EndsWith(name, ".dic")))
      files.dictionary = path.string();
  }
  return !files.acoustic.empty() && !files.language.empty() && !files.dictionary.empty();
}

// Every session gets a decoder of its own, freshly loaded (about a third of
// a second for the English model): a decoder that has heard one session
// adapts its cepstral mean and noise level to it and would hear the next
// one through that, so a silent or noisy session could spoil the words of
// the following one.
int LoadDecoder(const std::string& folder, std::unique_ptr<Decoder>& out) {
  ModelFiles files;
  if (!FindModelFiles(folder, files)) return MSC_ERROR_NO_MODEL;
  // pocketsphinx keeps its logging set-up in globals: load one at a time.
  static std::mutex loading;
  std::lock_guard lock(loading);
  err_set_logfp(nullptr);  // it reports every step on stderr otherwise
  cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", files.acoustic.c_str(), "-lm",
                                 files.language.c_str(), "-dict", files.dictionary.c_str(),
                                 static_cast<const char*>(nullptr));
  if (config == nullptr) return MSC_ERROR_MODEL_LOAD;
  auto decoder = std::make_unique<Decoder>();
  decoder->ps = ps_init(config);
  if (decoder->ps != nullptr)
    decoder->rate = static_cast<int>(cmd_ln_float_r(ps_get_config(decoder->ps), "-samprate"));
  cmd_ln_free_r(config);  // the decoder keeps its own reference
  if (decoder->ps == nullptr || decoder->rate <= 0) return MSC_ERROR_MODEL_LOAD;
  out = std::move(decoder);
  return MSC_SUCCESS;
}

// The setting that names the model folder for a language and accent.
std::string ModelSetting(const std::string& language, const std::string& accent) {
  if (language == "en_us") return "AsrModel_en_us";
  if (language == "zh_tw") return "AsrModel_zh_tw";
  if (accent == "cantonese") return "AsrModel_cantonese";
  if (accent == "lmz") return "AsrModel_lmz";
  return "AsrModel_zh_cn";
}

bool ValidAue(const std::string& aue) {
  const std::string codec = aue.substr(0, aue.find(';'));
  if (codec != "raw" && codec != "speex" && codec != "speex-wb") return false;
  if (aue.find(';') == std::string::npos) return true;
  const auto level = ParseInteger(aue.substr(aue.find(';') + 1));
  return level && *level >= 0 && *level <= 10;
}

// pocketsphinx puts a space between words; Chinese is written without them.
std::string JoinWords(const std::string& hypothesis) {
  std::string out;
  for (size_t i = 0; i < hypothesis.size(); ++i) {
    const char c = hypothesis[i];
    if (c == ' ' && !out.empty() && i + 1 < hypothesis.size() &&
        static_cast<unsigned char>(out.back()) >= 0x80 &&
        static_cast<unsigned char>(hypothesis[i + 1]) >= 0x80)
      continue;
    out += c;
  }
  return out;
}

std::string Escape(const std::string& text, bool json) {
  std::string out;
  for (char c : text) {
    if (json && (c == '"' || c == '\\')) out += '\\';
    if (!json && c == '&')
      out += "&amp;";
    else if (!json && c == '<')
      out += "&lt;";
    else if (!json && c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

}  // namespace

int ReadRecognitionParams(const ParamMap& params, RecognitionSettings& settings) {
  const std::string language = Lower(Value(params, "language"));
  if (!language.empty() && language != "zh_cn" && language != "zh_tw" && language != "en_us")
    return MSC_ERROR_INVALID_VALUE;
  const std::string accent = Lower(Value(params, "accent"));
  if (!accent.empty() && accent != "mandarin" && accent != "cantonese" && accent != "lmz")
    return MSC_ERROR_INVALID_VALUE;

  const std::string rate = Value(params, "sample_rate");
  if (rate.empty() || rate == "16000")
    settings.sampleRate = 16000;
  else if (rate == "8000")
    settings.sampleRate = 8000;
  else
    return MSC_ERROR_INVALID_VALUE;

  if (const std::string aue = Lower(Value(params, "aue")); !aue.empty() && !ValidAue(aue))
    return MSC_ERROR_INVALID_VALUE;

  const std::string encoding = Lower(Value(params, "result_encoding"));
  settings.resultEncoding = encoding.empty() ? "UTF-8" : IconvName(encoding);
  if (settings.resultEncoding == nullptr) return MSC_ERROR_INVALID_VALUE;

  settings.resultType = Lower(Value(params, "result_type"));
  if (settings.resultType.empty()) settings.resultType = "plain";
  if (settings.resultType != "plain" && settings.resultType != "json" &&
      settings.resultType != "xml")
    return MSC_ERROR_INVALID_VALUE;

  for (const char* key : {"vad_bos", "vad_eos"}) {
    const std::string ms = Value(params, key);
    if (!ms.empty() && (!ParseInteger(ms) || *ParseInteger(ms) < 0)) return MSC_ERROR_INVALID_VALUE;
  }

  const std::string setting = ModelSetting(language.empty() ? "zh_cn" : language, accent);
  settings.modelFolder = Setting(setting);
  if (settings.modelFolder.empty() && setting == "AsrModel_en_us")
    settings.modelFolder = kDefaultEnglishModel;
  return settings.modelFolder.empty() ? MSC_ERROR_NO_MODEL : MSC_SUCCESS;
}

int RecognitionSession::Open(const RecognitionSettings& settings,
                             std::unique_ptr<RecognitionSession>& out) {
  std::unique_ptr<Decoder> decoder;
  if (const int error = LoadDecoder(settings.modelFolder, decoder); error != MSC_SUCCESS)
    return error;
  if (ps_start_utt(decoder->ps) < 0) return MSC_ERROR_ENGINE;
  out.reset(new RecognitionSession(settings, std::move(decoder)));
  return MSC_SUCCESS;
}

RecognitionSession::RecognitionSession(const RecognitionSettings& settings,
                                       std::unique_ptr<Decoder> decoder)
    : settings_(settings), decoder_(std::move(decoder)) {
  worker_ = std::thread(&RecognitionSession::Run, this);
}

RecognitionSession::~RecognitionSession() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    changed_.notify_all();
  }
  worker_.join();
}

int RecognitionSession::Write(const void* audio, unsigned int length, int audioStatus,
                              int* endpointStatus, int* recognitionStatus) {
  if (audioStatus != MSC_AUDIO_FIRST && audioStatus != MSC_AUDIO_CONTINUE &&
      audioStatus != MSC_AUDIO_LAST)
    return MSC_ERROR_INVALID_PARAMETER;
  if (length > 0 && audio == nullptr) return MSC_ERROR_INVALID_PARAMETER;
  std::lock_guard lock(mutex_);
  if (ended_) return MSC_ERROR_INVALID_STATE;
  queued_.append(static_cast<const char*>(audio), length);
  if (audioStatus == MSC_AUDIO_LAST) ended_ = true;
  changed_.notify_all();
  if (endpointStatus != nullptr)
    *endpointStatus =
        ended_ ? MSC_EP_AFTER_SPEECH : (inSpeech_ ? MSC_EP_IN_SPEECH : MSC_EP_LOOKING_FOR_SPEECH);
  if (recognitionStatus != nullptr) *recognitionStatus = MSC_RESULT_PENDING;
  return MSC_SUCCESS;
}

const char* RecognitionSession::Fetch(int* resultStatus, int waitMs, int* errorCode) {
  std::unique_lock lock(mutex_);
  *errorCode = MSC_SUCCESS;
  int status = MSC_RESULT_PENDING;
  answer_.clear();
  if (ended_) {
    switch (stage_) {
      case Stage::kRightAfterEnd:  // never holds up the writer's own poll
        stage_ = Stage::kAwaitingText;
        break;
      case Stage::kAwaitingText:
        changed_.wait_for(lock, std::chrono::milliseconds(std::max(waitMs, 0)),
                          [this] { return decoded_; });
        if (decoded_ && decodeError_ != MSC_SUCCESS) {
          *errorCode = decodeError_;
          return nullptr;
        }
        if (decoded_) {
          answer_ = text_;
          status = MSC_RESULT_COMPLETE;
          stage_ = Stage::kTextGiven;
        }
        break;
      case Stage::kTextGiven:
        status = MSC_RESULT_COMPLETE;
        stage_ = Stage::kEmptyGiven;
        break;
      case Stage::kEmptyGiven:
        *errorCode = MSC_ERROR_NO_MORE_RESULTS;
        return nullptr;
    }
  }
  if (resultStatus != nullptr) *resultStatus = status;
  return answer_.c_str();
}

void RecognitionSession::Run() {
  ps_decoder_t* ps = decoder_->ps;
  std::unique_ptr<Resampler> resampler;
  if (settings_.sampleRate != decoder_->rate)
    resampler = std::make_unique<Resampler>(settings_.sampleRate, decoder_->rate);
  int failure = resampler && !resampler->valid() ? MSC_ERROR_ENGINE : MSC_SUCCESS;
  std::string bytes;
  std::string resampled;
  for (;;) {
    bool last = false;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return stop_ || ended_ || !queued_.empty(); });
      if (stop_) break;
      bytes += queued_;  // after an odd byte kept from the previous piece
      queued_.clear();
      last = ended_;
    }
    std::size_t count = bytes.size() / 2;
    // std::string's buffer is aligned for any fundamental type; the host is
    // little-endian, as the audio is.
    const int16* samples = reinterpret_cast<const int16*>(bytes.data());
    if (resampler && failure == MSC_SUCCESS) {
      resampled.clear();
      if (!resampler->Process(samples, count, last, resampled)) failure = MSC_ERROR_ENGINE;
      samples = reinterpret_cast<const int16*>(resampled.data());
      count = resampled.size() / 2;
    }
    // In slices, so that a session ended in the middle of a long piece (a
    // whole recording written at once) stops decoding within moments.
    for (std::size_t done = 0; failure == MSC_SUCCESS && done < count;) {
      const std::size_t slice = std::min(count - done, kDecodeSlice);
      if (ps_process_raw(ps, samples + done, slice, FALSE, FALSE) < 0) failure = MSC_ERROR_ENGINE;
      done += slice;
      std::lock_guard lock(mutex_);
      if (stop_) break;
    }
    bytes.erase(0, bytes.size() - bytes.size() % 2);
    const bool inSpeech = ps_get_in_speech(ps) != 0;
    if (!last) {
      std::lock_guard lock(mutex_);
      inSpeech_ = inSpeech;
      continue;
    }
    ps_end_utt(ps);
    int32 score = 0;
    const char* hypothesis = failure == MSC_SUCCESS ? ps_get_hyp(ps, &score) : nullptr;
    std::string text = Format(hypothesis != nullptr ? hypothesis : "");
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
    decodeError_ = failure;
    decoded_ = true;
    changed_.notify_all();
    return;
  }
  ps_end_utt(ps);
}

std::string RecognitionSession::Format(const char* hypothesis) const {
  std::string text = JoinWords(hypothesis);
  if (settings_.resultType == "json") text = "{\"text\":\"" + Escape(text, true) + "\"}";
  if (settings_.resultType == "xml")
    text = "<result><text>" + Escape(text, false) + "</text></result>";
  // A character the target encoding lacks comes out as "?" rather than losing the text.
  const std::string target = std::string(settings_.resultEncoding) + "//TRANSLIT";
  std::string converted = Convert(text, "UTF-8", target.c_str()).value_or(text);
  if (std::strcmp(settings_.resultEncoding, "UTF-16LE") == 0) converted += '\0';  // 2nd zero byte
  return converted;
}

}  // namespace ombrix::msc
