// Pieces shared by the synthesis and recognition sides of the speech engine:
// the session parameter text, numbers in it, and strict text conversion.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ombrix::msc {

using ParamMap = std::map<std::string, std::string>;

// "k1=v1,k2=v2": keys and values trimmed of spaces, empty pairs skipped, the
// last value of a repeated key wins. nullopt when a pair has no "=" or an
// empty key.
std::optional<ParamMap> ParseParams(std::string_view text);

// The value of `key`, "" when absent.
std::string Value(const ParamMap& params, const std::string& key);

std::string Lower(std::string_view text);

// A whole decimal integer (optional sign), nothing else.
std::optional<long> ParseInteger(std::string_view text);

// Converts between iconv encodings; nullopt when the input holds a sequence
// that is invalid in `from` or has no form in `to`.
std::optional<std::string> Convert(std::string_view input, const char* from, const char* to);

// iconv name for a text encoding name given by a caller ("GB2312", "utf8",
// "UNICODE", ...), case-insensitive; nullptr for one the engine does not know.
const char* IconvName(std::string_view encoding);

}  // namespace ombrix::msc
