/*
 * Binds libpulse and SDL2 on first call and wraps the PulseAudio threaded-loop handshakes that the
 * sound code repeats: connecting a context, waiting for a stream and running an operation to its
 * end. Pulse() and Sdl() each keep their table in a function-local static, so the captureless
 * state callbacks reach the library again through Pulse(). Every wait follows one pattern. The
 * callback on the loop thread signals only on a ready or failed state, and the waiting thread
 * reads the state again under the loop lock after each wake.
 */
#include "base/sound_libraries.h"

#include <cstdlib>
#include <cstring>

namespace ombrix {

const PulseLibrary* Pulse() {
  static const PulseLibrary* const library = BindLibraries<PulseLibrary>(
      {"libpulse.so.0"},
      [](LibrarySet& set, PulseLibrary& table) { OMBRIX_PULSE_FUNCTIONS(OMBRIX_BIND_FUNCTION) });
  return library;
}

const SdlLibrary* Sdl() {
  static const SdlLibrary* const library = BindLibraries<SdlLibrary>(
      {"libSDL2-2.0.so.0"},
      [](LibrarySet& set, SdlLibrary& table) { OMBRIX_SDL_FUNCTIONS(OMBRIX_BIND_FUNCTION) });
  return library;
}

bool FinishOperation(const PulseLibrary& pa, pa_threaded_mainloop* loop, pa_operation* operation) {
  if (operation == nullptr) return false;
  // The caller must hold the loop lock. pa_threaded_mainloop_wait releases it while sleeping and
  // takes it back, so the state is read afresh after each signal.
  while (pa.pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
    pa.pa_threaded_mainloop_wait(loop);
  // A state other than DONE after the wait, such as CANCELLED, counts as failure. The reference is
  // dropped either way.
  const bool done = pa.pa_operation_get_state(operation) == PA_OPERATION_DONE;
  pa.pa_operation_unref(operation);
  return done;
}

bool ConnectToServer(const PulseLibrary& pa, pa_threaded_mainloop** loop, pa_context** context) {
  *loop = pa.pa_threaded_mainloop_new();
  if (*loop == nullptr) return false;
  *context = pa.pa_context_new(pa.pa_threaded_mainloop_get_api(*loop), "Ombrix");
  // On this failure the new loop stays in *loop for the caller to free.
  if (*context == nullptr) return false;
  // The waiting thread is woken only for the states that end its wait.
  pa.pa_context_set_state_callback(
      *context,
      [](pa_context* c, void* waiting) {
        // Runs on the loop thread. A captureless lambda cannot see `pa`, so the table is fetched
        // through Pulse().
        const pa_context_state_t state = Pulse()->pa_context_get_state(c);
        if (state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state))
          Pulse()->pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(waiting), 0);
      },
      *loop);
  // Without autospawn a machine without a server answers at once.
  if (pa.pa_context_connect(*context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
  // Callbacks run on the loop thread with its lock held. Taking the lock before the first state
  // read means no READY or failure can slip in between the check and the wait.
  if (pa.pa_threaded_mainloop_start(*loop) < 0) return false;
  pa.pa_threaded_mainloop_lock(*loop);
  pa_context_state_t state;
  while ((state = pa.pa_context_get_state(*context)) != PA_CONTEXT_READY &&
         PA_CONTEXT_IS_GOOD(state)) {
    pa.pa_threaded_mainloop_wait(*loop);
  }
  pa.pa_threaded_mainloop_unlock(*loop);
  // Failed or terminated states also end the wait. Only READY counts as success, and the loop is
  // left running for the caller to stop.
  return state == PA_CONTEXT_READY;
}

bool WaitForStreamReady(const PulseLibrary& pa, pa_threaded_mainloop* loop, pa_stream* stream) {
  pa.pa_stream_set_state_callback(
      stream,
      [](pa_stream* s, void* waiting) {
        const pa_stream_state_t state = Pulse()->pa_stream_get_state(s);
        if (state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state))
          Pulse()->pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(waiting), 0);
      },
      loop);
  pa_stream_state_t state;
  // Same pattern as the context wait: signalled on READY or failure, and re-checked after each
  // wake.
  while ((state = pa.pa_stream_get_state(stream)) != PA_STREAM_READY && PA_STREAM_IS_GOOD(state))
    pa.pa_threaded_mainloop_wait(loop);
  return state == PA_STREAM_READY;
}

bool StartSdlAudio(const SdlLibrary& sdl) {
  // These hints must be set before SDL_InitSubSystem to take effect.
  sdl.SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Default priority, so an SDL_AUDIO_DEVICE_APP_NAME in the environment still overrides this
  // name.
  sdl.SDL_SetHintWithPriority(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Ombrix", SDL_HINT_DEFAULT);
  return sdl.SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
}

bool SdlDriverChosen() {
  const char* driver = std::getenv("SDL_AUDIODRIVER");
  // An unset or empty variable, or one naming PulseAudio by either of its SDL names, leaves the
  // choice to the program. Example: SDL_AUDIODRIVER=alsa gives true, and SDL_AUDIODRIVER=pulse
  // gives false.
  return driver != nullptr && *driver != '\0' && std::strcmp(driver, "pulseaudio") != 0 &&
         std::strcmp(driver, "pulse") != 0;
}

}  // namespace ombrix
