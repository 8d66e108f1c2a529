// Blowfish BMI1 kernel: CFB-8 and CBC decryption, five blocks side by side in general registers.
//
// The rounds are bound by the integer ALUs. A round is eleven instructions, nine of them on the
// ALUs: byte 0 of the round function's input is shifted out of a copy (whose move the renamer
// takes), bytes 1 and 2 are taken with BEXTR, byte 3 with a zero-extending move, and the four
// look-ups and the subkey are memory operands of the ADD, XOR, ADD and XOR that combine them.
// That takes fifteen registers for five blocks: their ten halves, the S-boxes' base, BEXTR's
// two controls and two scratch registers; the subkeys are read from a copy on the stack, which
// needs no register of its own. Written in C, the compiler spends a shift, an addition or a
// spill on many of these, so each round is one asm statement whose registers it chooses.
//
// On an AMD Zen 3 core five blocks are the fastest, with the round in asm faster than the same
// round in C, and taking byte 2 from a high-byte register (AH) changes nothing
// (bench/results/amd-bmi1/performance.md, "Kernel designs tried").
//
// Compiled for BMI1; see crypto/kernels.h for what it must not use.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crypto/blowfish_kernels.h"

namespace blowpipe::blowfish {
namespace {

constexpr int kBlockBytes = 8;
constexpr int kLanes = 5;

[[gnu::always_inline]] inline std::uint32_t Load32(const std::uint8_t* bytes) {
  std::uint32_t word;
  std::memcpy(&word, bytes, sizeof word);
  return __builtin_bswap32(word);
}
[[gnu::always_inline]] inline void Store32(std::uint32_t word, std::uint8_t* bytes) {
  word = __builtin_bswap32(word);
  std::memcpy(bytes, &word, sizeof word);
}

// One round on `half`: half ^= subkey ^ F(other). The subkey goes in first, while F's look-ups
// are still under way.
[[gnu::always_inline]] inline void Round(const std::uint32_t* sbox, const std::uint32_t& subkey,
                                         std::uint32_t other, std::uint32_t& half) {
  std::uint32_t f;
  std::uint64_t index;
  // clang-format off
  asm("movl %k[other], %k[index]\n\t"
      "shrl $24, %k[index]\n\t"
      "movl (%[sbox],%[index],4), %k[f]\n\t"
      "bextrl %k[byte1], %k[other], %k[index]\n\t"
      "addl 1024(%[sbox],%[index],4), %k[f]\n\t"
      "bextrl %k[byte2], %k[other], %k[index]\n\t"
      "xorl 2048(%[sbox],%[index],4), %k[f]\n\t"
      "movzbl %b[other], %k[index]\n\t"
      "addl 3072(%[sbox],%[index],4), %k[f]\n\t"
      "xorl %[subkey], %k[half]\n\t"
      "xorl %k[f], %k[half]"
      : [half] "+r"(half), [f] "=&r"(f), [index] "=&r"(index)
      : [other] "r"(other), [sbox] "r"(sbox), [byte1] "r"(0x0810u), [byte2] "r"(0x0808u),
        [subkey] "m"(subkey), "m"(*reinterpret_cast<const std::uint32_t(*)[1024]>(sbox)));
  // clang-format on
}

template <int kCount>
[[gnu::always_inline]] inline void RoundLanes(const std::uint32_t* sbox,
                                              const std::uint32_t& subkey,
                                              const std::uint32_t (&other)[kCount],
                                              std::uint32_t (&half)[kCount]) {
#pragma GCC unroll 16
  for (int j = 0; j < kCount; ++j) Round(sbox, subkey, other[j], half[j]);
}

template <int kCount>
[[gnu::always_inline]] inline void EncryptFirstWords(const std::uint32_t* sbox,
                                                     const std::uint32_t (&p)[18],
                                                     std::uint32_t (&left)[kCount],
                                                     std::uint32_t (&right)[kCount]) {
#pragma GCC unroll 16
  for (int j = 0; j < kCount; ++j) left[j] ^= p[0];
#pragma GCC unroll 16
  for (int r = 1; r < 15; r += 2) {
    RoundLanes(sbox, p[r], left, right);
    RoundLanes(sbox, p[r + 1], right, left);
  }
  RoundLanes(sbox, p[15], left, right);
}

template <int kCount>
[[gnu::always_inline]] inline void DecryptLanes(const std::uint32_t* sbox,
                                                const std::uint32_t (&p)[18],
                                                std::uint32_t (&left)[kCount],
                                                std::uint32_t (&right)[kCount]) {
#pragma GCC unroll 16
  for (int j = 0; j < kCount; ++j) left[j] ^= p[17];
#pragma GCC unroll 16
  for (int r = 16; r > 0; r -= 2) {
    RoundLanes(sbox, p[r], left, right);
    RoundLanes(sbox, p[r - 1], right, left);
  }
#pragma GCC unroll 16
  for (int j = 0; j < kCount; ++j) right[j] ^= p[0];
}

// CFB-8 decryption of the kCount bytes at in[0..kCount), kCount at most 8, as one group of lanes:
// `window` is the feedback register of the first, and becomes the register after the last.
template <int kCount>
[[gnu::always_inline]] inline void DecryptCfb8Group(const std::uint32_t* sbox,
                                                    const std::uint32_t (&subkeys)[18],
                                                    std::uint64_t& window, const std::uint8_t* in,
                                                    std::uint8_t* out) {
  std::uint64_t next = 0;
  std::memcpy(&next, in, kCount);
  next = __builtin_bswap64(next);
  std::uint32_t left[kCount];
  std::uint32_t right[kCount];
#pragma GCC unroll 16
  for (int j = 0; j < kCount; ++j) {
    const std::uint64_t reg = j == 0 ? window : (window << (8 * j)) | (next >> (64 - 8 * j));
    left[j] = static_cast<std::uint32_t>(reg >> 32);
    right[j] = static_cast<std::uint32_t>(reg);
  }
  EncryptFirstWords(sbox, subkeys, left, right);
#pragma GCC unroll 16
  for (int j = 0; j < kCount; ++j) {
    out[j] = static_cast<std::uint8_t>((next >> (56 - 8 * j)) ^ (right[j] >> 24));
  }
  window = (window << (8 * kCount)) | (next >> (64 - 8 * kCount));
}

// CBC decryption of the kCount blocks at `in` as one group of lanes. `previous` is the
// ciphertext block before the first, and becomes the last one of the group.
template <int kCount>
[[gnu::always_inline]] inline void DecryptCbcGroup(const std::uint32_t* sbox,
                                                   const std::uint32_t (&subkeys)[18],
                                                   std::uint8_t (&previous)[kBlockBytes],
                                                   const std::uint8_t* input,
                                                   std::uint8_t* output) {
  std::uint32_t left[kCount];
  std::uint32_t right[kCount];
#pragma GCC unroll 16
  for (int j = 0; j < kCount; ++j) {
    left[j] = Load32(input + j * kBlockBytes);
    right[j] = Load32(input + j * kBlockBytes + 4);
  }
  DecryptLanes(sbox, subkeys, left, right);
  // In place, block j's output overwrites the ciphertext that block j + 1 is xored with: the
  // last block is written first.
  std::uint8_t last[kBlockBytes];
  std::memcpy(last, input + (kCount - 1) * kBlockBytes, kBlockBytes);
#pragma GCC unroll 16
  for (int j = kCount - 1; j >= 0; --j) {
    const std::uint8_t* before = j == 0 ? previous : input + (j - 1) * kBlockBytes;
    const std::uint32_t before_left = Load32(before);
    const std::uint32_t before_right = Load32(before + 4);
    Store32(right[j] ^ before_left, output + j * kBlockBytes);
    Store32(left[j] ^ before_right, output + j * kBlockBytes + 4);
  }
  std::memcpy(previous, last, kBlockBytes);
}

}  // namespace

void DecryptCfb8Bmi1(const Schedule& schedule, std::uint8_t* chain, const std::uint8_t* in,
                     std::uint8_t* out, std::size_t count) {
  const std::uint32_t* sbox = schedule.sbox[0];
  // The subkeys as the rounds read them (see Round), left to the caller's wipe of the stack like
  // every other local. The last subkey changes only the word whose first byte is the key
  // stream byte, right after the fifteenth round: it is mixed in with that round's.
  std::uint32_t subkeys[18];
  std::memcpy(subkeys, schedule.parray, sizeof subkeys);
  subkeys[15] ^= subkeys[17];
  // The feedback register, the 8 ciphertext bytes before byte i, as one big-endian word; the
  // register of byte i + j is its last 8 - j bytes followed by the first j of the group's. The
  // group's input is read before its output overwrites it.
  std::uint64_t window;
  std::memcpy(&window, chain, sizeof window);
  window = __builtin_bswap64(window);
  std::size_t i = 0;
  for (; count - i >= kLanes; i += kLanes) {
    DecryptCfb8Group<kLanes>(sbox, subkeys, window, in + i, out + i);
  }
  // The last bytes as one group of fewer lanes, side by side like the others: one by one, each
  // would wait for a whole encryption (a 32-byte run ends in two such bytes).
  static_assert(kLanes == 5);
  // clang-format off
  switch (count - i) {
    case 4: DecryptCfb8Group<4>(sbox, subkeys, window, in + i, out + i); break;
    case 3: DecryptCfb8Group<3>(sbox, subkeys, window, in + i, out + i); break;
    case 2: DecryptCfb8Group<2>(sbox, subkeys, window, in + i, out + i); break;
    case 1: DecryptCfb8Group<1>(sbox, subkeys, window, in + i, out + i); break;
    default: break;
  }
  // clang-format on
  window = __builtin_bswap64(window);
  std::memcpy(chain, &window, sizeof window);
}

void DecryptCbcBmi1(const Schedule& schedule, std::uint8_t* chain, const std::uint8_t* in,
                    std::uint8_t* out, std::size_t blocks) {
  const std::uint32_t* sbox = schedule.sbox[0];
  std::uint32_t subkeys[18];  // as the rounds read them (see Round)
  std::memcpy(subkeys, schedule.parray, sizeof subkeys);
  std::uint8_t previous[kBlockBytes];
  std::memcpy(previous, chain, kBlockBytes);
  std::size_t b = 0;
  for (; blocks - b >= kLanes; b += kLanes) {
    DecryptCbcGroup<kLanes>(sbox, subkeys, previous, in + b * kBlockBytes, out + b * kBlockBytes);
  }
  // The last blocks as one group of fewer lanes, as in CFB-8.
  static_assert(kLanes == 5);
  const std::uint8_t* input = in + b * kBlockBytes;
  std::uint8_t* output = out + b * kBlockBytes;
  // clang-format off
  switch (blocks - b) {
    case 4: DecryptCbcGroup<4>(sbox, subkeys, previous, input, output); break;
    case 3: DecryptCbcGroup<3>(sbox, subkeys, previous, input, output); break;
    case 2: DecryptCbcGroup<2>(sbox, subkeys, previous, input, output); break;
    case 1: DecryptCbcGroup<1>(sbox, subkeys, previous, input, output); break;
    default: break;
  }
  // clang-format on
  std::memcpy(chain, previous, kBlockBytes);
}

}  // namespace blowpipe::blowfish
