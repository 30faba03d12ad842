#include "base/ffmpeg_library.h"

namespace ombrix {
namespace {

#define OMBRIX_STRINGIFY2(x) #x
#define OMBRIX_STRINGIFY(x) OMBRIX_STRINGIFY2(x)

// Null in every slot until the libraries are bound.
FFmpegFunctions table;

}  // namespace

const FFmpegFunctions& ff = table;

bool LoadFFmpeg() {
  // A function-local static: concurrent first callers wait for one binding.
  static const bool loaded =
      BindLibrariesInto(table,
                        {"libavutil.so." OMBRIX_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
                         "libavcodec.so." OMBRIX_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
                         "libavformat.so." OMBRIX_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
                         "libswresample.so." OMBRIX_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR)},
                        [](LibrarySet& set, FFmpegFunctions& table) {
                          OMBRIX_FFMPEG_FUNCTIONS(OMBRIX_BIND_FUNCTION)
                        });
  return loaded;
}

}  // namespace ombrix
