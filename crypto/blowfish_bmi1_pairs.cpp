// Blowfish BMI1 kernel with a pair table: CFB-8 and CBC decryption, eight blocks side by side,
// for long runs on CPUs whose level-2 cache holds a quarter of a megabyte of table.
//
// The bmi1 kernel's rounds are bound by the integer ALUs, nine operations a round. The first two
// S-box look-ups depend only on the top 16 bits of the round's input, and their sum is a table
// of its own: pairs[x >> 16] = S0[x >> 24] + S1[(x >> 16) & 0xFF], 65,536 words made once per
// call. A round is then seven ALU operations: the shift that takes the index, BEXTR for byte 2,
// a zero-extending move for byte 3, the XOR and ADD with the other two look-ups as memory
// operands, and the two XORs into the half. Nine look-ups in ten miss the level-1 cache and are
// served by level 2, so the rounds of eight blocks are interleaved to keep enough of them in
// flight. Three blocks keep both halves in general registers; five keep one half in a vector
// register (a move each way per round, on the vector units), which leaves the table's base,
// BEXTR's control and two scratch registers among the sixteen.
//
// Making the table (with AVX2) and wiping it costs about 20 µs, so shorter runs go to the bmi1
// kernel, as do the last bytes or blocks that fill no group of eight.
//
// Compiled for BMI1 and AVX2; see crypto/kernels.h for what it must not use.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include <blowpipe/core.h>

#include "crypto/blowfish_kernels.h"

namespace blowpipe::blowfish {
namespace {

constexpr int kBlockBytes = 8;
constexpr int kRegisterLanes = 3;  // both halves in general registers
constexpr int kVectorLanes = 5;    // one half in a vector register
constexpr int kLanes = kRegisterLanes + kVectorLanes;

// The table: the pair sums, then copies of S2 and S3, so that one base register reaches all
// three look-ups of a round.
constexpr std::size_t kPairWords = 65536;
constexpr std::size_t kTableWords = kPairWords + 2 * 256;
constexpr std::size_t kTableBytes = kTableWords * sizeof(std::uint32_t);
using Table = std::uint32_t[kTableWords];
static_assert(kTableBytes % 64 == 0);

using VectorHalf = int __attribute__((vector_size(16)));

[[gnu::always_inline]] inline std::uint32_t Load32(const std::uint8_t* bytes) {
  std::uint32_t word;
  std::memcpy(&word, bytes, sizeof word);
  return __builtin_bswap32(word);
}
[[gnu::always_inline]] inline void Store32(std::uint32_t word, std::uint8_t* bytes) {
  word = __builtin_bswap32(word);
  std::memcpy(bytes, &word, sizeof word);
}

// Builds the table from the schedule's S-boxes: 256 rows of S0[row] + S1. S1 is read where it
// stands, so that no copy of it is left on the stack.
[[gnu::noinline]] void MakeTable(const Schedule& schedule, std::uint32_t* table) {
  const auto* s1 = reinterpret_cast<const __m256i*>(schedule.sbox[1]);
  for (int row = 0; row < 256; ++row) {
    const __m256i s0 = _mm256_set1_epi32(static_cast<int>(schedule.sbox[0][row]));
    __m256i* sums = reinterpret_cast<__m256i*>(table + row * 256);
    for (int k = 0; k < 32; ++k) {
      _mm256_store_si256(sums + k, _mm256_add_epi32(s0, _mm256_loadu_si256(s1 + k)));
    }
  }
  std::memcpy(table + kPairWords, schedule.sbox[2], 256 * sizeof(std::uint32_t));
  std::memcpy(table + kPairWords + 256, schedule.sbox[3], 256 * sizeof(std::uint32_t));
}

// The table, made for one call and wiped and freed when the call ends; empty when the memory
// could not be had, in which case the caller runs the bmi1 kernel instead.
class PairTable {
 public:
  // Rows start on cache lines, and the rows of AVX2 stores on their 32-byte boundaries.
  static constexpr std::align_val_t kTableAlignment{64};

  explicit PairTable(const Schedule& schedule)
      : words_(static_cast<std::uint32_t*>(
            ::operator new(kTableBytes, kTableAlignment, std::nothrow))) {
    if (words_ != nullptr) MakeTable(schedule, words_);
  }
  ~PairTable() {
    if (words_ == nullptr) return;
    SecureFill(words_, kTableBytes, 0);
    ::operator delete(words_, kTableAlignment);
  }
  PairTable(const PairTable&) = delete;
  PairTable& operator=(const PairTable&) = delete;

  const std::uint32_t* words() const { return words_; }

 private:
  std::uint32_t* words_;
};

// One round on a block with both halves in registers: half ^= subkey ^ F(other).
[[gnu::always_inline]] inline void Round(const std::uint32_t* table, const std::uint32_t& subkey,
                                         std::uint32_t other, std::uint32_t& half) {
  std::uint64_t sum;
  std::uint64_t index;
  // clang-format off
  asm("movl %k[other], %k[sum]\n\t"
      "shrl $16, %k[sum]\n\t"
      "movl (%[table],%[sum],4), %k[sum]\n\t"
      "bextrl %k[byte2], %k[other], %k[index]\n\t"
      "xorl 262144(%[table],%[index],4), %k[sum]\n\t"
      "movzbl %b[other], %k[index]\n\t"
      "addl 263168(%[table],%[index],4), %k[sum]\n\t"
      "xorl %[subkey], %k[half]\n\t"
      "xorl %k[sum], %k[half]"
      : [half] "+r"(half), [sum] "=&r"(sum), [index] "=&r"(index)
      : [other] "r"(other), [table] "r"(table), [byte2] "r"(0x0808u), [subkey] "m"(subkey),
        "m"(*reinterpret_cast<const Table*>(table)));
  // clang-format on
}

// One round on a block whose other half waits in `waiting`: returns waiting ^ subkey ^ F(other)
// and leaves `other` waiting, the half the next round changes.
[[gnu::always_inline]] inline std::uint32_t RoundWithVectorHalf(const std::uint32_t* table,
                                                                const std::uint32_t& subkey,
                                                                std::uint32_t other,
                                                                VectorHalf& waiting) {
  std::uint64_t sum;
  std::uint64_t half;
  // clang-format off
  asm("movl %k[other], %k[sum]\n\t"
      "shrl $16, %k[sum]\n\t"
      "movl (%[table],%[sum],4), %k[sum]\n\t"
      "bextrl %k[byte2], %k[other], %k[half]\n\t"
      "xorl 262144(%[table],%[half],4), %k[sum]\n\t"
      "movzbl %b[other], %k[half]\n\t"
      "addl 263168(%[table],%[half],4), %k[sum]\n\t"
      "vmovd %[waiting], %k[half]\n\t"
      "vmovd %k[other], %[waiting]\n\t"
      "xorl %[subkey], %k[half]\n\t"
      "xorl %k[sum], %k[half]"
      : [sum] "=&r"(sum), [half] "=&r"(half), [waiting] "+x"(waiting)
      : [other] "r"(other), [table] "r"(table), [byte2] "r"(0x0808u), [subkey] "m"(subkey),
        "m"(*reinterpret_cast<const Table*>(table)));
  // clang-format on
  return static_cast<std::uint32_t>(half);
}

// Eight blocks. Register lane j holds its halves in left[j] and right[j]; vector lane k holds
// the half the last round changed in current[k] and the other in waiting[k].
struct Lanes {
  std::uint32_t left[kRegisterLanes];
  std::uint32_t right[kRegisterLanes];
  std::uint32_t current[kVectorLanes];
  VectorHalf waiting[kVectorLanes];

  void Load(int lane, std::uint32_t first, std::uint32_t second) {
    if (lane < kRegisterLanes) {
      left[lane] = first;
      right[lane] = second;
    } else {
      current[lane - kRegisterLanes] = first;
      waiting[lane - kRegisterLanes] = VectorHalf{static_cast<int>(second), 0, 0, 0};
    }
  }

  // One round of every block, the two kinds of lane interleaved; kLeftIn: the register lanes'
  // input is their left half.
  template <bool kLeftIn>
  [[gnu::always_inline]] inline void RoundAll(const std::uint32_t* table,
                                              const std::uint32_t& subkey) {
#pragma GCC unroll 8
    for (int j = 0; j < kVectorLanes; ++j) {
      if (j < kRegisterLanes) {
        if (kLeftIn) {
          Round(table, subkey, left[j], right[j]);
        } else {
          Round(table, subkey, right[j], left[j]);
        }
      }
      current[j] = RoundWithVectorHalf(table, subkey, current[j], waiting[j]);
    }
  }
};

// The first fifteen rounds, from the blocks' words with the first subkey mixed into the first;
// what each block's sixteenth round would leave alone is then in right[] and current[].
[[gnu::always_inline]] inline void EncryptFifteenRounds(const std::uint32_t* table,
                                                        const std::uint32_t (&p)[18],
                                                        Lanes& lanes) {
#pragma GCC unroll 16
  for (int r = 1; r < 15; r += 2) {
    lanes.RoundAll<true>(table, p[r]);
    lanes.RoundAll<false>(table, p[r + 1]);
  }
  lanes.RoundAll<true>(table, p[15]);
}

// The sixteen rounds of decryption; each block's output words (before the last subkey and the
// final swap) are then left[] and right[], or current[] and waiting[].
[[gnu::always_inline]] inline void DecryptSixteenRounds(const std::uint32_t* table,
                                                        const std::uint32_t (&p)[18],
                                                        Lanes& lanes) {
#pragma GCC unroll 16
  for (int r = 16; r > 0; r -= 2) {
    lanes.RoundAll<true>(table, p[r]);
    lanes.RoundAll<false>(table, p[r - 1]);
  }
}

// CFB-8 decryption of the eight bytes at `in`: `window` is the feedback register of the first,
// and becomes the register after the last. The input is read before the output overwrites it.
[[gnu::always_inline]] inline void DecryptCfb8Group(const std::uint32_t* table,
                                                    const std::uint32_t (&subkeys)[18],
                                                    std::uint64_t& window, const std::uint8_t* in,
                                                    std::uint8_t* out) {
  std::uint64_t next;
  std::memcpy(&next, in, sizeof next);
  next = __builtin_bswap64(next);
  Lanes lanes;
#pragma GCC unroll 8
  for (int j = 0; j < kLanes; ++j) {
    const std::uint64_t reg = j == 0 ? window : (window << (8 * j)) | (next >> (64 - 8 * j));
    lanes.Load(j, static_cast<std::uint32_t>(reg >> 32) ^ subkeys[0],
               static_cast<std::uint32_t>(reg));
  }
  EncryptFifteenRounds(table, subkeys, lanes);
  std::uint8_t key_stream[kLanes];
#pragma GCC unroll 8
  for (int j = 0; j < kLanes; ++j) {
    const std::uint32_t word =
        j < kRegisterLanes ? lanes.right[j] : lanes.current[j - kRegisterLanes];
    key_stream[j] = static_cast<std::uint8_t>(word >> 24);
  }
#pragma GCC unroll 8
  for (int j = 0; j < kLanes; ++j) {
    out[j] = static_cast<std::uint8_t>(next >> (56 - 8 * j)) ^ key_stream[j];
  }
  window = next;
}

// CBC decryption of the eight blocks at `in`. `previous` is the ciphertext block before the
// first, and becomes the last one of the group.
[[gnu::always_inline]] inline void DecryptCbcGroup(const std::uint32_t* table,
                                                   const std::uint32_t (&subkeys)[18],
                                                   std::uint8_t (&previous)[kBlockBytes],
                                                   const std::uint8_t* in, std::uint8_t* out) {
  Lanes lanes;
#pragma GCC unroll 8
  for (int j = 0; j < kLanes; ++j) {
    lanes.Load(j, Load32(in + j * kBlockBytes) ^ subkeys[17], Load32(in + j * kBlockBytes + 4));
  }
  DecryptSixteenRounds(table, subkeys, lanes);
  // In place, block j's output overwrites the ciphertext that block j + 1 is xored with: the
  // last block is written first.
  std::uint8_t last[kBlockBytes];
  std::memcpy(last, in + (kLanes - 1) * kBlockBytes, kBlockBytes);
#pragma GCC unroll 8
  for (int j = kLanes - 1; j >= 0; --j) {
    const std::uint8_t* before = j == 0 ? previous : in + (j - 1) * kBlockBytes;
    const bool in_registers = j < kRegisterLanes;
    const std::uint32_t first =
        in_registers ? lanes.right[j]
                     : static_cast<std::uint32_t>(lanes.waiting[j - kRegisterLanes][0]);
    const std::uint32_t second = in_registers ? lanes.left[j] : lanes.current[j - kRegisterLanes];
    Store32(first ^ subkeys[0] ^ Load32(before), out + j * kBlockBytes);
    Store32(second ^ Load32(before + 4), out + j * kBlockBytes + 4);
  }
  std::memcpy(previous, last, kBlockBytes);
}

}  // namespace

void DecryptCfb8Bmi1Pairs(const Schedule& schedule, std::uint8_t* chain, const std::uint8_t* in,
                          std::uint8_t* out, std::size_t count) {
  if (count < kBmi1PairsFewestCfb8Bytes) {
    DecryptCfb8Bmi1(schedule, chain, in, out, count);
    return;
  }
  const PairTable pairs(schedule);
  if (pairs.words() == nullptr) {
    DecryptCfb8Bmi1(schedule, chain, in, out, count);
    return;
  }
  // The subkeys as the rounds read them, the last one mixed into the fifteenth, as in the bmi1
  // kernel; left to the caller's wipe of the stack like every other local.
  std::uint32_t subkeys[18];
  std::memcpy(subkeys, schedule.parray, sizeof subkeys);
  subkeys[15] ^= subkeys[17];
  std::uint64_t window;
  std::memcpy(&window, chain, sizeof window);
  window = __builtin_bswap64(window);
  std::size_t i = 0;
  for (; count - i >= kLanes; i += kLanes) {
    DecryptCfb8Group(pairs.words(), subkeys, window, in + i, out + i);
  }
  window = __builtin_bswap64(window);
  std::memcpy(chain, &window, sizeof window);
  if (i < count) DecryptCfb8Bmi1(schedule, chain, in + i, out + i, count - i);
}

void DecryptCbcBmi1Pairs(const Schedule& schedule, std::uint8_t* chain, const std::uint8_t* in,
                         std::uint8_t* out, std::size_t blocks) {
  if (blocks < kBmi1PairsFewestCbcBlocks) {
    DecryptCbcBmi1(schedule, chain, in, out, blocks);
    return;
  }
  const PairTable pairs(schedule);
  if (pairs.words() == nullptr) {
    DecryptCbcBmi1(schedule, chain, in, out, blocks);
    return;
  }
  std::uint32_t subkeys[18];
  std::memcpy(subkeys, schedule.parray, sizeof subkeys);
  std::uint8_t previous[kBlockBytes];
  std::memcpy(previous, chain, kBlockBytes);
  std::size_t b = 0;
  for (; blocks - b >= kLanes; b += kLanes) {
    DecryptCbcGroup(pairs.words(), subkeys, previous, in + b * kBlockBytes, out + b * kBlockBytes);
  }
  std::memcpy(chain, previous, kBlockBytes);
  if (b < blocks) {
    DecryptCbcBmi1(schedule, chain, in + b * kBlockBytes, out + b * kBlockBytes, blocks - b);
  }
}

}  // namespace blowpipe::blowfish
