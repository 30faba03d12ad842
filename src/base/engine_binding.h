// The two engine libraries ("bass.dll", "msc.dll"): their embedded images,
// deployment into the private deployment folder, and binding by export name.
#pragma once

#include <string>
#include <string_view>

namespace ombrix {

// The engine images built by this project and embedded in the program.
std::string_view BassImage();
std::string_view MscImage();
// Their SHA-256 in hex, worked out when the program was built ("" for an
// engine not built), so that naming the engine folder reads no image.
std::string_view BassImageDigest();
std::string_view MscImageDigest();

// Writes `image` as fileName into this build's engine folder (see
// engine_folder.h) when no file of that name is there yet: the folder belongs
// to these very images, so a file already there is used as it is. A failed
// write is not reported: the first call into the library then fails.
void DeployLibrary(const std::string& fileName, std::string_view image);

// Address of `function` in `library` (loaded from this build's engine folder
// at the first call, remembered afterwards). A library or function that cannot
// be found is fatal: FatalEngineError() is called and does not return.
void* EngineSymbol(const char* library, const char* function);

// The same for a function the library may lack (an addition a stand-in
// library need not have): nullptr then. A library that cannot be loaded is
// still fatal.
void* OptionalEngineSymbol(const char* library, const char* function);

// Typed form for call sites:
//   static auto init = EngineFunction<decltype(&BASS_Init)>("bass.dll", "BASS_Init");
template <class Fn>
Fn EngineFunction(const char* library, const char* function) {
  return reinterpret_cast<Fn>(EngineSymbol(library, function));
}

// What happens when a library or function is missing (the message is UTF-8). The default prints the
// message and exits with status 3; the program installs one that shows an
// error box first. The handler must not return.
using FatalHandler = void (*)(const std::string& message);
void SetFatalEngineHandler(FatalHandler handler);
[[noreturn]] void FatalEngineError(const std::string& message);

}  // namespace ombrix
