// The program's gateway to the audio engine ("bass.dll"): streams from a file,
// from memory or from an address, and play, pause, stop, seek and status.
#pragma once

#include <cstdint>
#include <string>

namespace ombrix {

// A playback stream of the audio engine; 0 means "no stream" (a failure).
using StreamHandle = std::uint32_t;

// Every operation is one engine call whose result is handed back unchanged;
// the player remembers nothing, so one instance may be used from several
// threads at once and destroying it frees nothing in the engine (no stream,
// not the device). Positions are byte counts of the stream's decoded output
// (16-bit PCM at the source's own rate and channel count).
class AudioPlayer {
 public:
  // Deploys "bass.dll" into the deployment folder when it is not there yet.
  // Does not open the output device: Init() does.
  AudioPlayer();

  // Opens the output device (-1: the default one) at `frequency` Hz.
  // A second successful-looking call fails and changes nothing.
  bool Init(int device = -1, std::uint32_t frequency = 44100, std::uint32_t flags = 0,
            void* window = nullptr);

  // Source choice, in this order: an existing file at `path` (GBK text),
  // else the bytes of `data`, else the address `url`; 0 when all are empty
  // or the engine refuses. `offset` is where the stream starts in its
  // source. The engine reads `data` in place while the stream lives: the
  // caller keeps that string alive and unchanged until FreeStream().
  StreamHandle CreateStream(const std::string& path = {}, const std::string& data = {},
                            const std::string& url = {}, std::uint64_t offset = 0);

  // False without asking the engine for stream 0. With `restart` the stream
  // plays from its beginning, even after a pause.
  bool Play(StreamHandle stream, bool restart = true);
  bool Pause(StreamHandle stream);
  bool Stop(StreamHandle stream);

  // Bytes of decoded output played so far; (uint64_t)-1 on failure.
  std::uint64_t GetPosition(StreamHandle stream);
  bool SetPosition(StreamHandle stream, std::uint64_t position);

  // 0 when stopped, finished or not a stream; non-zero while playing or
  // paused (so waiting for 0 keeps waiting through a pause).
  int IsActive(StreamHandle stream);

  bool FreeStream(StreamHandle stream);
};

}  // namespace ombrix
