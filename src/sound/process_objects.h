// The objects the tool windows share for the whole run. They are created at
// start-up in a fixed order and destroyed at exit in the SAME order (not the
// reverse): the two speech services log out of the engine before the
// recorder's player goes, as the engine expects.
// Plain shared state without side effects (the update's download list, the
// overlay's drag origin, the hotkey table, the capture records) lives with
// the module that uses it.
#pragma once

#include <functional>

namespace ombrix {

class AudioPlayer;
class SpeechService;

void CreateProcessObjects();
void DestroyProcessObjects();
bool ProcessObjectsExist();

// Valid between CreateProcessObjects() and DestroyProcessObjects().
AudioPlayer& ttsPlayer();
SpeechService& asrService();
SpeechService& ttsService();
AudioPlayer& recorderPlayer();

// Exit begins when the launcher is closed, right before that close deletes
// the cache folder (or when the message loop has ended some other way).
// Workers still running then may not create anything under the cache: a
// folder made after the deletion would be left behind for good.
void BeginExit();
bool ExitBegun();
// Runs `write`, which creates files under the cache, unless exit has begun;
// exit cannot begin while it runs. False when it did not run.
bool WriteUnderCache(const std::function<void()>& write);

}  // namespace ombrix
