/*
 * Computes an MD5 digest step by step, for checking a faster version against. The input is copied
 * and padded, and its bit length is appended. Each 64-byte block is then read as sixteen
 * little-endian words and run through 64 steps that update four running words. The digest is those
 * four words written out low byte first.
 */
#include "reference_md5.h"

#include <cmath>
#include <string>

namespace ombrix::fuzz {

namespace {

// Callers pass only shifts from 7 to 23, so neither shift here reaches 32.
std::uint32_t Rotate(std::uint32_t x, int n) { return x << n | x >> (32 - n); }

}  // namespace

std::array<std::uint8_t, 16> ReferenceMd5(std::string_view bytes) {
  // T[i] = floor(2^32 * |sin(i + 1)|), as the RFC defines the table.
  std::uint32_t t[64];
  for (int i = 0; i < 64; ++i)
    t[i] = static_cast<std::uint32_t>(std::floor(4294967296.0 * std::fabs(std::sin(i + 1.0))));
  static constexpr int kShift[4][4] = {
      {7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

  std::string message(bytes);
  // Taken before padding, so the length appended is the input's own: 3 bytes give 24.
  const std::uint64_t bits = static_cast<std::uint64_t>(bytes.size()) * 8;
  // The 0x80 byte always goes in, so a 56-byte input pads to 120 bytes and ends at 128, not 64.
  message += '\x80';
  while (message.size() % 64 != 56) message += '\0';
  for (int i = 0; i < 8; ++i) message += static_cast<char>(bits >> (8 * i));

  std::uint32_t a0 = 0x67452301, b0 = 0xefcdab89, c0 = 0x98badcfe, d0 = 0x10325476;
  for (std::size_t block = 0; block < message.size(); block += 64) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) {
      x[i] = 0;
      // k runs down from 3, so bytes 01 02 03 04 read as the word 0x04030201.
      for (int k = 3; k >= 0; --k)
        x[i] = x[i] << 8 | static_cast<std::uint8_t>(message[block + 4 * i + k]);
    }
    std::uint32_t a = a0, b = b0, c = c0, d = d0;
    for (int i = 0; i < 64; ++i) {
      const int round = i / 16;
      std::uint32_t f;
      int k;
      switch (round) {
        case 0:
          f = (b & c) | (~b & d);
          k = i;
          break;
        case 1:
          f = (b & d) | (c & ~d);
          k = (5 * i + 1) % 16;
          break;
        case 2:
          f = b ^ c ^ d;
          k = (3 * i + 5) % 16;
          break;
        default:
          f = c ^ (b | ~d);
          k = (7 * i) % 16;
          break;
      }
      const std::uint32_t next = b + Rotate(a + f + x[k] + t[i], kShift[round][i % 4]);
      a = d;
      d = c;
      c = b;
      b = next;
    }
    a0 += a;
    b0 += b;
    c0 += c;
    d0 += d;
  }
  std::array<std::uint8_t, 16> digest{};
  const std::uint32_t words[4] = {a0, b0, c0, d0};
  for (int w = 0; w < 4; ++w)
    for (int k = 0; k < 4; ++k) digest[4 * w + k] = static_cast<std::uint8_t>(words[w] >> (8 * k));
  return digest;
}

}  // namespace ombrix::fuzz
