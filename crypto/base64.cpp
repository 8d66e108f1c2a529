// Base64: group-by-group encoding and lenient decoding.
#include "blowpipe/base64.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "blowpipe/exception.h"

namespace blowpipe {
namespace {

// RFC 4648, table 1: the character for each 6-bit value.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPadding = '=';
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

inline std::uint8_t SextetValue(char c) noexcept {
  return kSextetValues[static_cast<unsigned char>(c)];
}

inline void EncodeGroup(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, char* out) noexcept {
  out[0] = kAlphabet[b0 >> 2];
  out[1] = kAlphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
  out[2] = kAlphabet[((b1 & 0x0F) << 2) | (b2 >> 6)];
  out[3] = kAlphabet[b2 & 0x3F];
}

// Writes the first `count` (1 to 3) bytes that the four characters at `in` stand for.
inline void DecodeGroup(const char* in, int count, char* out) noexcept {
  const std::uint8_t s0 = SextetValue(in[0]);
  const std::uint8_t s1 = SextetValue(in[1]);
  const std::uint8_t s2 = SextetValue(in[2]);
  const std::uint8_t s3 = SextetValue(in[3]);
  out[0] = static_cast<char>(static_cast<std::uint8_t>(s0 << 2 | s1 >> 4));
  if (count > 1) out[1] = static_cast<char>(static_cast<std::uint8_t>(s1 << 4 | s2 >> 2));
  if (count > 2) out[2] = static_cast<char>(static_cast<std::uint8_t>(s2 << 6 | s3));
}

}  // namespace

std::string Base64Encode(const std::string& data) {
  const std::size_t size = data.size();
  // ceil(size / 3) without forming size + 2, and in size_t: the text outgrows 32 bits long
  // before the data does.
  const std::size_t groups = size / 3 + (size % 3 != 0 ? 1 : 0);
  std::string text(4 * groups, kPadding);

  const auto* in = reinterpret_cast<const std::uint8_t*>(data.data());
  char* out = text.data();
  const std::size_t whole = size / 3;
  for (std::size_t g = 0; g < whole; ++g, in += 3, out += 4) EncodeGroup(in[0], in[1], in[2], out);

  // A short last group: the missing bytes count as zero, and the characters that stand only
  // for them stay padding.
  const std::size_t tail = size % 3;
  if (tail > 0) {
    char last[4];
    EncodeGroup(in[0], tail == 2 ? in[1] : 0, 0, last);
    std::memcpy(out, last, tail + 1);
  }
  return text;
}

std::string Base64Decode(const std::string& text) {
  const std::size_t size = text.size();
  if (size % 4 != 0) throw Exception("Base64: Incorrect string format");
  if (size == 0) return std::string();

  const std::size_t groups = size / 4;
  const char* last = text.data() + 4 * (groups - 1);
  const int last_count = last[2] == kPadding ? 1 : last[3] == kPadding ? 2 : 3;
  std::string data(3 * (groups - 1) + static_cast<std::size_t>(last_count), '\0');

  // Only the last group can carry padding: an '=' anywhere before it is an outside byte.
  const char* in = text.data();
  char* out = data.data();
  for (std::size_t g = 0; g + 1 < groups; ++g, in += 4, out += 3) DecodeGroup(in, 3, out);
  DecodeGroup(last, last_count, out);
  return data;
}

}  // namespace blowpipe
