// Blowfish AVX-512F kernel: CFB-8 and CBC decryption of 16 blocks per vector, the S-box look-ups
// done with two-register permutes.
//
// Lane j of a vector holds a 32-bit half of block j. An S-box of 256 entries is 16 vectors; a
// two-register permute (VPERMT2D) looks up 32 of them by the index's low five bits, and the
// eight results of a look-up are chosen between by its top three bits, with seven masked
// blends. A round is 32 permutes for 16 blocks. For CFB-8 the 16 lanes of a vector are 16
// consecutive output bytes: lane j's register is the 8 ciphertext bytes before byte j, all of
// them in the 24 bytes from 8 before the vector's first byte, which one masked load fetches and
// a dword permute and two byte shuffles spread over the lanes. Partial vectors are masked loads
// and stores.
//
// On a Skylake-SP core this runs about 1.4 times as fast as the BMI1 kernel, with an aligned copy
// of the S-boxes and one vector through the rounds at a time; the S-boxes read in place, more
// vectors at once and gathers (VPGATHERDD) were all slower
// (bench/results/intel-avx512f/performance.md, "Kernel designs tried").
//
// Compiled for AVX-512 F, BW and VL; see crypto/kernels.h for what it must not use.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <blowpipe/core.h>

#include "crypto/blowfish_kernels.h"
#include "crypto/intrinsics.h"

namespace blowpipe::blowfish {
namespace {

constexpr int kBlockBytes = 8;
constexpr int kLanes = 16;
// Vectors that go through the rounds together.
constexpr int kVectors = 1;
constexpr std::size_t kGroupLanes = static_cast<std::size_t>(kLanes) * kVectors;
constexpr std::uint8_t kFiller = 0xFF;
// Last parts shorter than these go to the portable kernel, which takes about a 10th of a
// vector's time per byte or block (measured).
constexpr std::size_t kPortableTailBytes = 12;
constexpr std::size_t kPortableTailBlocks = 10;

// A run of `units` (bytes or blocks) as the part the vectors take and the last part, when
// shorter than `fewest_vectored`, that goes to the portable kernel.
struct RunSplit {
  std::size_t vectored;
  std::size_t tail;
};
constexpr RunSplit SplitRun(std::size_t units, std::size_t fewest_vectored) {
  const std::size_t rest = units % kGroupLanes;
  const std::size_t tail = rest < fewest_vectored ? rest : 0;
  return {units - tail, tail};
}

// The S-boxes copied to whole cache lines: the permutes read them 64 bytes at a time, and the
// object's own copy is only 8-byte aligned, so nearly every read would be split in two.
struct alignas(64) AlignedSboxes {
  explicit AlignedSboxes(const Schedule& schedule) {
    std::memcpy(sbox, schedule.sbox, sizeof sbox);
  }
  ~AlignedSboxes() { SecureFill(sbox, sizeof sbox, kFiller); }
  AlignedSboxes(const AlignedSboxes&) = delete;
  AlignedSboxes& operator=(const AlignedSboxes&) = delete;

  std::uint32_t sbox[4][256];
};

// Entries `index` (bits 0 to 4 of each lane; the rest are ignored) of each 32-entry quarter of
// `box`, chosen between by the lanes' bits in `bit5`, `bit6` and `bit7`.
[[gnu::always_inline]] inline __m512i LookUp(const std::uint32_t* box, __m512i index,
                                             __mmask16 bit5, __mmask16 bit6, __mmask16 bit7) {
  __m512i eighths[4];
#pragma GCC unroll 4
  for (int q = 0; q < 4; ++q) {
    const std::uint32_t* entries = box + 64 * q;
    const __m512i low = _mm512_permutex2var_epi32(_mm512_load_si512(entries), index,
                                                  _mm512_load_si512(entries + 16));
    const __m512i high = _mm512_permutex2var_epi32(_mm512_load_si512(entries + 32), index,
                                                   _mm512_load_si512(entries + 48));
    eighths[q] = _mm512_mask_blend_epi32(bit5, low, high);
  }
  const __m512i low = _mm512_mask_blend_epi32(bit6, eighths[0], eighths[1]);
  const __m512i high = _mm512_mask_blend_epi32(bit6, eighths[2], eighths[3]);
  return _mm512_mask_blend_epi32(bit7, low, high);
}

// The round function of `other` in every lane, F's indices being its bytes from the most
// significant.
[[gnu::always_inline]] inline __m512i RoundFunction(const std::uint32_t (*sbox)[256],
                                                    __m512i other) {
  auto bit = [other](int position) {
    return _mm512_test_epi32_mask(other, _mm512_set1_epi32(static_cast<int>(1u << position)));
  };
  const __m512i a = LookUp(sbox[0], _mm512_srli_epi32(other, 24), bit(29), bit(30), bit(31));
  const __m512i b = LookUp(sbox[1], _mm512_srli_epi32(other, 16), bit(21), bit(22), bit(23));
  const __m512i c = LookUp(sbox[2], _mm512_srli_epi32(other, 8), bit(13), bit(14), bit(15));
  const __m512i d = LookUp(sbox[3], other, bit(5), bit(6), bit(7));
  return _mm512_add_epi32(_mm512_xor_si512(_mm512_add_epi32(a, b), c), d);
}

// half ^= F(other) ^ subkey in each of the vectors.
[[gnu::always_inline]] inline void Round(const std::uint32_t (*sbox)[256], std::uint32_t subkey,
                                         const __m512i (&other)[kVectors],
                                         __m512i (&half)[kVectors]) {
  constexpr int kXor3 = 0x96;
  const __m512i key = _mm512_set1_epi32(static_cast<int>(subkey));
  // The S-boxes are 64 vectors, twice the registers: left to itself the compiler loads them
  // once for all the rounds and keeps them on the stack, copying them back and forth. Hidden
  // from it, they are loaded where they are used, most of them as operands of the permutes.
  asm("" : "+r"(sbox));
#pragma GCC unroll 4
  for (int v = 0; v < kVectors; ++v) {
    half[v] = _mm512_ternarylogic_epi32(half[v], RoundFunction(sbox, other[v]), key, kXor3);
  }
}

[[gnu::always_inline]] inline void XorSubkey(std::uint32_t subkey, __m512i (&half)[kVectors]) {
  const __m512i key = _mm512_set1_epi32(static_cast<int>(subkey));
#pragma GCC unroll 4
  for (int v = 0; v < kVectors; ++v) half[v] = _mm512_xor_si512(half[v], key);
}

// ---- CFB-8 ----

// The 24 bytes from 8 before byte `position` of the stream that `chain` precedes, of which the
// first 8 + `count` exist (count 1 to 16); the rest are zero. All zero when `count` is 0.
inline __m256i Window(const std::uint8_t* chain, const std::uint8_t* in, std::size_t position,
                      std::size_t count) {
  if (count == 0) return _mm256_setzero_si256();
  const auto present = static_cast<__mmask32>((std::uint32_t{1} << (kBlockBytes + count)) - 1);
  if (position > 0) return _mm256_maskz_loadu_epi8(present, in + position - kBlockBytes);
  std::uint64_t register_word;
  std::memcpy(&register_word, chain, sizeof register_word);
  const __m256i first = _mm256_maskz_loadu_epi8(present >> kBlockBytes, in);
  // The register in front of the first 16 input bytes.
  return _mm256_alignr_epi64(first, _mm256_set1_epi64x(static_cast<long long>(register_word)), 3);
}

// Byte shuffles within 16 bytes: lane k's left half is bytes k + 3 down to k, its right half
// bytes k + 7 down to k + 4.
struct alignas(64) ByteShuffle {
  std::uint8_t bytes[64];
};
constexpr ByteShuffle HalfBytes(int first) {
  ByteShuffle shuffle{};
  for (int j = 0; j < 64; ++j) {
    shuffle.bytes[j] = static_cast<std::uint8_t>(first + j / 4 % 4 + 3 - j % 4);
  }
  return shuffle;
}
constexpr ByteShuffle kLeftHalfBytes = HalfBytes(0);
constexpr ByteShuffle kRightHalfBytes = HalfBytes(4);

// The halves of the 16 registers in `window`: lane j's register is window bytes j to j + 7, its
// left half the first four of them as a big-endian word.
inline void Registers(__m256i window, __m512i& left, __m512i& right) {
  // Lanes 4 q to 4 q + 3 need window bytes 4 q to 4 q + 10: dwords q, q + 1 and q + 2.
  const __m512i spread = _mm512_set_epi32(5, 5, 4, 3, 4, 4, 3, 2, 3, 3, 2, 1, 2, 2, 1, 0);
  const __m512i dwords = _mm512_permutexvar_epi32(spread, _mm512_castsi256_si512(window));
  left = _mm512_shuffle_epi8(dwords, _mm512_load_si512(kLeftHalfBytes.bytes));
  right = _mm512_shuffle_epi8(dwords, _mm512_load_si512(kRightHalfBytes.bytes));
}

// The first key stream byte of each register, in lane order.
[[gnu::always_inline]] inline void KeyStream(const AlignedSboxes& boxes,
                                             const std::uint32_t (&subkeys)[18],
                                             __m512i (&left)[kVectors], __m512i (&right)[kVectors],
                                             __m128i (&stream)[kVectors]) {
  XorSubkey(subkeys[0], left);
#pragma GCC unroll 8
  for (int round = 1; round < 15; round += 2) {
    Round(boxes.sbox, subkeys[round], left, right);
    Round(boxes.sbox, subkeys[round + 1], right, left);
  }
  // The first byte of an encryption is the top byte of its first word, which the sixteenth
  // round does not change; subkeys[15] has the last subkey mixed in.
  Round(boxes.sbox, subkeys[15], left, right);
#pragma GCC unroll 4
  for (int v = 0; v < kVectors; ++v) {
    stream[v] = _mm512_cvtepi32_epi8(_mm512_srli_epi32(right[v], 24));
  }
}

// ---- CBC ----

// Dword indices that take the left halves (even dwords) and the right halves (odd dwords) of
// 16 blocks in two vectors, and put them back.
inline __m512i EvenDwords() {
  return _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
}
inline __m512i OddDwords() {
  return _mm512_set_epi32(31, 29, 27, 25, 23, 21, 19, 17, 15, 13, 11, 9, 7, 5, 3, 1);
}
inline __m512i InterleaveLow() {
  return _mm512_set_epi32(23, 7, 22, 6, 21, 5, 20, 4, 19, 3, 18, 2, 17, 1, 16, 0);
}
inline __m512i InterleaveHigh() {
  return _mm512_set_epi32(31, 15, 30, 14, 29, 13, 28, 12, 27, 11, 26, 10, 25, 9, 24, 8);
}
// Reverses the bytes of each dword: the blocks' halves are big-endian.
inline __m512i SwapDwordBytes() {
  return _mm512_set4_epi32(0x0C0D0E0F, 0x08090A0B, 0x04050607, 0x00010203);
}

// The mask of the first `blocks` (0 to 8) 64-bit lanes.
inline __mmask8 FirstBlocks(std::size_t blocks) {
  return static_cast<__mmask8>((1u << blocks) - 1);
}

// Decrypts `blocks` blocks (1 to kGroupLanes) at `in` to `out`, which may be `in`; `previous`
// holds the ciphertext block before the first in its last 64-bit lane, and on return the
// group's last ciphertext block there.
inline void DecryptGroup(const AlignedSboxes& boxes, const std::uint32_t* subkeys,
                         __m512i& previous, const std::uint8_t* in, std::uint8_t* out,
                         std::size_t blocks) {
  const __m512i swap = SwapDwordBytes();
  __m512i cipher[2 * kVectors];
  __mmask8 masks[2 * kVectors];
#pragma GCC unroll 8
  for (int k = 0; k < 2 * kVectors; ++k) {
    const std::size_t first = static_cast<std::size_t>(8 * k);
    masks[k] = FirstBlocks(blocks > first ? (blocks - first < 8 ? blocks - first : 8) : 0);
    cipher[k] = _mm512_maskz_loadu_epi64(masks[k], in + kBlockBytes * first);
  }
  __m512i left[kVectors], right[kVectors];
#pragma GCC unroll 4
  for (int v = 0; v < kVectors; ++v) {
    const __m512i low = _mm512_shuffle_epi8(cipher[2 * v], swap);
    const __m512i high = _mm512_shuffle_epi8(cipher[2 * v + 1], swap);
    left[v] = _mm512_permutex2var_epi32(low, EvenDwords(), high);
    right[v] = _mm512_permutex2var_epi32(low, OddDwords(), high);
  }
  XorSubkey(subkeys[17], left);
#pragma GCC unroll 8
  for (int round = 16; round > 0; round -= 2) {
    Round(boxes.sbox, subkeys[round], left, right);
    Round(boxes.sbox, subkeys[round - 1], right, left);
  }
  XorSubkey(subkeys[0], right);
  // The halves swap places after the last round: right comes first.
  __m512i last = previous;
#pragma GCC unroll 4
  for (int v = 0; v < kVectors; ++v) {
    const __m512i plain[2] = {
        _mm512_shuffle_epi8(_mm512_permutex2var_epi32(right[v], InterleaveLow(), left[v]), swap),
        _mm512_shuffle_epi8(_mm512_permutex2var_epi32(right[v], InterleaveHigh(), left[v]), swap)};
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
      const int k = 2 * v + h;
      const __m512i before = _mm512_alignr_epi64(cipher[k], last, 7);
      _mm512_mask_storeu_epi64(out + kBlockBytes * 8 * k, masks[k],
                               _mm512_xor_si512(plain[h], before));
      if (masks[k] == 0xFF) last = cipher[k];
    }
  }
  if (blocks % 8 != 0) {
    // The last block of a partial vector, moved to its last lane.
    const __m512i lane = _mm512_set1_epi64(static_cast<long long>((blocks - 1) % 8));
    last = _mm512_permutexvar_epi64(lane, cipher[(blocks - 1) / 8]);
  }
  previous = last;
}

}  // namespace

void DecryptCfb8Avx512F(const Schedule& schedule, std::uint8_t* chain, const std::uint8_t* in,
                        std::uint8_t* out, std::size_t count) {
  // Plain variables, not a structured binding: the lambdas below capture them.
  const RunSplit split = SplitRun(count, kPortableTailBytes);
  const std::size_t vectored = split.vectored;
  const std::size_t tail = split.tail;
  if (vectored == 0) return DecryptCfb8Portable(schedule, chain, in, out, count);
  // The subkeys as the rounds read them, left to the caller's wipe of the stack: the last one
  // changes only the word whose first byte is the key stream byte, right after the fifteenth
  // round, and is mixed in with that round's.
  std::uint32_t subkeys[18];
  std::memcpy(subkeys, schedule.parray, sizeof subkeys);
  subkeys[15] ^= subkeys[17];
  const AlignedSboxes boxes(schedule);
  // The register after the vectored part, read before the output may overwrite it.
  std::uint8_t after[kBlockBytes];
  for (int k = 0; k < kBlockBytes; ++k) {
    const auto position = static_cast<std::ptrdiff_t>(vectored) - kBlockBytes + k;
    after[k] = position < 0 ? chain[kBlockBytes + position] : in[position];
  }

  auto lanes_at = [vectored](std::size_t position) {
    return position >= vectored ? 0 : (vectored - position < kLanes ? vectored - position : kLanes);
  };
  __m256i windows[kVectors];
  __m128i cipher[kVectors];
  auto load = [&](std::size_t group) {
#pragma GCC unroll 4
    for (int v = 0; v < kVectors; ++v) {
      const std::size_t position = group + static_cast<std::size_t>(kLanes * v);
      windows[v] = Window(chain, in, position, lanes_at(position));
      cipher[v] =
          _mm256_castsi256_si128(_mm256_alignr_epi64(_mm256_setzero_si256(), windows[v], 1));
    }
  };
  // Every group's input is loaded before the group before it is stored: in place, that store
  // overwrites the 8 bytes in front of the group.
  load(0);
  for (std::size_t group = 0; group < vectored; group += kGroupLanes) {
    __m512i left[kVectors], right[kVectors];
    __m128i plain[kVectors], stream[kVectors];
#pragma GCC unroll 4
    for (int v = 0; v < kVectors; ++v) {
      Registers(windows[v], left[v], right[v]);
      plain[v] = cipher[v];
    }
    KeyStream(boxes, subkeys, left, right, stream);
    if (group + kGroupLanes < vectored) load(group + kGroupLanes);
#pragma GCC unroll 4
    for (int v = 0; v < kVectors; ++v) {
      const std::size_t position = group + static_cast<std::size_t>(kLanes * v);
      const auto lanes = static_cast<__mmask16>((std::uint32_t{1} << lanes_at(position)) - 1);
      _mm_mask_storeu_epi8(out + position, lanes, _mm_xor_si128(plain[v], stream[v]));
    }
  }
  if (tail > 0) DecryptCfb8Portable(schedule, after, in + vectored, out + vectored, tail);
  std::memcpy(chain, after, kBlockBytes);
}

void DecryptCbcAvx512F(const Schedule& schedule, std::uint8_t* chain, const std::uint8_t* in,
                       std::uint8_t* out, std::size_t blocks) {
  const RunSplit split = SplitRun(blocks, kPortableTailBlocks);
  const std::size_t vectored = split.vectored;
  const std::size_t tail = split.tail;
  if (vectored == 0) return DecryptCbcPortable(schedule, chain, in, out, blocks);
  const AlignedSboxes boxes(schedule);
  std::uint64_t chain_word;
  std::memcpy(&chain_word, chain, kBlockBytes);
  __m512i previous = _mm512_set1_epi64(static_cast<long long>(chain_word));
  for (std::size_t b = 0; b < vectored; b += kGroupLanes) {
    const std::size_t group = vectored - b < kGroupLanes ? vectored - b : kGroupLanes;
    DecryptGroup(boxes, schedule.parray, previous, in + kBlockBytes * b, out + kBlockBytes * b,
                 group);
  }
  chain_word =
      static_cast<std::uint64_t>(_mm_extract_epi64(_mm512_extracti32x4_epi32(previous, 3), 1));
  std::memcpy(chain, &chain_word, kBlockBytes);
  if (tail > 0) {
    DecryptCbcPortable(schedule, chain, in + kBlockBytes * vectored, out + kBlockBytes * vectored,
                       tail);
  }
}

}  // namespace blowpipe::blowfish
