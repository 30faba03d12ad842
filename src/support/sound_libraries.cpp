#include "sound_libraries.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

namespace ombrix {
namespace {

// Binds every listed function, or none: a half-bound table is never handed out.
template <typename Table>
const Table* Bind(const char* file, void (*bindAll)(void*, Table&, bool&)) {
  // Lazily: the library and the dozens it pulls in would otherwise bind
  // every function they import, most of which are never called here.
  void* library = ::dlopen(file, RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  auto* table = new Table;  // kept for the life of the process, as the library is
  bool complete = true;
  bindAll(library, *table, complete);
  if (complete) return table;
  delete table;
  ::dlclose(library);
  return nullptr;
}

#define OMBRIX_BIND(name)                                                   \
  table.name = reinterpret_cast<decltype(table.name)>(::dlsym(library, #name)); \
  complete = complete && table.name != nullptr;

void BindPulse(void* library, PulseLibrary& table, bool& complete) {
  OMBRIX_PULSE_FUNCTIONS(OMBRIX_BIND)
}

void BindSdl(void* library, SdlLibrary& table, bool& complete) { OMBRIX_SDL_FUNCTIONS(OMBRIX_BIND) }

#undef OMBRIX_BIND

}  // namespace

const PulseLibrary* Pulse() {
  static const PulseLibrary* const library = Bind<PulseLibrary>("libpulse.so.0", &BindPulse);
  return library;
}

const SdlLibrary* Sdl() {
  static const SdlLibrary* const library = Bind<SdlLibrary>("libSDL2-2.0.so.0", &BindSdl);
  return library;
}

bool FinishOperation(const PulseLibrary& pa, pa_threaded_mainloop* loop, pa_operation* operation) {
  if (operation == nullptr) return false;
  while (pa.pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
    pa.pa_threaded_mainloop_wait(loop);
  const bool done = pa.pa_operation_get_state(operation) == PA_OPERATION_DONE;
  pa.pa_operation_unref(operation);
  return done;
}

bool SdlDriverChosen() {
  const char* driver = std::getenv("SDL_AUDIODRIVER");
  return driver != nullptr && *driver != '\0' && std::strcmp(driver, "pulseaudio") != 0 &&
         std::strcmp(driver, "pulse") != 0;
}

}  // namespace ombrix
