// Reading URLs and header lines: below both HTTP clients and the transfer
// code they share.
#pragma once

#include <string>
#include <string_view>

namespace ombrix {

// The text before the first ":" of `line`, blank-trimmed; "" without a ":".
std::string HeaderName(std::string_view line);

// The text after the first ":" of `line`, blank-trimmed; "" without a ":".
std::string HeaderValue(std::string_view line);

// Host of `url` in lower case, without the port unless `keepPort`.
std::string UrlHost(std::string_view url, bool keepPort = false);
// The port written in `url`, else 443 for https and 80 otherwise; 0 when not a number.
int UrlPort(std::string_view url);
// Everything from the first "/" after the host, query included; "/" when none.
std::string UrlPath(std::string_view url);

}  // namespace ombrix
