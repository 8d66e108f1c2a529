// Base64 AVX2 kernel: 24 bytes or 32 characters per step.
//
// Encoding: a byte shuffle gives each group of three bytes b0 b1 b2 a 32-bit lane b1 b0 b2 b1;
// a multiply-high and a multiply-low move its four 6-bit values into the lane's four bytes; a
// value's character is the value plus an offset that depends on its range only, looked up by a
// byte shuffle from a small index (0 for 26-51, 1-12 for 52-63, 13 for 0-25).
// Decoding: a character is in the alphabet exactly when its class by low nibble is one that its
// high nibble allows (two 16-entry shuffles and an and); it is then its value minus an offset
// that depends on its high nibble alone (a third shuffle), and 63 otherwise. Two multiply-adds
// join four values into 24 bits, a shuffle and a cross-lane permute pack them.
//
// Compiled for AVX2; see crypto/kernels.h for what it must not use.
#include <cstddef>
#include <cstdint>

#include "crypto/base64_kernels.h"
#include "crypto/intrinsics.h"

namespace blowpipe::base64 {
namespace {

constexpr std::size_t kEncodeGroups = 8;  // 24 bytes in, 32 characters out
constexpr std::size_t kDecodeGroups = 8;  // 32 characters in, 24 bytes out

// Offsets from the value to its character, by the index described above.
__m256i CharacterOffsets() {
  const __m128i offsets =
      _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                    '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  return _mm256_broadcastsi128_si256(offsets);
}

}  // namespace

void EncodeAvx2(const std::uint8_t* in, std::size_t groups, char* out) {
  const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                          1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m256i offsets = CharacterOffsets();
  std::size_t g = 0;
  // Each half reads 16 bytes for its 12: the last step stops 4 bytes short of the end.
  for (; groups - g >= kEncodeGroups + 2; g += kEncodeGroups) {
    const std::uint8_t* bytes = in + 3 * g;
    const __m256i halves = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 12)), 1);
    const __m256i lanes = _mm256_shuffle_epi8(halves, spread);
    // Values 0 and 2 of a lane shifted down by 10 and 6 (multiply-high), values 1 and 3 up by 4
    // and 8 (multiply-low), each into a byte of its own.
    const __m256i first = _mm256_mulhi_epu16(_mm256_and_si256(lanes, _mm256_set1_epi32(0x0FC0FC00)),
                                             _mm256_set1_epi32(0x04000040));
    const __m256i second = _mm256_mullo_epi16(
        _mm256_and_si256(lanes, _mm256_set1_epi32(0x003F03F0)), _mm256_set1_epi32(0x01000010));
    const __m256i values = _mm256_or_si256(first, second);
    __m256i index = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
    const __m256i below26 = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), values);
    index = _mm256_or_si256(index, _mm256_and_si256(below26, _mm256_set1_epi8(13)));
    const __m256i text = _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, index));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * g), text);
  }
  EncodePortable(in + 3 * g, groups - g, out + 4 * g);
}

void DecodeAvx2(const char* in, std::size_t groups, std::uint8_t* out) {
  // Low-nibble classes: 0, 1-9, 10, 11, 12-15.
  const __m256i class_of_low =
      _mm256_broadcastsi128_si256(_mm_setr_epi8(0x01, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02,
                                                0x02, 0x02, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10));
  // The classes each high nibble refuses: 0x2_ allows 11 only ('+'), 0x3_ 0-9, 0x4_ and 0x6_
  // 1-15, 0x5_ and 0x7_ 0-10; every other high nibble refuses all.
  const __m256i refused_by_high =
      _mm256_broadcastsi128_si256(_mm_setr_epi8(0x1F, 0x1F, 0x17, 0x1C, 0x01, 0x18, 0x01, 0x18,
                                                0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F));
  // Character to value, by high nibble: '+' + 19 = 62, '0' + 4 = 52, 'A' - 65, 'a' - 71.
  const __m256i offset_of_high = _mm256_broadcastsi128_si256(
      _mm_setr_epi8(0, 0, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0));
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i outside = _mm256_set1_epi8(63);
  const __m256i join_pairs = _mm256_set1_epi32(0x01400140);
  const __m256i join_quads = _mm256_set1_epi32(0x00011000);
  const __m256i pack = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                                        2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i join_halves = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  std::size_t g = 0;
  // A step writes 32 bytes for its 24: the last one stops 8 bytes short of the end.
  for (; groups - g >= kDecodeGroups + 3; g += kDecodeGroups) {
    const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * g));
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(text, 4), nibble);
    const __m256i low = _mm256_and_si256(text, nibble);
    const __m256i refused = _mm256_and_si256(_mm256_shuffle_epi8(class_of_low, low),
                                             _mm256_shuffle_epi8(refused_by_high, high));
    const __m256i in_alphabet = _mm256_cmpeq_epi8(refused, _mm256_setzero_si256());
    const __m256i value = _mm256_add_epi8(text, _mm256_shuffle_epi8(offset_of_high, high));
    const __m256i sextets = _mm256_blendv_epi8(outside, value, in_alphabet);
    const __m256i pairs = _mm256_maddubs_epi16(sextets, join_pairs);
    const __m256i quads = _mm256_madd_epi16(pairs, join_quads);
    const __m256i bytes =
        _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(quads, pack), join_halves);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 3 * g), bytes);
  }
  DecodePortable(in + 4 * g, groups - g, out + 3 * g);
}

}  // namespace blowpipe::base64
