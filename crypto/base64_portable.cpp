// Base64 portable kernel: group by group through tables.
#include <array>

#include "crypto/base64_kernels.h"

namespace blowpipe::base64 {
namespace {

// RFC 4648, table 1: the character for each 6-bit value.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// The value of every byte outside the alphabet; it is also the value of '/'.
constexpr std::uint8_t kOutsideValue = 63;

// The inverse of kAlphabet for all 256 byte values, derived from it at compile time.
constexpr std::array<std::uint8_t, 256> MakeSextetValues() {
  std::array<std::uint8_t, 256> values{};
  values.fill(kOutsideValue);
  for (std::uint8_t v = 0; v < 64; ++v) values[static_cast<unsigned char>(kAlphabet[v])] = v;
  return values;
}
constexpr std::array<std::uint8_t, 256> kSextetValues = MakeSextetValues();

}  // namespace

void EncodePortable(const std::uint8_t* in, std::size_t groups, char* out) {
  for (std::size_t g = 0; g < groups; ++g, in += 3, out += 4) {
    const std::uint8_t b0 = in[0], b1 = in[1], b2 = in[2];
    out[0] = kAlphabet[b0 >> 2];
    out[1] = kAlphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
    out[2] = kAlphabet[((b1 & 0x0F) << 2) | (b2 >> 6)];
    out[3] = kAlphabet[b2 & 0x3F];
  }
}

void DecodePortable(const char* in, std::size_t groups, std::uint8_t* out) {
  for (std::size_t g = 0; g < groups; ++g, in += 4, out += 3) {
    const std::uint8_t s0 = kSextetValues[static_cast<unsigned char>(in[0])];
    const std::uint8_t s1 = kSextetValues[static_cast<unsigned char>(in[1])];
    const std::uint8_t s2 = kSextetValues[static_cast<unsigned char>(in[2])];
    const std::uint8_t s3 = kSextetValues[static_cast<unsigned char>(in[3])];
    out[0] = static_cast<std::uint8_t>(s0 << 2 | s1 >> 4);
    out[1] = static_cast<std::uint8_t>(s1 << 4 | s2 >> 2);
    out[2] = static_cast<std::uint8_t>(s2 << 6 | s3);
  }
}

}  // namespace blowpipe::base64
