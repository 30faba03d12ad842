// The objects the tool windows share for the whole run. They are created at
// start-up in a fixed order and destroyed at exit in the SAME order (not the
// reverse): the two speech services log out of the engine before the
// recorder's player goes, as the engine expects.
// Plain shared state without side effects (the update's download list, the
// overlay's drag origin, the hotkey table, the capture records) lives with
// the module that uses it.
#pragma once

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

}  // namespace ombrix
