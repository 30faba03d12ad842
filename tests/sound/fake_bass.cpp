// A stand-in audio engine that records every call it gets, so that tests see
// exactly what the player asks of the engine. Loaded as "bass.dll".
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engines/audio/bass_api.h"

namespace {

// Guards `calls` and `result`. Every recorded engine call and both test-side functions take it, so
// a test reading the calls never races a player thread that is still calling in.
std::mutex mutex;
// One formatted line per engine call, in the order the calls acquired the lock.
std::vector<std::string> calls;
// Starts at 1, so calls such as BASS_Init and BASS_ChannelPlay report success until a test changes
// it. Each export casts it to its own return type, so a value above 32 bits keeps only its low 32
// bits in BASS_ChannelIsActive.
std::uint64_t result = 1;  // what every function answers

// The format attribute makes the compiler check each Record call's arguments against its
// printf-style format string.
std::uint64_t Record(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats before taking the lock, so the lock covers only the append and the read of `result`.
// vsnprintf truncates any line longer than 1023 characters and always terminates it.
std::uint64_t Record(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::lock_guard lock(mutex);
  calls.emplace_back(line);
  return result;
}

}  // namespace

extern "C" {

// Test side: takes the calls recorded so far, one line each.
__attribute__((visibility("default"))) void FakeBass_TakeCalls(std::vector<std::string>* out) {
  // Exchanging with an empty vector hands over each line exactly once; a later call returns only
  // calls made since.
  std::lock_guard lock(mutex);
  *out = std::exchange(calls, {});
}
// Affects only calls made after it; lines already recorded keep whatever answer they got.
__attribute__((visibility("default"))) void FakeBass_SetResult(std::uint64_t value) {
  std::lock_guard lock(mutex);
  result = value;
}

OMBRIX_BASS_EXPORT int BASS_Init(int device, uint32_t frequency, uint32_t flags, void* window,
                                 const void* classId) {
  return static_cast<int>(
      Record("BASS_Init(%d, %u, %u, %p, %p)", device, frequency, flags, window, classId));
}
OMBRIX_BASS_EXPORT BassStreamId BASS_StreamCreateFile(int inMemory, const void* source,
                                                      uint64_t offset, uint64_t length,
                                                      uint32_t flags) {
  // In-memory sources are logged by address only. Otherwise `source` is read as a C-string file
  // name and quoted, so the test sees the path the player asked for.
  if (inMemory) {
    return static_cast<BassStreamId>(Record("BASS_StreamCreateFile(1, %p, %" PRIu64 ", %" PRIu64
                                            ", %u)",
                                            source, offset, length, flags));
  }
  return static_cast<BassStreamId>(Record("BASS_StreamCreateFile(0, \"%s\", %" PRIu64 ", %" PRIu64
                                          ", %u)",
                                          static_cast<const char*>(source), offset, length, flags));
}
OMBRIX_BASS_EXPORT BassStreamId BASS_StreamCreateURL(const char* url, uint64_t offset,
                                                     uint32_t flags, BassDownloadCallback* callback,
                                                     void* user) {
  // The callback is cast to `void*` because `%p` takes only object pointers.
  return static_cast<BassStreamId>(Record("BASS_StreamCreateURL(\"%s\", %" PRIu64 ", %u, %p, %p)",
                                          url, offset, flags, reinterpret_cast<void*>(callback),
                                          user));
}
OMBRIX_BASS_EXPORT int BASS_ChannelPlay(BassStreamId stream, int restart) {
  return static_cast<int>(Record("BASS_ChannelPlay(%u, %d)", stream, restart));
}
OMBRIX_BASS_EXPORT int BASS_ChannelPause(BassStreamId stream) {
  return static_cast<int>(Record("BASS_ChannelPause(%u)", stream));
}
OMBRIX_BASS_EXPORT int BASS_ChannelStop(BassStreamId stream) {
  return static_cast<int>(Record("BASS_ChannelStop(%u)", stream));
}
// Returns the 64-bit answer unchanged, the only export that does not narrow `result`.
OMBRIX_BASS_EXPORT uint64_t BASS_ChannelGetPosition(BassStreamId stream, uint32_t mode) {
  return Record("BASS_ChannelGetPosition(%u, %u)", stream, mode);
}
OMBRIX_BASS_EXPORT int BASS_ChannelSetPosition(BassStreamId stream, uint64_t position,
                                               uint32_t mode) {
  return static_cast<int>(
      Record("BASS_ChannelSetPosition(%u, %" PRIu64 ", %u)", stream, position, mode));
}
OMBRIX_BASS_EXPORT uint32_t BASS_ChannelIsActive(BassStreamId stream) {
  return static_cast<uint32_t>(Record("BASS_ChannelIsActive(%u)", stream));
}
OMBRIX_BASS_EXPORT int BASS_StreamFree(BassStreamId stream) {
  return static_cast<int>(Record("BASS_StreamFree(%u)", stream));
}

}  // extern "C"
