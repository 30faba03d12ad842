// The speech engine loaded straight from its build output, for the engine's
// own tests and benchmark, with small helpers that run whole sessions.
#pragma once

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engines/speech/msc_api.h"

namespace ombrix::testkit {

// One function pointer per engine entry point, each typed by decltype from its declaration in
// msc_api.h and filled by Load, so calls through them are checked against those declarations.
struct MscEngine {
  decltype(&::MSPLogin) login;
  decltype(&::MSPLogout) logout;
  decltype(&::QTTSSessionBegin) ttsBegin;
  decltype(&::QTTSTextPut) ttsPut;
  decltype(&::QTTSAudioGet) ttsGet;
  decltype(&::QTTSSessionEnd) ttsEnd;
  decltype(&::QISRSessionBegin) asrBegin;
  decltype(&::QISRAudioWrite) asrWrite;
  decltype(&::QISRGetResult) asrGet;
  decltype(&::QISRSessionEnd) asrEnd;

  // Loaded once per process; aborts with a message when the file is missing.
  static const MscEngine& Get(const char* path) {
    // A function-local static: Load runs on the first call only, and every later call returns that
    // same engine even when given another path.
    static const MscEngine engine = Load(path);
    return engine;
  }

  // Whole synthesis of `text` with `params`; `pieces` counts the non-empty
  // pieces, `error` the first failure (0 when none).
  std::string Synthesize(const std::string& params, const std::string& text, int* error = nullptr,
                         int* pieces = nullptr) const {
    int code = 0;
    int count = 0;
    std::string audio;
    const char* session = ttsBegin(params.c_str(), &code);
    if (session != nullptr) {
      // Later put, get and end calls all take the session id from this copy.
      const std::string id = session;
      code = ttsPut(id.c_str(), text.data(), static_cast<unsigned>(text.size()), "");
      // Pulls pieces until the engine reports done or any call sets a nonzero code; on failure the
      // audio gathered so far is still returned, and the session is still ended below.
      for (int status = MSC_TTS_MORE; code == 0 && status != MSC_TTS_DONE;) {
        unsigned length = 0;
        const void* piece = ttsGet(id.c_str(), &length, &status, &code);
        // Null or empty pieces are skipped and not counted: gets returning 0, 1200 and 800 bytes
        // give a count of 2.
        if (piece != nullptr && length > 0) {
          audio.append(static_cast<const char*>(piece), length);
          ++count;
        }
      }
      ttsEnd(id.c_str(), "");
    }
    // When begin fails, this is begin's own code and the audio is empty.
    if (error != nullptr) *error = code;
    if (pieces != nullptr) *pieces = count;
    return audio;
  }

 private:
  template <class Fn>
  static Fn Bind(void* library, const char* name) {
    // A missing symbol aborts instead of returning null, so a returned engine has every pointer
    // set.
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) {
      std::fprintf(stderr, "msc.dll lacks %s\n", name);
      std::abort();
    }
    return reinterpret_cast<Fn>(symbol);
  }

  static MscEngine Load(const char* path) {
    // RTLD_NOW makes an incomplete library fail here, with dlerror's message, instead of at a
    // later call.
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
      std::abort();
    }
    MscEngine e{};
    e.login = Bind<decltype(e.login)>(library, "MSPLogin");
    e.logout = Bind<decltype(e.logout)>(library, "MSPLogout");
    e.ttsBegin = Bind<decltype(e.ttsBegin)>(library, "QTTSSessionBegin");
    e.ttsPut = Bind<decltype(e.ttsPut)>(library, "QTTSTextPut");
    e.ttsGet = Bind<decltype(e.ttsGet)>(library, "QTTSAudioGet");
    e.ttsEnd = Bind<decltype(e.ttsEnd)>(library, "QTTSSessionEnd");
    e.asrBegin = Bind<decltype(e.asrBegin)>(library, "QISRSessionBegin");
    e.asrWrite = Bind<decltype(e.asrWrite)>(library, "QISRAudioWrite");
    e.asrGet = Bind<decltype(e.asrGet)>(library, "QISRGetResult");
    e.asrEnd = Bind<decltype(e.asrEnd)>(library, "QISRSessionEnd");
    return e;
  }
};

}  // namespace ombrix::testkit
