// The program's gateway to the speech engine ("msc.dll"): login, synthesis
// and recognition sessions with their parameter strings, the WAV header of
// synthesised speech, and speaking a short text aloud.
#pragma once

#include <functional>
#include <string>

#include "sound/audio_player.h"

namespace ombrix {

// Arguments of BeginSynthesis, in the order of the parameter string. Texts
// are GBK; an empty text or 0 is an omitted argument. `resourcePath` and
// `textEncoding` are in/out: an empty one receives the default that was sent.
struct SynthesisParams {
  std::string engineType;
  int voiceIndex = 0;
  std::string speed;
  std::string volume;
  std::string pitch;
  std::string resourcePath;
  std::string rdn;
  std::string rcn;
  std::string textEncoding;
  std::string sampleRate;
  std::string backgroundSound;
  std::string aue;
  std::string ttp;
  int speedIncreaseIndex = 0;
  std::string effect;
};

// Arguments of BeginRecognition, in argument order.
struct RecognitionParams {
  int subIndex = 0;
  int domainIndex = 0;
  int resultTypeIndex = 0;
  int resultEncodingIndex = 0;
  int languageIndex = 0;
  int accentIndex = 0;
  int sampleRateIndex = 0;
  int punctuationIndex = 0;
  std::string aue;
  std::string vadBos;
  std::string vadEos;
};

// The strings the sessions are opened with. SynthesisParamString fills the
// defaults of `params` in; RecognitionParamString leaves its argument alone.
std::string VoiceName(int voiceIndex);
std::string SynthesisParamString(SynthesisParams& params);
std::string RecognitionParamString(const RecognitionParams& params);

// Receives each piece of recognised text as it arrives (GBK). Recognize calls
// it on its own thread: a window hands the text to its own thread itself.
using TextSink = std::function<void(const std::string& piece)>;

// Asked between the steps of a long operation; true ends it early (a run
// cancelled by the user or by the program's exit).
using StopCheck = std::function<bool()>;

// What EndSynthesis and EndRecognition answer for an empty session identifier.
inline constexpr int kNoSessionResult = 10108;

class SpeechService {
 public:
  // Constructs `player` (which deploys "bass.dll"), deploys "msc.dll", then
  // opens the default output device through player.Init() without looking
  // at the result (a second service finds the device already open).
  SpeechService();
  // Logs out of the engine; the output device stays open.
  ~SpeechService();
  SpeechService(const SpeechService&) = delete;
  SpeechService& operator=(const SpeechService&) = delete;

  // MSPLogin with an empty user name and password and "appid=" + appId.
  int Login(const std::string& appId);

  // Session identifier, or "" when the engine refused the session.
  std::string BeginSynthesis(SynthesisParams& params);
  std::string BeginSynthesis();  // every argument omitted
  // Raw 16-bit PCM of `text` (in the session's text encoding), or empty
  // bytes. On the window thread, window messages are processed whenever a
  // piece of audio arrives. When `stop` says so, it returns the audio so far
  // at once; ending the session then stops the engine's work on the text.
  std::string Synthesize(const std::string& sessionId, const std::string& text,
                         const StopCheck& stop = {});
  // Synthesises `text` with the default voice and plays it to its end; on the
  // window thread, window messages are processed while it plays.
  void Speak(const std::string& text);
  int EndSynthesis(const std::string& sessionId);

  // A 44-byte header for 16-bit mono PCM at 16000 Hz, followed by `pcm`.
  static std::string AddWavHeader(const std::string& pcm);

  // Session identifier, or "" when the engine refused the session; the
  // engine's error code then goes to `errorCode` (when given), so that the
  // caller can say why.
  std::string BeginRecognition(const RecognitionParams& params = {}, int* errorCode = nullptr);
  // Uploads `audio` in pieces of `chunkSize` bytes (5120 when 0 or less) at
  // the pace of 16 kHz 16-bit speech, consuming the full pieces from the
  // front of `audio`, then collects the rest of the text. Returns the text
  // gathered, or one of two error texts; each piece of text also goes to
  // `output`. The collecting ends once text has come and a fetch answers
  // empty, or when fetches have answered empty for five seconds. When `stop`
  // says so (checked before each piece, during the pauses and between
  // fetches), it returns the text gathered so far without uploading more.
  std::string Recognize(const std::string& sessionId, std::string& audio, int chunkSize = 0,
                        const TextSink& output = {}, const StopCheck& stop = {});
  int EndRecognition(const std::string& sessionId);

  AudioPlayer player;
};

}  // namespace ombrix
