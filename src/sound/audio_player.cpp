/*
 * Wraps audio engine calls as members of AudioPlayer: OMBRIX_BASS resolves each function from
 * bass.dll into a function-local static on first use, and results come back as the engine gives
 * them, with nonzero status turned into true. The constructor deploys the library image so those
 * lookups find it. CreateStream picks a file, memory or address source and logs why no stream was
 * made.
 */
#include "sound/audio_player.h"

#include <sys/stat.h>

#include <QString>

#include "base/engine_binding.h"
#include "engines/audio/bass_api.h"
#include "sound/sound_log.h"
#include "text/text.h"

namespace ombrix {

// Each engine function is looked up at its first call, once per call site.
#define OMBRIX_BASS(name) \
  static const auto name##_ = EngineFunction<decltype(&::name)>("bass.dll", #name)

namespace {

// Why the engine's last stream creation on this thread failed.
QString LastEngineError() {
  // Resolved once; it may be null, in which case a fixed text stands in for the engine's reason.
  static const auto lastError = reinterpret_cast<decltype(&::OMBRIX_BASS_LastErrorText)>(
      OptionalEngineSymbol("bass.dll", "OMBRIX_BASS_LastErrorText"));
  if (lastError == nullptr) return QStringLiteral("(the engine gives no reason)");
  return QString::fromUtf8(lastError());
}

bool IsFile(const std::string& utf8Path) {
  struct stat info {};
  // Only a regular file counts, so a directory or missing path falls through to data or url.
  return ::stat(utf8Path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

AudioPlayer::AudioPlayer() { DeployLibrary("bass.dll", BassImage()); }

bool AudioPlayer::Init(int device, std::uint32_t frequency, std::uint32_t flags, void* window) {
  OMBRIX_BASS(BASS_Init);
  return BASS_Init_(device, frequency, flags, window, nullptr) != 0;
}

StreamHandle AudioPlayer::CreateStream(const std::string& path, const std::string& data,
                                       const std::string& url, std::uint64_t offset) {
  if (path.empty() && data.empty() && url.empty()) return 0;
  StreamHandle stream = 0;
  // The path arrives as GBK and is converted once, so stat and the engine both see UTF-8.
  const std::string file = path.empty() ? std::string() : GbkToUtf8(path);
  if (!file.empty() && IsFile(file)) {
    OMBRIX_BASS(BASS_StreamCreateFile);
    stream = BASS_StreamCreateFile_(0, file.c_str(), offset, 0, 0);
  } else if (!data.empty()) {
    OMBRIX_BASS(BASS_StreamCreateFile);
    // A first argument of 1 makes the engine read from memory, with data's pointer and size
    // standing in for the file name and length.
    stream = BASS_StreamCreateFile_(1, data.data(), offset, data.size(), 0);
  } else if (!url.empty()) {
    OMBRIX_BASS(BASS_StreamCreateURL);
    stream = BASS_StreamCreateURL_(GbkToUtf8(url).c_str(), offset, 0, nullptr, nullptr);
  } else {
    qCDebug(soundLog) << "no stream: the file" << QString::fromStdString(file) << "is not there";
    return 0;
  }
  if (stream == 0) qCDebug(soundLog) << "the audio engine made no stream:" << LastEngineError();
  return stream;
}

bool AudioPlayer::Play(StreamHandle stream, bool restart) {
  if (stream == 0) return false;
  OMBRIX_BASS(BASS_ChannelPlay);
  return BASS_ChannelPlay_(stream, restart ? 1 : 0) != 0;
}

bool AudioPlayer::Pause(StreamHandle stream) {
  OMBRIX_BASS(BASS_ChannelPause);
  return BASS_ChannelPause_(stream) != 0;
}

bool AudioPlayer::Stop(StreamHandle stream) {
  OMBRIX_BASS(BASS_ChannelStop);
  return BASS_ChannelStop_(stream) != 0;
}

std::uint64_t AudioPlayer::GetPosition(StreamHandle stream) {
  OMBRIX_BASS(BASS_ChannelGetPosition);
  return BASS_ChannelGetPosition_(stream, OMBRIX_BASS_POS_BYTES);
}

bool AudioPlayer::SetPosition(StreamHandle stream, std::uint64_t position) {
  OMBRIX_BASS(BASS_ChannelSetPosition);
  return BASS_ChannelSetPosition_(stream, position, OMBRIX_BASS_POS_BYTES) != 0;
}

int AudioPlayer::IsActive(StreamHandle stream) {
  OMBRIX_BASS(BASS_ChannelIsActive);
  return static_cast<int>(BASS_ChannelIsActive_(stream));
}

bool AudioPlayer::FreeStream(StreamHandle stream) {
  OMBRIX_BASS(BASS_StreamFree);
  return BASS_StreamFree_(stream) != 0;
}

}  // namespace ombrix
