/*
 * Acts on the text selected in any program: it is read aloud through the process-wide speech
 * service and player, or handed to the translation popup. Speaking runs inside the calling
 * function but spins nested event loops while each sentence plays, so a second ToggleSpeaking call
 * arrives during the first and only sets the shared stop flag, which the first call's loop then
 * sees. Before speaking starts, the text-to-speech window's own playback is stopped.
 */
#include "app/quick_actions.h"

#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QTimer>

#include "sound/audio_player.h"
#include "sound/process_objects.h"
#include "sound/speech_service.h"
#include "translate/translation_popup.h"
#include "tts/tts_runner.h"
#include "tts/tts_text.h"
#include "tts/tts_window.h"
#include "ui/prompts.h"

namespace ombrix {

namespace {

// `on` holds while a ToggleSpeaking call is in its sentence loop; `stop` asks that call to end
// early.
struct Speaking {
  bool on = false;
  bool stop = false;
};
// A function-local static: one state for the whole process, made on first use.
Speaking& SpeakingState() {
  static Speaking state;
  return state;
}

// How often the end of a sentence and a stop are looked for.
constexpr int kSpeakPollMs = 30;

// A nested event loop, so window messages, among them a second, stopping call, are handled during
// the wait.
void Wait(int milliseconds) {
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
}

void Tell(QWidget* owner, const QString& text) {
  prompts().Message(owner, QStringLiteral("提示信息"), text);
}

}  // namespace

QString SelectedText() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) return {};
  // The primary selection is used only where the platform has one and it holds more than
  // whitespace; otherwise the clipboard is tried under the same rule.
  if (clipboard->supportsSelection()) {
    const QString selected = clipboard->text(QClipboard::Selection);
    if (!selected.trimmed().isEmpty()) return selected;
  }
  const QString copied = clipboard->text(QClipboard::Clipboard);
  return copied.trimmed().isEmpty() ? QString() : copied;
}

bool SpeakingAloud() { return SpeakingState().on; }

void ToggleSpeaking(const QString& text) {
  Speaking& state = SpeakingState();
  // This call came while another one is speaking: it only flags the stop and leaves the loop to
  // the first call.
  if (state.on) {
    state.stop = true;
    return;
  }
  const TtsSettings settings = ChosenTtsSettings();
  // Longer texts belong in the text-to-speech window, which saves them.
  const QString spoken = text.left(static_cast<qsizetype>(kMaxSpeechTextBytes / 2));
  std::string leftOut;
  const std::string gbk = SpeakableText(spoken.toStdString(), settings.encoding, &leftOut);
  if (!HasSomethingToSpeak(gbk)) return;
  // Marked as speaking only once there is something to speak, so an empty text never sets the
  // state.
  state = {true, false};
  // The text-to-speech window's playback gives way, as a second voice would
  // only garble both.
  if (TtsRunner* runner = ExistingTtsRunner(); runner != nullptr && runner->Playing())
    runner->Stop();
  // Speaking also ends when the application's exit has begun.
  const auto stopped = [&state] { return state.stop || ExitBegun(); };
  SpeechService& service = ttsService();
  AudioPlayer& player = ttsPlayer();
  for (const std::string& sentence : CutSentences(gbk)) {
    if (stopped()) break;
    if (!HasSomethingToSpeak(sentence)) continue;
    SynthesisParams params = MakeSynthesisParams(settings);
    const std::string session = service.BeginSynthesis(params);
    // Without a synthesis session the rest of the sentences are given up.
    if (session.empty()) break;
    const std::string pcm =
        service.Synthesize(session, EncodeForSpeech(sentence, settings.encoding), stopped);
    service.EndSynthesis(session);
    // A stopped or empty synthesis plays nothing; on a stop, the check at the loop's head then
    // ends the loop.
    if (stopped() || pcm.empty()) continue;
    // The player reads `wav` in place until the stream is freed.
    const std::string wav = SpeechService::AddWavHeader(pcm);
    const StreamHandle stream = player.CreateStream({}, wav);
    if (stream == 0) {
      Tell(nullptr, QStringLiteral("没有可用的放音设备，未能朗读。"));
      break;
    }
    player.Play(stream);
    while (player.IsActive(stream) != 0 && !stopped()) Wait(kSpeakPollMs);
    player.Stop(stream);
    player.FreeStream(stream);
  }
  // Reset whether speaking finished, was stopped or failed, so the next call starts afresh.
  state = {};
}

void SpeakSelection(QWidget* launcher) {
  if (SpeakingAloud()) {
    // While speaking, the text is not needed: this call only sets the stop flag.
    ToggleSpeaking({});
    return;
  }
  const QString text = SelectedText();
  if (text.isEmpty()) {
    Tell(launcher, QString::fromUtf8(kNothingSelected));
    return;
  }
  ToggleSpeaking(text);
}

void TranslateSelection(QWidget* launcher) {
  const QString text = SelectedText();
  if (text.isEmpty()) {
    Tell(launcher, QString::fromUtf8(kNothingSelected));
    return;
  }
  // ToggleSpeaking is handed to the popup, so any speaking the popup starts shares the same state
  // and stop flag.
  ShowTranslationPopup(launcher, text, QRect(), &ToggleSpeaking);
}

}  // namespace ombrix
