// Control functions of the stand-in speech engine (fake_msc.cpp). The test
// finds them with dlsym in the library the service loaded.
#pragma once

#define FAKE_API __attribute__((visibility("default")))

extern "C" {
// Forgets every call and script, restarts the clock of the "@ms" stamps.
FAKE_API void FakeMsc_Reset(void);
// One line per call: "Name key=value ...", writes and fetches end in "@ms".
FAKE_API const char* FakeMsc_Log(void);
FAKE_API void FakeMsc_SetLoginResult(int result);
// What both session begins answer (id null: no identifier at all).
FAKE_API void FakeMsc_SetSession(const char* id, int error);
FAKE_API void FakeMsc_SetTextPutResult(int result);
FAKE_API void FakeMsc_SetEndResult(int result);
// Answers of QTTSAudioGet in order; once used up: no audio, status 2.
FAKE_API void FakeMsc_ScriptAudio(const char* bytes, unsigned length, int status, int error);
// Results of QISRAudioWrite in order; once used up: 0.
FAKE_API void FakeMsc_ScriptWrite(int result);
// Answers of QISRGetResult in order (text null: no text); once used up: "" forever.
FAKE_API void FakeMsc_ScriptResult(const char* text, int error);
}
