// The sound libraries, bound at first use rather than linked: a program that
// never plays or records maps none of them (libpulse and SDL2 bring some
// forty libraries between them), and a machine without one still runs.
//
// Each accessor binds its library once per process (base/shared_library.h)
// and returns null when the library or any of the functions below is
// missing. Calls go through the returned table: `pulse->pa_stream_new(...)`.
#pragma once

#include <SDL.h>
#include <pulse/pulseaudio.h>

#include "base/shared_library.h"

namespace ombrix {

// Lists of names rather than calls: kept as written.
// clang-format off
#define OMBRIX_PULSE_FUNCTIONS(X)                                                           \
  X(pa_threaded_mainloop_new) X(pa_threaded_mainloop_free) X(pa_threaded_mainloop_start)    \
  X(pa_threaded_mainloop_stop) X(pa_threaded_mainloop_lock) X(pa_threaded_mainloop_unlock)  \
  X(pa_threaded_mainloop_wait) X(pa_threaded_mainloop_signal)                               \
  X(pa_threaded_mainloop_get_api) X(pa_context_new) X(pa_context_connect)                   \
  X(pa_context_disconnect) X(pa_context_unref) X(pa_context_get_state)                      \
  X(pa_context_set_state_callback) X(pa_context_get_server_info)                            \
  X(pa_context_get_source_info_list) X(pa_context_get_sink_info_list) X(pa_operation_get_state) \
  X(pa_operation_unref) X(pa_stream_new) X(pa_stream_connect_record)                        \
  X(pa_stream_connect_playback) X(pa_stream_disconnect) X(pa_stream_unref)                  \
  X(pa_stream_get_state) X(pa_stream_set_state_callback) X(pa_stream_set_read_callback)     \
  X(pa_stream_set_write_callback) X(pa_stream_peek) X(pa_stream_drop) X(pa_stream_write)    \
  X(pa_stream_begin_write) X(pa_stream_cancel_write)                                        \
  X(pa_stream_writable_size) X(pa_stream_cork) X(pa_stream_drain)        \
  X(pa_stream_update_timing_info) X(pa_operation_cancel) \
  X(pa_stream_get_time) X(pa_stream_get_timing_info) X(pa_stream_is_corked)                \
  X(pa_stream_is_suspended) X(pa_bytes_per_second) X(pa_frame_size)                        \
  X(pa_context_errno) X(pa_strerror)

#define OMBRIX_SDL_FUNCTIONS(X)                                                        \
  X(SDL_SetHint) X(SDL_SetHintWithPriority) X(SDL_InitSubSystem) X(SDL_QuitSubSystem) \
  X(SDL_GetNumAudioDevices) X(SDL_GetAudioDeviceName) X(SDL_GetDefaultAudioInfo)      \
  X(SDL_OpenAudioDevice) X(SDL_PauseAudioDevice) X(SDL_CloseAudioDevice) X(SDL_free)  \
  X(SDL_GetError) X(SDL_TLSCleanup)
// clang-format on

struct PulseLibrary {
  OMBRIX_PULSE_FUNCTIONS(OMBRIX_FUNCTION_SLOT)
};

struct SdlLibrary {
  OMBRIX_SDL_FUNCTIONS(OMBRIX_FUNCTION_SLOT)
};

const PulseLibrary* Pulse();
const SdlLibrary* Sdl();

// Runs a PulseAudio operation to its end on a threaded loop whose lock the
// caller holds (its callback must signal the loop). False when it failed,
// the server went, or there was no operation.
bool FinishOperation(const PulseLibrary& pa, pa_threaded_mainloop* loop, pa_operation* operation);

// Makes a threaded loop and a context named "Ombrix" on it, connects to the
// server without spawning one, starts the loop and waits until the context
// is ready. False when no server answers; whatever was made is left in
// `*loop` and `*context` for the caller to stop and free.
bool ConnectToServer(const PulseLibrary& pa, pa_threaded_mainloop** loop, pa_context** context);

// Waits, with the loop's lock held, until a stream just connected is ready;
// false when it failed. The stream's state callback is set here.
bool WaitForStreamReady(const PulseLibrary& pa, pa_threaded_mainloop* loop, pa_stream* stream);

// SDL's audio part, set up as every user here needs it: SDL leaves the
// program's SIGINT and SIGTERM alone and names the program to the sound
// server. False when it does not start.
bool StartSdlAudio(const SdlLibrary& sdl);

// True when the user chose an SDL audio driver (SDL_AUDIODRIVER names one
// that is not PulseAudio's): SDL then plays and records, as asked, even
// where a PulseAudio server answers.
bool SdlDriverChosen();

}  // namespace ombrix
