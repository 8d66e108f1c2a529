// SHA-1's compression in plain C++, for the kernels compiled from it: the portable one, and the
// same code compiled for BMI2. Everything here has internal linkage, so that each kernel's file
// keeps its own copy, compiled for its own instruction set (see crypto/kernels.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <blowpipe/core.h>

namespace blowpipe::sha1 {
namespace {

constexpr std::size_t kBlockBytes = 64;

// FIPS 180-1: the constants K of rounds 0-19, 20-39, 40-59 and 60-79.
constexpr std::uint32_t kRound0To19 = 0x5A827999;
constexpr std::uint32_t kRound20To39 = 0x6ED9EBA1;
constexpr std::uint32_t kRound40To59 = 0x8F1BBCDC;
constexpr std::uint32_t kRound60To79 = 0xCA62C1D6;

inline std::uint32_t LoadBigEndian32(const std::uint8_t* bytes) noexcept {
  return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
         static_cast<std::uint32_t>(bytes[2]) << 8 | static_cast<std::uint32_t>(bytes[3]);
}

// Written out rather than RotateLeft32 or std::rotl, whose out-of-line copies, where the
// compiler makes them, are shared by every file of the program.
template <int kCount>
inline std::uint32_t Rotate(std::uint32_t x) noexcept {
  return (x << kCount) | (x >> (32 - kCount));
}

// The round functions f of FIPS 180-1, in forms with fewer operations than the standard's.
struct Choose {
  static std::uint32_t Apply(std::uint32_t b, std::uint32_t c, std::uint32_t d) noexcept {
    return d ^ (b & (c ^ d));
  }
};
struct Parity {
  static std::uint32_t Apply(std::uint32_t b, std::uint32_t c, std::uint32_t d) noexcept {
    return b ^ c ^ d;
  }
};
struct Majority {
  static std::uint32_t Apply(std::uint32_t b, std::uint32_t c, std::uint32_t d) noexcept {
    return (b & c) | (d & (b | c));
  }
};

// Schedule word t: the block's own words for t < 16, else expanded from the words before it,
// kept in a ring of 16. Expanding inside the rounds, word by word, keeps the compiler from
// vectorising the expansion, whose overlapping loads of just-stored words stall on store
// forwarding. (The kernels with AVX2 compute the schedule ahead, beside the rounds of the blocks
// before: crypto/sha1_schedule_rounds.h.)
template <int t>
inline std::uint32_t ScheduleWord(std::uint32_t* ring) noexcept {
  if constexpr (t >= 16) {
    ring[t % 16] =
        Rotate<1>(ring[(t - 3) % 16] ^ ring[(t - 8) % 16] ^ ring[(t - 14) % 16] ^ ring[t % 16]);
  }
  return ring[t % 16];
}

// One round with the working variables renamed instead of moved: the caller passes them
// rotated by one position for each following round, so five rounds bring them back in place.
// The new A depends on the last one only through rotl5(A), so that is added last: the rest is
// ready before it, and the chain from round to round is a rotation and one addition. The empty
// asm keeps the compiler from reassociating the sum, which it otherwise does with A first.
template <class Function, std::uint32_t kConstant>
inline void Round(std::uint32_t a, std::uint32_t& b, std::uint32_t c, std::uint32_t d,
                  std::uint32_t& e, std::uint32_t word) noexcept {
  std::uint32_t rest = e + word + kConstant + Function::Apply(b, c, d);
  asm("" : "+r"(rest));
  e = rest + Rotate<5>(a);
  b = Rotate<30>(b);
}

// Rounds kFirst to kFirst + 4, unrolled with the round numbers known at compile time.
template <class Function, std::uint32_t kConstant, int kFirst>
inline void FiveRounds(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d,
                       std::uint32_t& e, std::uint32_t* ring) noexcept {
  Round<Function, kConstant>(a, b, c, d, e, ScheduleWord<kFirst>(ring));
  Round<Function, kConstant>(e, a, b, c, d, ScheduleWord<kFirst + 1>(ring));
  Round<Function, kConstant>(d, e, a, b, c, ScheduleWord<kFirst + 2>(ring));
  Round<Function, kConstant>(c, d, e, a, b, ScheduleWord<kFirst + 3>(ring));
  Round<Function, kConstant>(b, c, d, e, a, ScheduleWord<kFirst + 4>(ring));
}

// Rounds kFirst to kFirst + 19, which share their function and constant.
template <class Function, std::uint32_t kConstant, int kFirst>
inline void TwentyRounds(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d,
                         std::uint32_t& e, std::uint32_t* ring) noexcept {
  FiveRounds<Function, kConstant, kFirst>(a, b, c, d, e, ring);
  FiveRounds<Function, kConstant, kFirst + 5>(a, b, c, d, e, ring);
  FiveRounds<Function, kConstant, kFirst + 10>(a, b, c, d, e, ring);
  FiveRounds<Function, kConstant, kFirst + 15>(a, b, c, d, e, ring);
}

// The kernel's work (see CompressKernel), with the chaining words in registers from block to
// block.
inline void CompressBlocks(std::uint32_t* chain, std::uint8_t* block, const std::uint8_t* input,
                           std::size_t blocks) noexcept {
  std::uint32_t h0 = chain[0], h1 = chain[1], h2 = chain[2], h3 = chain[3], h4 = chain[4];
  std::uint32_t ring[16];
  for (std::size_t n = 0; n < blocks; ++n) {
    if (input != block) std::memcpy(block, input + n * kBlockBytes, kBlockBytes);
    for (int t = 0; t < 16; ++t) ring[t] = LoadBigEndian32(block + 4 * t);

    std::uint32_t a = h0, b = h1, c = h2, d = h3, e = h4;
    TwentyRounds<Choose, kRound0To19, 0>(a, b, c, d, e, ring);
    TwentyRounds<Parity, kRound20To39, 20>(a, b, c, d, e, ring);
    TwentyRounds<Majority, kRound40To59, 40>(a, b, c, d, e, ring);
    TwentyRounds<Parity, kRound60To79, 60>(a, b, c, d, e, ring);
    h0 += a;
    h1 += b;
    h2 += c;
    h3 += d;
    h4 += e;
  }
  chain[0] = h0;
  chain[1] = h1;
  chain[2] = h2;
  chain[3] = h3;
  chain[4] = h4;
  // The schedule is message-derived; it does not outlive the compression.
  SecureFill(ring, sizeof ring, 0);
}

}  // namespace
}  // namespace blowpipe::sha1
