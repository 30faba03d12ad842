// The window-free rules of the speech-to-text window: reading the piece size,
// the size and time estimates, the checks on an uploaded file, and the
// recognition parameters chosen from the window's lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sound/speech_service.h"

namespace ombrix {

// The piece size the window falls back to when its field holds no usable number.
inline constexpr int kAsrDefaultPieceKb = 5;
inline constexpr int kAsrDefaultPieceBytes = kAsrDefaultPieceKb * 1024;  // 5120

// The rate of every audio the window sends, recorded or converted from a
// file, and the index of 组合框1 (and of the session's sample rate) that
// names it.
inline constexpr int kAsrAudioRate = 16000;
inline constexpr int kAsrAudioRateIndex = 0;

// Bytes per second assumed by the estimates.
inline constexpr double kAsrRecordingRate = 6250;  // per KB of piece size
inline constexpr double kAsrFileRate = 31250;
// Uploaded files estimated above this many seconds are refused.
inline constexpr int kAsrMaxFileSeconds = 60;

// The decimal number at the start of `text` (blanks before it allowed, an
// optional sign); 0 when there is none. Very large numbers are held at
// 2000000 so that later arithmetic cannot overflow.
int LeadingNumber(const std::string& text);

// The whole KB of an audio of `size` bytes ("本次音频：" <n> "KB").
std::int64_t AudioKb(std::size_t size);

// The seconds shown after a recording: size / kb / 6250, truncated, plus 1.
// A piece size of 0 or less has no useful result, so the default piece size
// is used in its place.
std::int64_t RecordingSecondsEstimate(std::size_t size, int kb);

// The seconds shown for an uploaded file: size / 31250, truncated, plus 1.
std::int64_t FileSecondsEstimate(std::size_t size);

// The piece size handed to the upload for `kb` from the window's field: 5120
// bytes when kb is 0 or less, else kb KB, but never more than one byte over
// the audio. A larger piece would send the same single last piece and only
// make the upload sleep longer after it (the pause follows the piece size,
// not the bytes sent).
int PieceBytes(int kb, std::size_t audioSize);

enum class UploadCheck {
  Accepted,
  NotWav,   // not a RIFF/WAVE file
  TooLong,  // estimated above 60 seconds
};
// Whether a file of `size` bytes starting with `head` (its first 12 bytes or
// more) may be uploaded.
UploadCheck CheckUploadFile(const std::string& head, std::size_t size);
// The size rule alone: 1875000 bytes and more are refused.
bool FileTooLong(std::size_t size);

// What the window's lists choose: the list indexes are passed unchanged,
// with the result asked for in GBK.
RecognitionParams AsrParams(int languageIndex, int accentIndex, int sampleRateIndex,
                            int punctuationIndex, const std::string& aue);
// The second try after a refused session: defaults, result in GBK, ",ptt=0".
RecognitionParams AsrRetryParams();

// The model behind each choice of language (组合框2) and accent (组合框3):
// the setting that names its folder, as the speech engine reads it (the
// accent chooses the model for 简体中文 only), and the language's name as
// the lists show it (UTF-8).
inline constexpr int kAsrEnglishIndex = 2;
std::string AsrModelSetting(int languageIndex, int accentIndex);
std::string AsrLanguageName(int languageIndex, int accentIndex);
// The folder the engine takes the model from: the setting, or for English
// the model Debian installs when the setting is empty.
std::string AsrModelFolder(int languageIndex, int accentIndex);
// Whether that folder exists: good enough to choose where the window starts;
// the engine is the judge when a session begins.
bool AsrModelPresent(int languageIndex, int accentIndex);
// The language the window starts on: 简体中文, or 英语 when there is no model
// for the first but one for the second, so that a first try can work.
int StartingLanguageIndex();

// Why no session could begin for that choice, in words for the user (UTF-8),
// when the engine's error code says more than "no session": a missing or
// unusable model, and what to do about it. "" otherwise.
std::string SessionFailureText(int error, int languageIndex, int accentIndex);

}  // namespace ombrix
