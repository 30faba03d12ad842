// The audio engine loaded from its built file, as the program loads it:
// dlopen by path, functions by export name.
#pragma once

#include <dlfcn.h>

#include <chrono>
#include <string>
#include <thread>

#include "engines/audio/bass_api.h"

namespace ombrix::testing {

// Function pointers typed from the engine's declarations; each stays null until Load binds it.
struct BassEngine {
  decltype(&BASS_Init) Init = nullptr;
  decltype(&BASS_StreamCreateFile) StreamCreateFile = nullptr;
  decltype(&BASS_StreamCreateURL) StreamCreateURL = nullptr;
  decltype(&BASS_ChannelPlay) ChannelPlay = nullptr;
  decltype(&BASS_ChannelPause) ChannelPause = nullptr;
  decltype(&BASS_ChannelStop) ChannelStop = nullptr;
  decltype(&BASS_ChannelGetPosition) ChannelGetPosition = nullptr;
  decltype(&BASS_ChannelSetPosition) ChannelSetPosition = nullptr;
  decltype(&BASS_ChannelIsActive) ChannelIsActive = nullptr;
  decltype(&BASS_StreamFree) StreamFree = nullptr;

  // Empty on success, else what is missing.
  std::string Load(const char* path = OMBRIX_BASS_DLL) {
    // RTLD_NOW resolves every symbol at open time, and RTLD_LOCAL keeps them out of the global
    // namespace.
    void* library = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    // dlerror's message makes the result non-empty, so callers treat it as failure.
    if (!library) return ::dlerror();
    std::string missing;
    // Casts the dlsym result to the slot's own pointer type; each missing name is appended with a
    // trailing space, for example "BASS_ChannelPause BASS_StreamFree ".
    auto bind = [&](auto& slot, const char* name) {
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(library, name));
      if (!slot) missing += std::string(name) + " ";
    };
    bind(Init, "BASS_Init");
    bind(StreamCreateFile, "BASS_StreamCreateFile");
    bind(StreamCreateURL, "BASS_StreamCreateURL");
    bind(ChannelPlay, "BASS_ChannelPlay");
    bind(ChannelPause, "BASS_ChannelPause");
    bind(ChannelStop, "BASS_ChannelStop");
    bind(ChannelGetPosition, "BASS_ChannelGetPosition");
    bind(ChannelSetPosition, "BASS_ChannelSetPosition");
    bind(ChannelIsActive, "BASS_ChannelIsActive");
    bind(StreamFree, "BASS_StreamFree");
    return missing;
  }

  // The first argument 0 makes the second a file path; `offset` and `length` pass through
  // unchanged.
  BassStreamId File(const std::string& path, std::uint64_t offset = 0,
                    std::uint64_t length = 0) const {
    return StreamCreateFile(0, path.c_str(), offset, length, 0);
  }
  // The first argument 1 makes the engine read from the string's bytes, with the whole string's
  // size as the length.
  BassStreamId Memory(const std::string& bytes, std::uint64_t offset = 0) const {
    return StreamCreateFile(1, bytes.data(), offset, bytes.size(), 0);
  }

  // Polls like the program's callers do; false when `stream` is still
  // active after `limit`.
  bool WaitInactive(BassStreamId stream, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The status is checked before the deadline, so a stream that is already stopped returns true
    // even with a zero limit; otherwise it checks again every 10 ms.
    while (ChannelIsActive(stream) != OMBRIX_BASS_STOPPED) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
};

}  // namespace ombrix::testing
