// Text rules and encodings shared by every part of Ombrix.
//
// A "text" is a std::string holding GBK (code page 936) bytes without a zero
// byte. A "byte sequence" is a std::string that may hold zeros (HTTP bodies,
// UTF-16 data, audio). Positions are 1-based byte offsets; -1 means not found.
// A blank is the space (0x20) or the full-width space (GBK A1 A1).
// Every function here is pure and may be called from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ombrix {

// Position of the first occurrence of `part` starting at or after byte `from`
// (below 1 counts as 1), stepping whole characters. Empty part: 1 in a
// non-empty text. Case folding, when asked, covers ASCII letters only.
int FindText(std::string_view text, std::string_view part, int from = 1,
             bool caseInsensitive = false);

// Pieces between delimiters; no empty last piece for a trailing delimiter.
// An empty delimiter gives the whole text as one piece.
std::vector<std::string> SplitText(std::string_view text, std::string_view delimiter);

std::string TrimBlanks(std::string_view text);
std::string RemoveBlanks(std::string_view text);

// Byte-counted parts; a count of 0 or less gives "", beyond the end is cut.
std::string LeftText(std::string_view text, int count);
std::string RightText(std::string_view text, int count);
// `start` is 1-based; bytes from `start` on, at most `count` of them.
std::string MiddleText(std::string_view text, int start, int count);

std::string UrlEncode(std::string_view text, bool keepUnreserved = false, bool utf8First = false);

// Conversions; anything invalid or unmappable comes out as "?".
std::string GbkToUtf8(std::string_view gbk);
std::string Utf8ToGbk(std::string_view utf8);
// Converts exactly `bytes`, composing base + combining mark where GBK has a
// precomposed character; the result ends at the first zero character.
std::string Utf8BytesToGbk(std::string_view bytes);
// UTF-16LE bytes followed by a two-byte zero terminator unless dropped;
// the empty text gives an empty sequence.
std::string GbkToUtf16Bytes(std::string_view gbk, bool dropTerminator = false);

// Writing Chinese literals in UTF-8 sources: Gbk("缓存") is the GBK text.
inline std::string Gbk(std::string_view utf8) { return Utf8ToGbk(utf8); }

// 32 hex characters (16 with short16, characters 9..24), or "" on failure.
std::string Md5Hex(std::string_view text, bool utf8First = false, bool upperCase = false,
                   bool short16 = false);

// Every "#引号" replaced by a double quote (case-sensitive, all of them): how
// callers write markers and patterns that contain quotes.
std::string ReplaceQuoteMarkers(std::string_view text);

// Text between the first start marker at or after `from` and the first end
// marker after it; "#引号" in either marker stands for a double quote.
std::string TextBetween(std::string_view text, std::string_view startMarker,
                        std::string_view endMarker, int from = 1, bool caseInsensitive = false);

// Collects every text between `startMarker` and the first `endMarker` after
// it into `list`, each blank-trimmed and dressed with prefix/suffix (and the
// markers when asked); the next search starts at the end marker just used.
// Stops at the first empty entry or one longer than `maxLength` (when above
// 0). Markers are used as given. Returns the number of entries.
int TextBetweenAll(std::string_view text, std::string_view startMarker, std::string_view endMarker,
                   std::vector<std::string>& list, bool caseSensitive = false, int maxLength = 0,
                   std::string_view prefix = {}, std::string_view suffix = {},
                   bool keepStartMarker = false, bool keepEndMarker = false, int from = 1);

}  // namespace ombrix
