// What the text-to-speech window does with texts and names before any sound
// is made: cutting the text into sentences, the numbered sentence files,
// checking the save name, and the header of the saved speech file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ombrix {

// Longest text (GBK bytes) one run takes on. Its speech is kept whole in a
// single WAV file and each sentence in memory while it is synthesised; at
// about 100 KB of audio per 30 characters, this bound keeps a run to a few
// hundred megabytes and a couple of hours of speech.
inline constexpr std::size_t kMaxSpeechTextBytes = 50000;

// A sentence longer than this many GBK bytes (50 Chinese characters, 100
// Latin letters) is cut again at a comma: the first sentence of a text is
// then spoken within moments, and no sentence's audio grows large.
inline constexpr std::size_t kLongSentenceBytes = 100;

// The sentences of `text` (GBK), in order, which together hold the whole
// text. A sentence ends after each sentence-end mark of either language
// (。！？…． and ! ? and a "." before a blank, a line break or the end),
// taking along the marks and closing quotes or brackets right after it
// ("？！", "……", "。”"), and at each line break. A sentence longer than
// kLongSentenceBytes is cut after its last comma-like mark (，、；：,;:)
// within that length, else after its last blank, else at that length. A
// piece with nothing to speak (only marks and blanks) is no sentence of its
// own: it stays with the sentence before it (at the start, the one after).
// The last sentence gets "。" when it does not end with a mark already. A
// text with nothing to speak has no sentences. Characters are taken whole,
// so the bytes of two neighbouring characters never pass for a mark.
std::vector<std::string> CutSentences(const std::string& text);

// Whether `text` (GBK) holds anything but punctuation and blanks.
bool HasSomethingToSpeak(const std::string& text);

// "<folder>/<n>": sentence file n (UTF-8 folder, n from 1, no leading zeros).
std::string SentenceFilePath(const std::string& folderUtf8, int n);

// Why a save name cannot be used, or None. The name is used unchanged as a
// file name followed by ".wav", so it may not be empty, may not reach into
// another folder and has to fit the file system's name length.
enum class SaveNameProblem { None, Empty, Separator, TooLong };
SaveNameProblem CheckSaveName(const std::string& gbkName);

// The save name (UTF-8) with every character that has no GBK form (an
// emoji, a rare CJK character) replaced by "_": the name becomes GBK text
// and then a file name, where such a character would come out as "?".
std::string SafeSaveName(const std::string& utf8Name);

// What of the typed text (UTF-8) can be spoken in the text encoding chosen
// in the window (the names of 组合框2): the text as GBK without the
// characters that have no GBK form or that the encoding lacks (BIG5 has no
// simplified characters); those go to `leftOut` (UTF-8, each once, in order).
std::string SpeakableText(const std::string& utf8Text, const std::string& encoding,
                          std::string* leftOut);

// The bytes of a sentence (GBK) in the encoding the engine is told it is
// in: UTF-8, UTF-16LE ("UNICODE"), BIG5 or GB18030; GB2312 and GBK stay as
// they are (the engine reads GB2312 as GBK). Characters the encoding lacks
// are left out.
std::string EncodeForSpeech(const std::string& gbkText, const std::string& encoding);

// "<folder>/<name>.wav" (UTF-8), for a name that passed CheckSaveName.
std::string SpeechFilePath(const std::string& folderUtf8, const std::string& gbkName);

// The 44-byte header of the speech service's WAV files (16-bit mono PCM at
// 16000 Hz) for `dataBytes` bytes of samples: what AddWavHeader puts in front
// of samples of that length, for files written piece by piece.
std::string WavHeaderFor(std::uint32_t dataBytes);

// The greatest number of sample bytes one WAV file can declare.
inline constexpr std::uint64_t kMaxWavDataBytes = 0xFFFFFFFFull - 36;

}  // namespace ombrix
