// The runs of the text-to-speech window, without the window: a synthesis
// worker that writes one numbered WAV file per sentence into the sentence
// folder and saves the whole speech at the end, and a playback worker that
// plays the sentence files in order while they arrive, with pause, resume and
// stop. The state lives for the whole process, as the window's does: closing
// the window lets a run play on, and a window opened again takes it over.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "sound/audio_player.h"
#include "sound/speech_service.h"

namespace ombrix {

// The voice settings of a run, read from the window before the run starts
// (the window keeps them locked while it runs). Texts are GBK.
struct TtsSettings {
  int voiceIndex = 0;
  std::string speed = "50";
  std::string volume = "50";
  std::string pitch = "50";
  std::string encoding = "GB2312";
};

// The session arguments of each sentence: voice, speed, volume, pitch and
// text encoding; every other argument omitted.
SynthesisParams MakeSynthesisParams(const TtsSettings& settings);

struct TtsJob {
  std::string text;  // GBK, as typed; cut into sentences by the worker
  TtsSettings settings;
  std::string saveName;        // GBK; the speech goes to "<outputFolder>/<saveName>.wav"
  std::string sentenceFolder;  // UTF-8
  std::string outputFolder;    // UTF-8
};

// What runs report, each call naming the run (TtsRunner::CurrentRun()).
// Called on the workers' threads: an implementation for a window hands each
// call over to the window's thread itself, where a report of a run that is
// no longer the current one is stale.
class TtsEvents {
 public:
  virtual ~TtsEvents() = default;
  // New text for the status bar (GBK).
  virtual void Status(int run, const std::string& text) = 0;
  // The run has written its speech file (`saved`), or could not.
  virtual void SpeechSaved(int run, bool saved) = 0;
  // Playback has ended, by itself or after a stop: the controls are free again.
  virtual void PlaybackEnded(int run) = 0;
};

// Status texts of the runs (UTF-8 here; sent as GBK).
inline constexpr const char* kStatusWorking = "正在工作中请稍后......";
inline constexpr const char* kStatusAllCached = "已经全部缓存到本地了";
inline constexpr const char* kStatusPaused = "暂停播放状态";
inline constexpr const char* kStatusStopped = "已经停止播放";
inline constexpr const char* kStatusNoSpeech = "没有合成出语音，音频文件没有保存";
inline constexpr const char* kStatusSaveFailed = "音频文件保存失败，请检查音频文件夹";
inline constexpr const char* kStatusNoDevice = "没有可用的放音设备，未能播放语音";

class TtsRun;

class TtsRunner {
 public:
  // `service` synthesises, `player` plays; both must outlive Shutdown().
  TtsRunner(SpeechService& service, AudioPlayer& player);
  ~TtsRunner();  // Shutdown()
  TtsRunner(const TtsRunner&) = delete;
  TtsRunner& operator=(const TtsRunner&) = delete;

  // Where reports go from now on (the window on screen); null: nowhere.
  void SetEvents(std::shared_ptr<TtsEvents> events);
  // Leaves the reports alone unless `events` is the current receiver.
  void ClearEvents(const TtsEvents* events);

  enum class Outcome { Resumed, Started };
  // A paused sentence of a playing run resumes where it was paused; anything
  // else starts a new run. A new run first waits for the previous run's
  // workers (after stopping its playback), so two runs never write the same
  // files; it then starts at once, without holding the caller up.
  Outcome PlayOrSave(TtsJob job);
  // Pauses the sentence that is playing and keeps its position. False (and
  // nothing changes) when no run is playing.
  bool Pause();
  // Ends the playback of the current run within moments; its synthesis goes
  // on and still saves the speech file. Clears the paused state.
  void Stop();

  // Number of the latest run (1, 2, ... in order of starting); 0 before the first.
  int CurrentRun() const;
  // A run whose playback may still go on.
  bool Playing() const;
  bool Paused() const;
  // Whether any worker of any run is still busy.
  bool Busy() const;
  // Whether a run is still writing its speech file (its synthesis goes on).
  bool Saving() const;
  // Bytes of the current sentence's audio played so far (0 between sentences).
  std::uint64_t PlayedBytes() const;

  // Stops every run, abandons a speech file not yet complete (an earlier file
  // of that name stays as it was) and waits for all workers: before the
  // speech service and the player go away.
  void Shutdown();
  // Waits until every worker has ended by itself (tests, measurements).
  void WaitIdle();

  // Moments of a run, for measurements and tests; called on the workers.
  // Set them while no run is busy.
  struct Probe {
    std::function<void(int sentence)> sentenceStarted;  // right after it started playing
    std::function<void(bool saved)> speechWritten;      // the speech file's end
  };
  void SetProbe(Probe probe);

 private:
  friend class TtsRun;
  void Report(const TtsRun& run, const std::function<void(TtsEvents&, int)>& call,
              bool onlyCurrent);
  void PlaybackOver(const TtsRun& run);
  // Playback worker side, under streamMutex_ (taken after runMutex_ when both are).
  StreamHandle OpenSentence(const std::string& pathGbk);
  void CloseSentence(StreamHandle stream);
  // 1: still sounding or held by a pause; 0: finished.
  int SentenceActive(StreamHandle stream);

  SpeechService& service_;
  AudioPlayer& player_;

  mutable std::mutex runMutex_;  // current_, events_
  std::shared_ptr<TtsRun> current_;
  std::shared_ptr<TtsEvents> events_;
  Probe probe_;
  int runs_ = 0;

  // Shared by the pause and resume actions and the playback worker, so that
  // a pause between two sentences also holds the next one.
  mutable std::mutex streamMutex_;
  StreamHandle currentStream_ = 0;
  bool paused_ = false;
  std::uint64_t pausedPosition_ = 0;
};

// The runner of the program's text-to-speech window, over ttsService() and
// ttsPlayer(); made at its first use. It is shut down when the application
// is about to quit, before the process objects go.
TtsRunner& ttsRunner();
// The program's runner if it has been made (and not shut down), else null.
TtsRunner* ExistingTtsRunner();
// Shuts down the program's runner if it was ever made (the exit routine).
void ShutdownTtsRunner();

}  // namespace ombrix
