/*
 * Opens the FFmpeg libraries matching the header major versions and fills one table of function
 * pointers from the header's function list, which `ff` exposes read-only. LoadFFmpeg runs the load
 * at most once across threads and returns its cached result on every later call.
 */
#include "engines/audio/ffmpeg_api.h"

#include <dlfcn.h>

#include <mutex>

namespace ombrix::audio {
namespace {

#define OMBRIX_STRINGIFY2(x) #x
// Two levels, so that the version macro expands to its number before # turns it into text.
#define OMBRIX_STRINGIFY(x) OMBRIX_STRINGIFY2(x)

// Sonames of the versions whose headers the engine was compiled with.
constexpr const char* kAvutil = "libavutil.so." OMBRIX_STRINGIFY(LIBAVUTIL_VERSION_MAJOR);
constexpr const char* kAvcodec = "libavcodec.so." OMBRIX_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);
constexpr const char* kAvformat = "libavformat.so." OMBRIX_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR);
constexpr const char* kSwresample =
    "libswresample.so." OMBRIX_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR);

FFmpeg table;

bool Load() {
  void* avutil = ::dlopen(kAvutil, RTLD_NOW | RTLD_LOCAL);
  void* avcodec = ::dlopen(kAvcodec, RTLD_NOW | RTLD_LOCAL);
  void* avformat = ::dlopen(kAvformat, RTLD_NOW | RTLD_LOCAL);
  void* swresample = ::dlopen(kSwresample, RTLD_NOW | RTLD_LOCAL);
  if (!avutil || !avcodec || !avformat || !swresample) return false;
  bool complete = true;
// Each symbol is cast to its member's own type. A missing one clears `complete` but binding goes
// on.
#define OMBRIX_FFMPEG_BIND(library, name)                                       \
  table.name = reinterpret_cast<decltype(table.name)>(::dlsym(library, #name)); \
  complete = complete && table.name != nullptr;
  OMBRIX_FFMPEG_FUNCTIONS(OMBRIX_FFMPEG_BIND)
#undef OMBRIX_FFMPEG_BIND
  // The libraries stay loaded for the life of the process, like the engine.
  return complete;
}

}  // namespace

const FFmpeg& ff = table;

bool LoadFFmpeg() {
  static std::once_flag once;
  static bool loaded = false;
  // Concurrent first callers block until the single load finishes.
  std::call_once(once, [] { loaded = Load(); });
  return loaded;
}

}  // namespace ombrix::audio
