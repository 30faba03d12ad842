#include "converter/ffmpeg_calls.h"

#include <dlfcn.h>

#include <mutex>

namespace ombrix::converter {
namespace {

#define OMBRIX_CONVERTER_STRINGIFY2(x) #x
#define OMBRIX_CONVERTER_STRINGIFY(x) OMBRIX_CONVERTER_STRINGIFY2(x)

// Sonames of the versions whose headers the component was compiled with: a
// different major version has a different layout of the structures we touch.
constexpr const char* kAvutil = "libavutil.so." OMBRIX_CONVERTER_STRINGIFY(LIBAVUTIL_VERSION_MAJOR);
constexpr const char* kAvcodec =
    "libavcodec.so." OMBRIX_CONVERTER_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);
constexpr const char* kAvformat =
    "libavformat.so." OMBRIX_CONVERTER_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR);
constexpr const char* kSwresample =
    "libswresample.so." OMBRIX_CONVERTER_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR);

FFmpeg table;

bool Load() {
  void* avutil = ::dlopen(kAvutil, RTLD_NOW | RTLD_LOCAL);
  void* avcodec = ::dlopen(kAvcodec, RTLD_NOW | RTLD_LOCAL);
  void* avformat = ::dlopen(kAvformat, RTLD_NOW | RTLD_LOCAL);
  void* swresample = ::dlopen(kSwresample, RTLD_NOW | RTLD_LOCAL);
  if (!avutil || !avcodec || !avformat || !swresample) return false;
  bool complete = true;
#define OMBRIX_CONVERTER_BIND(library, name)                                    \
  table.name = reinterpret_cast<decltype(table.name)>(::dlsym(library, #name)); \
  complete = complete && table.name != nullptr;
  OMBRIX_CONVERTER_FFMPEG(OMBRIX_CONVERTER_BIND)
#undef OMBRIX_CONVERTER_BIND
  // Encoders keep static tables: the libraries stay for the life of the process.
  return complete;
}

}  // namespace

const FFmpeg& ff = table;

bool LoadFFmpeg() {
  static std::once_flag once;
  static bool loaded = false;
  std::call_once(once, [] { loaded = Load(); });
  return loaded;
}

}  // namespace ombrix::converter
