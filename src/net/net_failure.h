// Why a request brought back no whole answer, told apart so that the user
// hears what went wrong instead of one "network failed" for everything.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ombrix {

enum class NetFailure {
  None,              // a whole answer arrived (whatever its status)
  BadAddress,        // not an http or https address with a usable host
  UnknownHost,       // the host name does not resolve
  NoConnection,      // nothing answered the connection (refused, unreachable)
  Certificate,       // the server's certificate is not trusted for its host
  SecureConnection,  // the encrypted connection could not be set up otherwise
  TimedOut,          // no answer in time (connecting, or a server that never said a word)
  Stalled,           // the server began to answer and stopped sending
  Cut,               // the connection broke off in the middle of the answer
  Cancelled,         // the request was cancelled (its window went)
  TooLarge,          // the answer is larger than its reader takes: not read
  Other,
};

// What the user is told (UTF-8), naming the host of `url` where it helps,
// and for TooLarge the limit of `limitBytes` when given.
std::string NetFailureText(NetFailure failure, std::string_view url, std::size_t limitBytes = 0);

// A size for the user: "640 KB", "4 MB".
std::string SizeText(std::size_t bytes);

}  // namespace ombrix
