/* The audio engine ("bass.dll"): its exported C interface.
 *
 * Streams decode audio (anything FFmpeg reads: WAV, MP3, WMA, ...) from a
 * file, from memory owned by the caller or from an http(s) address, and play
 * it on one output device, mixed with every other playing stream.
 *
 * Decoded output. A stream's decoded output is its source converted to signed
 * 16-bit little-endian interleaved PCM at the source's own sample rate and
 * channel count; positions are byte counts of that output (frames times
 * channels times 2) and always fall on a whole frame. What the device gets is
 * that output converted to the device's format.
 *
 * Every function may be called from any thread, also on one stream from
 * several threads at once. Booleans are ints: non-zero means success. */
#ifndef OMBRIX_ENGINES_AUDIO_BASS_API_H
#define OMBRIX_ENGINES_AUDIO_BASS_API_H

#include <stdint.h>

#if defined(OMBRIX_BASS_BUILDING)
#define OMBRIX_BASS_EXPORT __attribute__((visibility("default")))
#else
#define OMBRIX_BASS_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A stream; 0 is never a stream and is what a failed creation gives. */
typedef uint32_t BassStreamId;

/* Position modes: only byte positions of the decoded output exist. */
#define OMBRIX_BASS_POS_BYTES 0u

/* What BASS_ChannelIsActive answers. */
#define OMBRIX_BASS_STOPPED 0u /* stopped, finished, or not a stream */
#define OMBRIX_BASS_PLAYING 1u
#define OMBRIX_BASS_PAUSED 2u
#define OMBRIX_BASS_WAITING 3u /* playing, waiting for data from the network */

/* Called with each block of bytes read from an address (buffer NULL and
 * length 0 once the download ends), on the thread creating the stream and
 * then on the stream's reader thread. It must not free its own stream. */
typedef void BassDownloadCallback(const void* buffer, uint32_t length, void* user);

/* Opens the output device: -1 the default device, 0 and above the device of
 * that index in the system's list of output devices. `frequency` is the
 * device rate in Hz (1000 to 384000); output is always stereo. `flags`
 * must be 0; `window` and `classId` are accepted and ignored. Fails,
 * changing nothing, when a device is already open. */
OMBRIX_BASS_EXPORT int BASS_Init(int device, uint32_t frequency, uint32_t flags, void* window,
                                 const void* classId);

/* A stream from a file or from memory. With `inMemory` zero, `source` is a
 * NUL-terminated UTF-8 file path and the stream reads the `length` bytes of
 * the file from byte `offset` on (length 0: up to the end). With `inMemory`
 * non-zero, `source` points at `length` bytes owned by the caller, which the
 * stream reads in place from byte `offset` on until BASS_StreamFree: keep
 * them alive and unchanged until then. `flags` must be 0. 0 on failure (no
 * open device, nothing readable, no decodable audio). */
OMBRIX_BASS_EXPORT BassStreamId BASS_StreamCreateFile(int inMemory, const void* source,
                                                      uint64_t offset, uint64_t length,
                                                      uint32_t flags);

/* A stream from an http:// or https:// address, downloaded from byte
 * `offset` on. `callback` (may be NULL) sees the downloaded bytes. `flags`
 * must be 0. Gives up with 0 when the address cannot be reached or sends no
 * decodable audio within a bounded time. */
OMBRIX_BASS_EXPORT BassStreamId BASS_StreamCreateURL(const char* url, uint64_t offset,
                                                     uint32_t flags, BassDownloadCallback* callback,
                                                     void* user);

/* Plays a stopped or paused stream; with `restart` non-zero from its
 * beginning, else from where it is (a finished stream has nothing left and
 * fails unless restarted or moved first). */
OMBRIX_BASS_EXPORT int BASS_ChannelPlay(BassStreamId stream, int restart);
/* Pauses a playing stream (a paused one stays paused). */
OMBRIX_BASS_EXPORT int BASS_ChannelPause(BassStreamId stream);
/* Stops a stream; its position stays where it was. */
OMBRIX_BASS_EXPORT int BASS_ChannelStop(BassStreamId stream);
/* Bytes of decoded output played so far; UINT64_MAX on failure. */
OMBRIX_BASS_EXPORT uint64_t BASS_ChannelGetPosition(BassStreamId stream, uint32_t mode);
/* Moves to a byte position of the decoded output (rounded down to a frame);
 * fails beyond the end. The stream keeps its state (playing goes on playing
 * from there). */
OMBRIX_BASS_EXPORT int BASS_ChannelSetPosition(BassStreamId stream, uint64_t position,
                                               uint32_t mode);
/* One of the OMBRIX_BASS_STOPPED ... WAITING values. */
OMBRIX_BASS_EXPORT uint32_t BASS_ChannelIsActive(BassStreamId stream);
/* Stops and frees a stream; its handle is never valid again. */
OMBRIX_BASS_EXPORT int BASS_StreamFree(BassStreamId stream);

/* Why the calling thread's last stream creation failed, in English, for a
 * debug log ("" when it did not fail or no reason is known). Valid until the
 * thread's next call into the engine. An addition of this engine: callers
 * look it up as optional. */
OMBRIX_BASS_EXPORT const char* OMBRIX_BASS_LastErrorText(void);

#ifdef __cplusplus
}
#endif

#endif
