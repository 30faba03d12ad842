#include "tts/tts_runner.h"

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "sound/process_objects.h"
#include "text/text.h"
#include "tts/tts_text.h"

namespace ombrix {

namespace fs = std::filesystem;

namespace {

constexpr auto kActivePoll = std::chrono::milliseconds(200);
constexpr std::uint64_t kNoPosition = ~std::uint64_t{0};

// The whole speech, written piece by piece under a hidden name beside the
// final one and renamed over it only when complete: memory stays bounded,
// and an earlier file of the same name survives a run that fails or is cut
// short.
class SpeechFileWriter {
 public:
  bool Open(const std::string& folder, const std::string& gbkName) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    final_ = SpeechFilePath(folder, gbkName);
    temp_ = folder + "/." + GbkToUtf8(gbkName) + ".wav.part";
    out_.open(temp_, std::ios::binary | std::ios::trunc);
    const std::string header = WavHeaderFor(0);
    out_.write(header.data(), static_cast<std::streamsize>(header.size()));
    ok_ = out_.good();
    return ok_;
  }
  void Append(const std::string& pcm) {
    if (!ok_) return;
    if (bytes_ + pcm.size() > kMaxWavDataBytes) {
      ok_ = false;  // a WAV file cannot declare more
      return;
    }
    out_.write(pcm.data(), static_cast<std::streamsize>(pcm.size()));
    bytes_ += pcm.size();
    ok_ = out_.good();
  }
  bool Finish() {
    if (ok_) {
      const std::string header = WavHeaderFor(static_cast<std::uint32_t>(bytes_));
      out_.seekp(0);
      out_.write(header.data(), static_cast<std::streamsize>(header.size()));
      out_.close();
      ok_ = !out_.fail();
    }
    std::error_code ec;
    if (ok_) fs::rename(temp_, final_, ec);
    ok_ = ok_ && !ec;
    if (!ok_) Abandon();
    return ok_;
  }
  void Abandon() {
    if (out_.is_open()) out_.close();
    std::error_code ec;
    if (!temp_.empty()) fs::remove(temp_, ec);
  }

 private:
  std::ofstream out_;
  std::string temp_;
  std::string final_;
  std::uint64_t bytes_ = 0;
  bool ok_ = false;
};

// Whether 16-bit samples hold anything a listener could hear: the engine
// answers a text of marks alone with pauses, which are silence.
bool Audible(const std::string& pcm) {
  constexpr int kQuietest = 64;  // about -54 dB of full scale
  for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
    const auto sample = static_cast<std::int16_t>(static_cast<unsigned char>(pcm[i]) |
                                                  static_cast<unsigned char>(pcm[i + 1]) << 8);
    if (sample > kQuietest || sample < -kQuietest) return true;
  }
  return false;
}

bool WriteSentenceFile(const std::string& path, const std::string& pcm) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string header = WavHeaderFor(static_cast<std::uint32_t>(pcm.size()));
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  out.write(pcm.data(), static_cast<std::streamsize>(pcm.size()));
  return out.good();
}

}  // namespace

SynthesisParams MakeSynthesisParams(const TtsSettings& settings) {
  SynthesisParams params;
  params.voiceIndex = settings.voiceIndex;
  params.speed = settings.speed;
  params.volume = settings.volume;
  params.pitch = settings.pitch;
  params.textEncoding = settings.encoding;
  return params;
}

// One play/save: its synthesis worker, and the playback worker that the
// synthesis worker starts once the first sentence file is written.
class TtsRun {
 public:
  TtsRun(TtsRunner& owner, int number, TtsJob job, std::shared_ptr<TtsRun> previous,
         TtsRunner::Probe probe)
      : number_(number),
        owner_(owner),
        job_(std::move(job)),
        previous_(std::move(previous)),
        probe_(std::move(probe)) {}

  const int number_;
  ~TtsRun() { Join(); }
  TtsRun(const TtsRun&) = delete;
  TtsRun& operator=(const TtsRun&) = delete;

  void Start() { synthesis_ = std::thread(&TtsRun::Synthesis, this); }

  // What the stop action does to a run: its playback ends, its synthesis
  // goes on.
  void StopPlayback() {
    {
      std::lock_guard lock(mutex_);
      playing_ = false;
    }
    wake_.notify_all();
  }
  // Everything ends as soon as it can, the runs this one waits for first:
  // the sentence being synthesised is cut short, and the speech file, now
  // incomplete, is not written.
  void Cancel() {
    std::shared_ptr<TtsRun> previous;
    stopSynthesis_ = true;
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
      playing_ = false;
      previous = previous_;
    }
    wake_.notify_all();
    if (previous) previous->Cancel();
  }
  void Join() {
    std::lock_guard lock(joinMutex_);
    if (synthesis_.joinable()) synthesis_.join();
    // The synthesis worker made the playback worker, if any; it is done now.
    if (playback_.joinable()) playback_.join();
  }
  void WaitEnded() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return workersLeft_ == 0; });
  }
  bool playing() const {
    std::lock_guard lock(mutex_);
    return playing_;
  }
  bool busy() const {
    std::lock_guard lock(mutex_);
    return workersLeft_ > 0;
  }
  bool saving() const {
    std::lock_guard lock(mutex_);
    return !synthesisDone_ && !cancelled_ && !job_.saveName.empty();
  }

 private:
  void Synthesis();
  void Synthesise();
  void Playback();
  void WorkerEnded();
  void Status(const char* utf8) {
    const std::string text = Gbk(utf8);
    owner_.Report(
        *this, [&text](TtsEvents& e, int run) { e.Status(run, text); }, true);
  }

  TtsRunner& owner_;
  const TtsJob job_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<bool> stopSynthesis_{false};  // asked while a sentence is being synthesised
  std::shared_ptr<TtsRun> previous_;
  bool playing_ = true;  // playback may go on: the window's "ttsWorker" being set
  bool cancelled_ = false;
  bool synthesisDone_ = false;
  int written_ = 0;  // sentence files written so far
  int workersLeft_ = 1;

  const TtsRunner::Probe probe_;
  std::mutex joinMutex_;
  std::thread synthesis_;
  std::thread playback_;
};

void TtsRun::Synthesis() {
  std::shared_ptr<TtsRun> previous;
  {
    std::lock_guard lock(mutex_);
    previous = previous_;
  }
  if (previous) {
    // It was told to stop when this run was asked for: its synthesis ends
    // with the sentence it is on, and its last worker clears the sentence
    // folder that this run is about to fill.
    previous->Join();
    std::lock_guard lock(mutex_);
    previous_.reset();
  }
  previous.reset();

  bool cancelled = false;
  {
    std::lock_guard lock(mutex_);
    cancelled = cancelled_;
  }
  if (!cancelled) Synthesise();
  {
    std::lock_guard lock(mutex_);
    synthesisDone_ = true;
  }
  wake_.notify_all();
  WorkerEnded();
}

void TtsRun::Synthesise() {
  const std::vector<std::string> sentences = CutSentences(job_.text);
  SpeechFileWriter speech;
  speech.Open(job_.outputFolder, job_.saveName);
  SpeechService& service = owner_.service_;

  bool playbackStarted = false;
  bool audible = false;
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    {
      std::lock_guard lock(mutex_);
      if (cancelled_) {
        speech.Abandon();
        return;
      }
    }
    SynthesisParams params = MakeSynthesisParams(job_.settings);
    const std::string session = service.BeginSynthesis(params);
    // The text goes in the encoding the session is told, so that every
    // encoding the window offers speaks what was typed.
    const std::string pcm =
        service.Synthesize(session, EncodeForSpeech(sentences[i], job_.settings.encoding),
                           [this] { return stopSynthesis_.load(); });
    if (stopSynthesis_) {
      if (!session.empty()) service.EndSynthesis(session);
      speech.Abandon();
      return;
    }
    speech.Append(pcm);
    audible = audible || Audible(pcm);

    const int n = static_cast<int>(i) + 1;
    // Once the program is exiting, its cache is being deleted: a sentence
    // folder made now would stay behind.
    const bool written = WriteUnderCache([&] {
      std::error_code ec;
      fs::create_directories(job_.sentenceFolder, ec);
      WriteSentenceFile(SentenceFilePath(job_.sentenceFolder, n), pcm);
    });
    if (!written) {
      if (!session.empty()) service.EndSynthesis(session);
      speech.Abandon();
      return;
    }
    bool startPlayback = false;
    {
      std::lock_guard lock(mutex_);
      written_ = n;
      startPlayback = !playbackStarted && playing_;
      if (startPlayback) ++workersLeft_;
    }
    wake_.notify_all();
    if (startPlayback) {
      playbackStarted = true;
      playback_ = std::thread(&TtsRun::Playback, this);
    }
    if (!session.empty()) service.EndSynthesis(session);
  }

  // Nothing at all to hear (no sentence, every session refused, or only
  // pauses): saying "saved" over a silent file, and replacing a good
  // earlier one, would lie.
  bool saved = false;
  if (!audible) {
    speech.Abandon();
    Status(kStatusNoSpeech);
  } else if (!speech.Finish()) {
    Status(kStatusSaveFailed);
  } else {
    saved = true;
    Status(kStatusAllCached);
  }
  if (probe_.speechWritten) probe_.speechWritten(saved);
  owner_.Report(
      *this, [saved](TtsEvents& e, int run) { e.SpeechSaved(run, saved); }, false);
  if (!playbackStarted) {
    // No sentence file was ever written: no playback will end this run.
    {
      std::lock_guard lock(mutex_);
      if (!playing_) return;  // stopped already, which freed the controls
      playing_ = false;
    }
    owner_.PlaybackOver(*this);
    owner_.Report(
        *this, [](TtsEvents& e, int run) { e.PlaybackEnded(run); }, true);
  }
}

void TtsRun::Playback() {
  bool noDevice = false;
  for (int n = 1;; ++n) {
    {
      // The next sentence may still be on its way: synthesis and playback
      // race, and a quick sentence (a lone mark) must not end the playback.
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return !playing_ || written_ >= n || synthesisDone_; });
      if (!playing_ || written_ < n) break;
    }
    const std::string path = SentenceFilePath(job_.sentenceFolder, n);
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) break;
    const StreamHandle stream = owner_.OpenSentence(Utf8ToGbk(path));
    if (stream == 0) {
      // A header without samples has nothing to play; a sentence with
      // samples that cannot be opened means there is no output device.
      noDevice = noDevice || size > 44;
      continue;
    }
    if (probe_.sentenceStarted) probe_.sentenceStarted(n);
    std::unique_lock lock(mutex_);
    while (playing_) {
      lock.unlock();
      const int active = owner_.SentenceActive(stream);
      lock.lock();
      if (active == 0) break;
      wake_.wait_for(lock, kActivePoll, [this] { return !playing_; });
    }
    lock.unlock();
    owner_.CloseSentence(stream);
  }
  {
    std::lock_guard lock(mutex_);
    playing_ = false;
  }
  owner_.PlaybackOver(*this);
  // Said last, after the synthesis' own report, so that it stays in view.
  if (noDevice) Status(kStatusNoDevice);
  owner_.Report(
      *this, [](TtsEvents& e, int run) { e.PlaybackEnded(run); }, true);
  WorkerEnded();
}

void TtsRun::WorkerEnded() {
  std::unique_lock lock(mutex_);
  if (--workersLeft_ > 0) return;
  // The last worker of the run clears the sentence folder: before, the other
  // one may still write or play there.
  std::error_code ec;
  fs::remove_all(job_.sentenceFolder, ec);
  lock.unlock();
  wake_.notify_all();
}

TtsRunner::TtsRunner(SpeechService& service, AudioPlayer& player)
    : service_(service), player_(player) {}

TtsRunner::~TtsRunner() { Shutdown(); }

void TtsRunner::SetEvents(std::shared_ptr<TtsEvents> events) {
  std::lock_guard lock(runMutex_);
  events_ = std::move(events);
}

void TtsRunner::ClearEvents(const TtsEvents* events) {
  std::lock_guard lock(runMutex_);
  if (events_.get() == events) events_.reset();
}

void TtsRunner::PlaybackOver(const TtsRun& run) {
  std::lock_guard lock(runMutex_);
  if (current_.get() != &run) return;
  // A pause that caught the end of the last sentence has nothing left to hold.
  std::lock_guard streamLock(streamMutex_);
  paused_ = false;
}

void TtsRunner::SetProbe(Probe probe) {
  std::lock_guard lock(runMutex_);
  probe_ = std::move(probe);
}

void TtsRunner::Report(const TtsRun& run, const std::function<void(TtsEvents&, int)>& call,
                       bool onlyCurrent) {
  std::shared_ptr<TtsEvents> events;
  {
    std::lock_guard lock(runMutex_);
    // A run that a newer one replaced keeps quiet about its playback and
    // status, so that it cannot free the controls in the middle of the new run.
    if (onlyCurrent && current_.get() != &run) return;
    events = events_;
  }
  if (events) call(*events, run.number_);
}

TtsRunner::Outcome TtsRunner::PlayOrSave(TtsJob job) {
  const bool playing = Playing();
  {
    std::lock_guard lock(streamMutex_);
    if (paused_ && playing) {
      if (currentStream_ != 0) {
        player_.Play(currentStream_);
        player_.SetPosition(currentStream_, pausedPosition_);
      }
      paused_ = false;
      return Outcome::Resumed;
    }
    paused_ = false;
  }
  std::lock_guard lock(runMutex_);
  std::shared_ptr<TtsRun> previous = current_;
  // The previous run stops at once rather than finishing a long text first:
  // the new one starts without a silent wait.
  if (previous) previous->Cancel();
  current_ = std::make_shared<TtsRun>(*this, ++runs_, std::move(job), std::move(previous), probe_);
  current_->Start();
  return Outcome::Started;
}

bool TtsRunner::Pause() {
  if (!Playing()) return false;
  std::lock_guard lock(streamMutex_);
  if (paused_) return true;
  pausedPosition_ = 0;
  if (currentStream_ != 0) {
    const std::uint64_t position = player_.GetPosition(currentStream_);
    if (position != kNoPosition) pausedPosition_ = position;
    player_.Pause(currentStream_);
  }
  paused_ = true;
  return true;
}

void TtsRunner::Stop() {
  {
    std::lock_guard lock(runMutex_);
    if (current_) current_->StopPlayback();
  }
  std::lock_guard lock(streamMutex_);
  paused_ = false;
}

int TtsRunner::CurrentRun() const {
  std::lock_guard lock(runMutex_);
  return current_ ? current_->number_ : 0;
}

bool TtsRunner::Playing() const {
  std::lock_guard lock(runMutex_);
  return current_ && current_->playing();
}

bool TtsRunner::Paused() const {
  std::lock_guard lock(streamMutex_);
  return paused_;
}

bool TtsRunner::Busy() const {
  std::lock_guard lock(runMutex_);
  return current_ && current_->busy();
}

bool TtsRunner::Saving() const {
  std::lock_guard lock(runMutex_);
  return current_ && current_->saving();
}

void TtsRunner::Shutdown() {
  std::shared_ptr<TtsRun> run;
  {
    std::lock_guard lock(runMutex_);
    run = std::move(current_);
    current_.reset();
  }
  if (run) {
    run->Cancel();
    run->Join();
  }
  std::lock_guard lock(streamMutex_);
  paused_ = false;
  currentStream_ = 0;
}

void TtsRunner::WaitIdle() {
  std::shared_ptr<TtsRun> run;
  {
    std::lock_guard lock(runMutex_);
    run = current_;
  }
  if (run) run->WaitEnded();
}

StreamHandle TtsRunner::OpenSentence(const std::string& pathGbk) {
  std::lock_guard lock(streamMutex_);
  const StreamHandle stream = player_.CreateStream(pathGbk);
  if (stream == 0) return 0;
  currentStream_ = stream;
  if (paused_)
    pausedPosition_ = 0;  // paused between two sentences: this one waits for the resume
  else
    player_.Play(stream);
  return stream;
}

void TtsRunner::CloseSentence(StreamHandle stream) {
  std::lock_guard lock(streamMutex_);
  player_.FreeStream(stream);
  if (currentStream_ == stream) currentStream_ = 0;
}

std::uint64_t TtsRunner::PlayedBytes() const {
  std::lock_guard lock(streamMutex_);
  if (currentStream_ == 0) return 0;
  const std::uint64_t position = player_.GetPosition(currentStream_);
  return position == kNoPosition ? 0 : position;
}

int TtsRunner::SentenceActive(StreamHandle stream) {
  std::lock_guard lock(streamMutex_);
  if (paused_ && currentStream_ == stream) return 1;
  return player_.IsActive(stream) != 0 ? 1 : 0;
}

namespace {
std::unique_ptr<TtsRunner>& RunnerSlot() {
  static std::unique_ptr<TtsRunner> runner;
  return runner;
}
}  // namespace

TtsRunner& ttsRunner() {
  std::unique_ptr<TtsRunner>& slot = RunnerSlot();
  if (!slot) {
    slot = std::make_unique<TtsRunner>(ttsService(), ttsPlayer());
    // Workers use the process objects, which go right after the message loop.
    static QCoreApplication* hooked = nullptr;
    QCoreApplication* app = QCoreApplication::instance();
    if (app != nullptr && app != hooked) {
      hooked = app;
      QObject::connect(app, &QCoreApplication::aboutToQuit, app, &ShutdownTtsRunner);
    }
  }
  return *slot;
}

TtsRunner* ExistingTtsRunner() { return RunnerSlot().get(); }

void ShutdownTtsRunner() { RunnerSlot().reset(); }

}  // namespace ombrix
