#include "sound/process_objects.h"

#include <cassert>
#include <memory>
#include <mutex>

#include "sound/audio_player.h"
#include "sound/speech_service.h"

namespace ombrix {

namespace {

// Creation order is the order of the members; Destroy() keeps it.
struct ProcessObjects {
  std::unique_ptr<AudioPlayer> ttsPlayer;
  std::unique_ptr<SpeechService> asrService;
  std::unique_ptr<SpeechService> ttsService;
  std::unique_ptr<AudioPlayer> recorderPlayer;

  void Create() {
    ttsPlayer = std::make_unique<AudioPlayer>();
    asrService = std::make_unique<SpeechService>();
    ttsService = std::make_unique<SpeechService>();
    recorderPlayer = std::make_unique<AudioPlayer>();
  }
  void Destroy() {
    ttsPlayer.reset();
    asrService.reset();
    ttsService.reset();
    recorderPlayer.reset();
  }
};

ProcessObjects& Objects() {
  static ProcessObjects objects;
  return objects;
}

template <class T>
T& Checked(const std::unique_ptr<T>& p) {
  assert(p && "process objects used outside their lifetime");
  return *p;
}

}  // namespace

void CreateProcessObjects() {
  if (!ProcessObjectsExist()) Objects().Create();
}
void DestroyProcessObjects() { Objects().Destroy(); }
bool ProcessObjectsExist() { return Objects().ttsPlayer != nullptr; }

namespace {
std::mutex g_exitMutex;
bool g_exitBegun = false;  // guarded by g_exitMutex
}  // namespace

void BeginExit() {
  // Waits for a write under the cache that is under way: after this returns,
  // whatever the cache holds is there to be deleted.
  std::lock_guard lock(g_exitMutex);
  g_exitBegun = true;
}

bool ExitBegun() {
  std::lock_guard lock(g_exitMutex);
  return g_exitBegun;
}

bool WriteUnderCache(const std::function<void()>& write) {
  std::lock_guard lock(g_exitMutex);
  if (g_exitBegun) return false;
  write();
  return true;
}

AudioPlayer& ttsPlayer() { return Checked(Objects().ttsPlayer); }
SpeechService& asrService() { return Checked(Objects().asrService); }
SpeechService& ttsService() { return Checked(Objects().ttsService); }
AudioPlayer& recorderPlayer() { return Checked(Objects().recorderPlayer); }

}  // namespace ombrix
