// MD5 as RFC 1321 writes it, one block at a time with nothing clever: the
// reference the text harness holds Md5Hex to.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace ombrix::fuzz {

std::array<std::uint8_t, 16> ReferenceMd5(std::string_view bytes);

}  // namespace ombrix::fuzz
