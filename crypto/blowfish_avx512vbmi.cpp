// Blowfish AVX-512 VBMI kernel: CFB-8 and CBC decryption of 64 blocks at once, byte-sliced.
//
// Lane j of a 64-byte vector holds one byte of block j, so a word of 64 blocks is four vectors,
// one per byte. Each S-box is cut the same way into four byte planes of 256 bytes, and a look-up
// of one plane for 64 lanes is two permutes over 128 bytes each (VPERMT2B), with the index's top
// bit choosing between them. The round function's additions then ripple their carries from byte
// to byte. For CFB-8 the 64 registers need no rearranging: the byte at position p of lane j's
// register is ciphertext byte j - 8 + p, so each of the eight vectors is one load.
//
// Compiled for AVX-512 F, BW and VBMI; see crypto/kernels.h for what it must not use.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <blowpipe/core.h>

#include "crypto/blowfish_kernels.h"
#include "crypto/intrinsics.h"

namespace blowpipe::blowfish {
namespace {

constexpr int kBlockBytes = 8;
constexpr int kLanes = 64;
constexpr std::uint8_t kFiller = 0xFF;
constexpr std::size_t kMinimumCfb8Bytes = kAvx512VbmiFewestCfb8Bytes;
// Also the fewest blocks for which a padded last group beats the portable kernel.
constexpr std::size_t kMinimumCbcBlocks = kAvx512VbmiFewestCbcBlocks;

// The schedule cut into byte planes.
struct alignas(64) SlicedSchedule {
  // Byte p (0 the least significant) of entry 64 q + i of S-box k is sbox[k][p][q], lane i.
  __m512i sbox[4][4][4];
  // Byte p of subkey i, repeated in the four bytes of a 32-bit word, for broadcasting.
  std::uint32_t subkeys[18][4];
};

// A 32-bit word of 64 lanes: byte[p] holds byte p of each lane's word, byte[3] the most
// significant.
struct Word {
  __m512i byte[4];
};

void Slice(const Schedule& schedule, SlicedSchedule& sliced) {
  // Within 16 entries, gather byte p of each into the p-th 16 bytes.
  alignas(64) std::uint8_t by_byte[kLanes];
  for (int p = 0; p < 4; ++p) {
    for (int i = 0; i < 16; ++i) by_byte[16 * p + i] = static_cast<std::uint8_t>(4 * i + p);
  }
  const __m512i gather = _mm512_load_si512(by_byte);
  for (int k = 0; k < 4; ++k) {
    for (int q = 0; q < 4; ++q) {
      const std::uint32_t* entries = schedule.sbox[k] + 64 * q;
      __m512i a = _mm512_permutexvar_epi8(gather, _mm512_loadu_si512(entries));
      __m512i b = _mm512_permutexvar_epi8(gather, _mm512_loadu_si512(entries + 16));
      __m512i c = _mm512_permutexvar_epi8(gather, _mm512_loadu_si512(entries + 32));
      __m512i d = _mm512_permutexvar_epi8(gather, _mm512_loadu_si512(entries + 48));
      // A 4 x 4 transpose of 128-bit lanes: plane p takes lane p of a, b, c and d.
      const __m512i ab_low = _mm512_shuffle_i64x2(a, b, 0x44);
      const __m512i ab_high = _mm512_shuffle_i64x2(a, b, 0xEE);
      const __m512i cd_low = _mm512_shuffle_i64x2(c, d, 0x44);
      const __m512i cd_high = _mm512_shuffle_i64x2(c, d, 0xEE);
      sliced.sbox[k][0][q] = _mm512_shuffle_i64x2(ab_low, cd_low, 0x88);
      sliced.sbox[k][1][q] = _mm512_shuffle_i64x2(ab_low, cd_low, 0xDD);
      sliced.sbox[k][2][q] = _mm512_shuffle_i64x2(ab_high, cd_high, 0x88);
      sliced.sbox[k][3][q] = _mm512_shuffle_i64x2(ab_high, cd_high, 0xDD);
    }
  }
  for (int i = 0; i < 18; ++i) {
    for (int p = 0; p < 4; ++p) {
      sliced.subkeys[i][p] = ((schedule.parray[i] >> (8 * p)) & 0xFF) * 0x01010101u;
    }
  }
}

[[gnu::always_inline]] inline __m512i Subkey(const SlicedSchedule& sliced, int round, int p) {
  return _mm512_set1_epi32(static_cast<int>(sliced.subkeys[round][p]));
}

// Byte plane `quarters` of an S-box at the 64 indices in `index`; `high_half` holds their top
// bits.
[[gnu::always_inline]] inline __m512i LookUp(const __m512i (&quarters)[4], __m512i index,
                                             __mmask64 high_half) {
  const __m512i low = _mm512_permutex2var_epi8(quarters[0], index, quarters[1]);
  const __m512i high = _mm512_permutex2var_epi8(quarters[2], index, quarters[3]);
  return _mm512_mask_blend_epi8(high_half, low, high);
}

// a + b modulo 2^32 in every lane. The carry out of a byte is the top bit of
// (a & b) | ((a | b) & ~sum), the majority of a, b and the carry into that bit.
[[gnu::always_inline]] inline Word Add(const Word& a, const Word& b) {
  constexpr int kCarryOut = 0xD4;  // ternary logic table of (a & b) | ((a | b) & ~sum)
  const __m512i minus_one = _mm512_set1_epi8(-1);
  Word sum;
  sum.byte[0] = _mm512_add_epi8(a.byte[0], b.byte[0]);
  __mmask64 carry =
      _mm512_movepi8_mask(_mm512_ternarylogic_epi32(a.byte[0], b.byte[0], sum.byte[0], kCarryOut));
  for (int p = 1; p < 4; ++p) {
    const __m512i partial = _mm512_add_epi8(a.byte[p], b.byte[p]);
    sum.byte[p] = _mm512_mask_sub_epi8(partial, carry, partial, minus_one);
    if (p < 3) {
      carry = _mm512_movepi8_mask(
          _mm512_ternarylogic_epi32(a.byte[p], b.byte[p], sum.byte[p], kCarryOut));
    }
  }
  return sum;
}

// half ^= F(other) ^ subkey `round`, F's indices being other's bytes from the most significant.
[[gnu::always_inline]] inline void Round(const SlicedSchedule& sliced, int round, const Word& other,
                                         Word& half) {
  constexpr int kXor3 = 0x96;
  const __mmask64 high0 = _mm512_movepi8_mask(other.byte[3]);
  const __mmask64 high1 = _mm512_movepi8_mask(other.byte[2]);
  const __mmask64 high2 = _mm512_movepi8_mask(other.byte[1]);
  const __mmask64 high3 = _mm512_movepi8_mask(other.byte[0]);
  Word box0, box1, box2, box3;
  for (int p = 0; p < 4; ++p) {
    box0.byte[p] = LookUp(sliced.sbox[0][p], other.byte[3], high0);
    box1.byte[p] = LookUp(sliced.sbox[1][p], other.byte[2], high1);
    box2.byte[p] = LookUp(sliced.sbox[2][p], other.byte[1], high2);
    box3.byte[p] = LookUp(sliced.sbox[3][p], other.byte[0], high3);
  }
  Word mixed = Add(box0, box1);
  for (int p = 0; p < 4; ++p) mixed.byte[p] = _mm512_xor_si512(mixed.byte[p], box2.byte[p]);
  const Word f = Add(mixed, box3);
  for (int p = 0; p < 4; ++p) {
    half.byte[p] =
        _mm512_ternarylogic_epi32(half.byte[p], f.byte[p], Subkey(sliced, round, p), kXor3);
  }
}

[[gnu::always_inline]] inline void XorSubkey(const SlicedSchedule& sliced, int round, Word& half) {
  for (int p = 0; p < 4; ++p)
    half.byte[p] = _mm512_xor_si512(half.byte[p], Subkey(sliced, round, p));
}

// The first key stream bytes of 64 CFB-8 registers; lane j's register is window[j - 8] to
// window[j - 1]. The first byte of an encryption is the top byte of its first word, which the
// sixteenth round does not change.
// Not inlined: its two callers would each give its spills a frame area of their own.
[[gnu::noinline]] __m512i KeyStream(const SlicedSchedule& sliced, const std::uint8_t* window) {
  Word left, right;
  for (int p = 0; p < 4; ++p) {
    left.byte[p] = _mm512_loadu_si512(window - 5 - p);
    right.byte[p] = _mm512_loadu_si512(window - 1 - p);
  }
  XorSubkey(sliced, 0, left);
#pragma GCC unroll 8
  for (int round = 1; round < 15; round += 2) {
    Round(sliced, round, left, right);
    Round(sliced, round + 1, right, left);
  }
  Round(sliced, 15, left, right);
  return _mm512_xor_si512(right.byte[3], Subkey(sliced, 17, 3));
}

// Byte `position` of the stream that the 8-byte register `chain` precedes.
inline std::uint8_t StreamByte(const std::uint8_t* chain, const std::uint8_t* in,
                               std::ptrdiff_t position) {
  return position < 0 ? chain[kBlockBytes + position] : in[position];
}

// ---- CBC ----

// Moves byte b of block 8 i + j (of a vector's 8 blocks) to position 8 b + j, and back.
inline __m512i ByteTransposeIndex() {
  alignas(64) std::uint8_t index[kLanes];
  for (int i = 0; i < 8; ++i) {
    for (int b = 0; b < 8; ++b) index[8 * b + i] = static_cast<std::uint8_t>(8 * i + b);
  }
  return _mm512_load_si512(index);
}

// Transposes the 8 x 8 matrix of 64-bit words in rows[0..7].
[[gnu::always_inline]] inline void Transpose(__m512i (&rows)[8]) {
  __m512i t[8], s[8];
  for (int i = 0; i < 8; i += 2) {
    t[i] = _mm512_unpacklo_epi64(rows[i], rows[i + 1]);
    t[i + 1] = _mm512_unpackhi_epi64(rows[i], rows[i + 1]);
  }
  for (int i = 0; i < 8; i += 4) {
    s[i] = _mm512_shuffle_i64x2(t[i], t[i + 2], 0x88);
    s[i + 1] = _mm512_shuffle_i64x2(t[i], t[i + 2], 0xDD);
    s[i + 2] = _mm512_shuffle_i64x2(t[i + 1], t[i + 3], 0x88);
    s[i + 3] = _mm512_shuffle_i64x2(t[i + 1], t[i + 3], 0xDD);
  }
  rows[0] = _mm512_shuffle_i64x2(s[0], s[4], 0x88);
  rows[4] = _mm512_shuffle_i64x2(s[0], s[4], 0xDD);
  rows[2] = _mm512_shuffle_i64x2(s[1], s[5], 0x88);
  rows[6] = _mm512_shuffle_i64x2(s[1], s[5], 0xDD);
  rows[1] = _mm512_shuffle_i64x2(s[2], s[6], 0x88);
  rows[5] = _mm512_shuffle_i64x2(s[2], s[6], 0xDD);
  rows[3] = _mm512_shuffle_i64x2(s[3], s[7], 0x88);
  rows[7] = _mm512_shuffle_i64x2(s[3], s[7], 0xDD);
}

// Decrypts the 64 blocks at `in` (512 bytes) and xors each with the ciphertext block before it,
// `previous` holding the one before the first in its last 64-bit word; writes them to `out`,
// which may be `in`. Returns the vector of the last 8 ciphertext blocks, for the next group.
[[gnu::noinline]] __m512i DecryptGroup(const SlicedSchedule& sliced, __m512i byte_transpose,
                                       __m512i previous, const std::uint8_t* in,
                                       std::uint8_t* out) {
  __m512i planes[8];
  for (int k = 0; k < 8; ++k) {
    planes[k] = _mm512_permutexvar_epi8(byte_transpose, _mm512_loadu_si512(in + kLanes * k));
  }
  Transpose(planes);  // planes[b] holds byte b of every block
  Word left, right;
  for (int p = 0; p < 4; ++p) {
    left.byte[p] = planes[3 - p];
    right.byte[p] = planes[7 - p];
  }
  XorSubkey(sliced, 17, left);
#pragma GCC unroll 8
  for (int round = 16; round > 0; round -= 2) {
    Round(sliced, round, left, right);
    Round(sliced, round - 1, right, left);
  }
  XorSubkey(sliced, 0, right);
  for (int p = 0; p < 4; ++p) {
    planes[3 - p] = right.byte[p];
    planes[7 - p] = left.byte[p];
  }
  Transpose(planes);
  // The ciphertext is still in place: the output is written last.
  __m512i cipher = previous;
  for (int k = 0; k < 8; ++k) {
    const __m512i next = _mm512_loadu_si512(in + kLanes * k);
    const __m512i before = _mm512_alignr_epi64(next, cipher, 7);
    planes[k] = _mm512_xor_si512(_mm512_permutexvar_epi8(byte_transpose, planes[k]), before);
    cipher = next;
  }
  for (int k = 0; k < 8; ++k) _mm512_storeu_si512(out + kLanes * k, planes[k]);
  return cipher;
}

}  // namespace

void DecryptCfb8Avx512Vbmi(const Schedule& schedule, std::uint8_t* chain, const std::uint8_t* in,
                           std::uint8_t* out, std::size_t count) {
  if (count < kMinimumCfb8Bytes) {
    DecryptCfb8Portable(schedule, chain, in, out, count);
    return;
  }
  SlicedSchedule sliced;
  Slice(schedule, sliced);
  const std::size_t whole = count - count % kLanes;
  const std::size_t tail = count - whole;

  // Everything the output may overwrite is copied first: the first group with the register
  // before it, the tail with the 8 bytes before it, and the final register.
  alignas(64) std::uint8_t head[kBlockBytes + kLanes];
  alignas(64) std::uint8_t last[kBlockBytes + kLanes] = {};
  std::uint8_t final_chain[kBlockBytes];
  const auto end = static_cast<std::ptrdiff_t>(count);
  const auto tail_start = static_cast<std::ptrdiff_t>(whole);
  for (int k = 0; k < kBlockBytes; ++k) {
    final_chain[k] = StreamByte(chain, in, end - kBlockBytes + k);
    last[k] = StreamByte(chain, in, tail_start - kBlockBytes + k);
  }
  std::memcpy(last + kBlockBytes, in + whole, tail);
  std::memcpy(head, chain, kBlockBytes);
  if (whole > 0) std::memcpy(head + kBlockBytes, in, kLanes);

  // A group's output is stored only once the next group's registers are loaded: in place, it
  // overwrites the ciphertext bytes that those registers begin with.
  __m512i pending = _mm512_setzero_si512();
  for (std::size_t g = 0; g < whole; g += kLanes) {
    const std::uint8_t* window = g == 0 ? head + kBlockBytes : in + g;
    const __m512i cipher = _mm512_loadu_si512(window);
    const __m512i stream = KeyStream(sliced, window);
    if (g > 0) _mm512_storeu_si512(out + g - kLanes, pending);
    pending = _mm512_xor_si512(cipher, stream);
  }
  if (whole > 0) _mm512_storeu_si512(out + whole - kLanes, pending);
  if (tail > 0) {
    const __m512i cipher = _mm512_loadu_si512(last + kBlockBytes);
    const __m512i plain = _mm512_xor_si512(cipher, KeyStream(sliced, last + kBlockBytes));
    _mm512_mask_storeu_epi8(out + whole, (__mmask64{1} << tail) - 1, plain);
  }
  std::memcpy(chain, final_chain, kBlockBytes);
  SecureFill(&sliced, sizeof sliced, kFiller);
}

void DecryptCbcAvx512Vbmi(const Schedule& schedule, std::uint8_t* chain, const std::uint8_t* in,
                          std::uint8_t* out, std::size_t blocks) {
  if (blocks < kMinimumCbcBlocks) {
    DecryptCbcPortable(schedule, chain, in, out, blocks);
    return;
  }
  SlicedSchedule sliced;
  Slice(schedule, sliced);
  const __m512i byte_transpose = ByteTransposeIndex();
  std::uint64_t chain_word;
  std::memcpy(&chain_word, chain, kBlockBytes);
  __m512i previous = _mm512_set1_epi64(static_cast<long long>(chain_word));

  constexpr std::size_t kGroupBytes = kLanes * kBlockBytes;
  const std::size_t whole = blocks / kLanes * kGroupBytes;
  for (std::size_t offset = 0; offset < whole; offset += kGroupBytes) {
    previous = DecryptGroup(sliced, byte_transpose, previous, in + offset, out + offset);
  }
  // The chain after the whole groups: the last block of the last group.
  alignas(64) std::uint8_t previous_blocks[kLanes];
  _mm512_store_si512(previous_blocks, previous);
  std::memcpy(chain, previous_blocks + kLanes - kBlockBytes, kBlockBytes);

  const std::size_t rest = blocks * kBlockBytes - whole;
  if (rest >= kMinimumCbcBlocks * kBlockBytes) {
    // A group padded with zero blocks, whose output is thrown away.
    alignas(64) std::uint8_t group[kGroupBytes] = {};
    std::memcpy(group, in + whole, rest);
    std::memcpy(chain, group + rest - kBlockBytes, kBlockBytes);
    DecryptGroup(sliced, byte_transpose, previous, group, group);
    std::memcpy(out + whole, group, rest);
    SecureFill(group, sizeof group, kFiller);
  } else if (rest > 0) {
    DecryptCbcPortable(schedule, chain, in + whole, out + whole, rest / kBlockBytes);
  }
  SecureFill(&sliced, sizeof sliced, kFiller);
}

}  // namespace blowpipe::blowfish
