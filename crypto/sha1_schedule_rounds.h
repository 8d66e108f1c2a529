// SHA-1's compression for CPUs without the SHA extensions, in two streams: the rounds in general
// registers, and the message schedule in vector registers, two blocks at a time (one in each
// 128-bit half), with the round constants added in. The schedule of the next two blocks is
// computed among the rounds of these two, a group of four words after every eight rounds, so that
// the out-of-order core runs it beside the rounds' chain, which bounds the time. The rounds then
// read each schedule word with its constant from memory: one addition each.
//
// Each kernel built on this brings the vector operations (VectorOps), compiled for its own
// instruction set. Everything here has internal linkage, so that each kernel's file keeps its own
// copy (see crypto/kernels.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include <blowpipe/core.h>

#include "crypto/intrinsics.h"
#include "crypto/sha1_rounds.h"

namespace blowpipe::sha1 {
namespace {

// The schedule of two blocks with the constants added: group g (words 4g to 4g + 3) of the
// first block, then the same group of the second, 8 words per group.
constexpr int kGroups = 20;
constexpr int kPairWords = 8 * kGroups;

// Where word t of block `lane` (0 or 1) of a pair sits in its schedule.
constexpr int ScheduleIndex(int lane, int t) {
  return 8 * (t / 4) + 4 * lane + t % 4;
}

constexpr std::uint32_t RoundConstant(int t) {
  return t < 20 ? kRound0To19 : t < 40 ? kRound20To39 : t < 60 ? kRound40To59 : kRound60To79;
}

// The schedule of two blocks, one group of four words at a time. `Ops` gives the rotation and the
// three-way exclusive or of 32-bit lanes on __m256i.
template <class Ops>
class PairSchedule {
 public:
  // Loads the blocks at `first` and `second` (which may be the same) and stores their first
  // groups' schedule words. `Group<g>` must then be called for g = 4 to 19, in order.
  [[gnu::always_inline]] void Start(const std::uint8_t* first, const std::uint8_t* second,
                                    std::uint32_t* out) {
    // Each 32-bit word's bytes reversed: the words are big-endian.
    const __m256i big_endian =
        _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6, 5,
                         4, 11, 10, 9, 8, 15, 14, 13, 12);
    for (int i = 0; i < 4; ++i) {
      const __m256i bytes = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(second + 16 * i),
                                                reinterpret_cast<const __m128i*>(first + 16 * i));
      words_[i] = _mm256_shuffle_epi8(bytes, big_endian);
      Store(i, out);
    }
  }

  // Group g, from the eight groups before it, which `words_` holds at their index modulo 8.
  template <int kGroup>
  [[gnu::always_inline]] void Group(std::uint32_t* out) {
    constexpr auto back = [](int groups) { return (kGroup - groups) % 8; };
    __m256i group;
    if constexpr (kGroup < 8) {
      // W[t] = rotl1(W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16]); the last word's W[t-3] is this
      // group's first word, so it is left out and added after.
      const __m256i back14 = _mm256_alignr_epi8(words_[back(3)], words_[back(4)], 8);
      const __m256i back3 = _mm256_srli_si256(words_[back(1)], 4);
      group = Ops::template Rotate<1>(
          _mm256_xor_si256(Ops::Xor3(words_[back(4)], back14, words_[back(2)]), back3));
      group = _mm256_xor_si256(group, Ops::template Rotate<1>(_mm256_slli_si256(group, 12)));
    } else {
      // From t = 32 on, the same word as rotl2(W[t-6] ^ W[t-16] ^ W[t-28] ^ W[t-32]), which
      // reaches no nearer than six words back.
      const __m256i back6 = _mm256_alignr_epi8(words_[back(1)], words_[back(2)], 8);
      group = Ops::template Rotate<2>(
          _mm256_xor_si256(Ops::Xor3(back6, words_[back(4)], words_[back(7)]), words_[back(8)]));
    }
    words_[kGroup % 8] = group;
    Store(kGroup, out);
  }

  // The message words in vector registers, which the caller's stack wipe covers when spilled.
  void Clear() {
    for (__m256i& word : words_) word = _mm256_setzero_si256();
  }

 private:
  [[gnu::always_inline]] void Store(int group, std::uint32_t* out) {
    const __m256i constant = _mm256_set1_epi32(static_cast<int>(RoundConstant(4 * group)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(out + 8 * group),
                       _mm256_add_epi32(words_[group % 8], constant));
  }

  __m256i words_[8];
};

// The round functions split in two: the part from C and D alone, whose operands are a round
// older, added to E and the schedule word first; then the part that needs B, the last round's A,
// which with the rotation of A bounds the rounds' chain. Majority is the sum of two parts with no
// bit in common: C & D where C and D agree, B where they differ. The other two are all B's part.
struct ChooseParts {
  static std::uint32_t Early(std::uint32_t, std::uint32_t) noexcept { return 0; }
  static std::uint32_t Late(std::uint32_t b, std::uint32_t c, std::uint32_t d) noexcept {
    return Choose::Apply(b, c, d);
  }
};
struct ParityParts {
  static std::uint32_t Early(std::uint32_t, std::uint32_t) noexcept { return 0; }
  static std::uint32_t Late(std::uint32_t b, std::uint32_t c, std::uint32_t d) noexcept {
    return Parity::Apply(b, c, d);
  }
};
struct MajorityParts {
  static std::uint32_t Early(std::uint32_t c, std::uint32_t d) noexcept { return c & d; }
  static std::uint32_t Late(std::uint32_t b, std::uint32_t c, std::uint32_t d) noexcept {
    return b & (c ^ d);
  }
};

// One round, the variables renamed as in Round (crypto/sha1_rounds.h), `word` the schedule word
// with its constant. The empty asms keep the sum in the order that shortens the chain.
template <class Parts>
[[gnu::always_inline]] inline void ScheduledRound(std::uint32_t a, std::uint32_t& b,
                                                  std::uint32_t c, std::uint32_t d,
                                                  std::uint32_t& e, std::uint32_t word) {
  std::uint32_t rest = e + word + Parts::Early(c, d);
  asm("" : "+r"(rest));
  rest += Parts::Late(b, c, d);
  asm("" : "+r"(rest));
  e = rest + Rotate<5>(a);
  b = Rotate<30>(b);
}

// Rounds kFirst to kFirst + 4 of block `kLane`.
template <class Parts, int kLane, int kFirst>
[[gnu::always_inline]] inline void FiveScheduledRounds(std::uint32_t& a, std::uint32_t& b,
                                                       std::uint32_t& c, std::uint32_t& d,
                                                       std::uint32_t& e,
                                                       const std::uint32_t* schedule) {
  ScheduledRound<Parts>(a, b, c, d, e, schedule[ScheduleIndex(kLane, kFirst)]);
  ScheduledRound<Parts>(e, a, b, c, d, schedule[ScheduleIndex(kLane, kFirst + 1)]);
  ScheduledRound<Parts>(d, e, a, b, c, schedule[ScheduleIndex(kLane, kFirst + 2)]);
  ScheduledRound<Parts>(c, d, e, a, b, schedule[ScheduleIndex(kLane, kFirst + 3)]);
  ScheduledRound<Parts>(b, c, d, e, a, schedule[ScheduleIndex(kLane, kFirst + 4)]);
}

template <int kFirst>
using PartsOf = std::conditional_t < kFirst < 20,
      ChooseParts, std::conditional_t<kFirst<40 || kFirst >= 60, ParityParts, MajorityParts>>;

// The eighty rounds of one block as 16 steps of five, each step followed by `between(step)`.
template <int kLane, class Between, int... kSteps>
[[gnu::always_inline]] inline void EightyRounds(std::uint32_t* chain, const std::uint32_t* schedule,
                                                Between&& between,
                                                std::integer_sequence<int, kSteps...>) {
  std::uint32_t a = chain[0], b = chain[1], c = chain[2], d = chain[3], e = chain[4];
  ((FiveScheduledRounds<PartsOf<5 * kSteps>, kLane, 5 * kSteps>(a, b, c, d, e, schedule),
    between(std::integral_constant<int, kSteps>())),
   ...);
  chain[0] += a;
  chain[1] += b;
  chain[2] += c;
  chain[3] += d;
  chain[4] += e;
}

// The compression of CompressKernel (crypto/sha1_kernels.h) on PairSchedule<Ops>.
template <class Ops>
[[gnu::always_inline]] inline void CompressScheduled(std::uint32_t* chain, std::uint8_t* block,
                                                     const std::uint8_t* input,
                                                     std::size_t blocks) {
  // A block alone has no rounds before it to hide its schedule among: the schedule inside its
  // rounds costs less (the last blocks of a message, and every call of a short one).
  if (blocks == 1) {
    CompressBlocks(chain, block, input, blocks);
    return;
  }
  // Two pairs' schedules: the rounds read one while the next pair's is written to the other.
  alignas(32) std::uint32_t schedules[2][kPairWords];
  std::uint32_t h[5] = {chain[0], chain[1], chain[2], chain[3], chain[4]};
  PairSchedule<Ops> schedule;
  // The pair that starts at block n; a last block alone is paired with itself.
  auto start = [&](std::size_t n, std::uint32_t* out) {
    const std::uint8_t* first = input + n * kBlockBytes;
    schedule.Start(first, n + 1 < blocks ? first + kBlockBytes : first, out);
  };
  auto all_groups = [&]<int... kGroups>(std::uint32_t * out,
                                        std::integer_sequence<int, kGroups...>) {
    (schedule.template Group<kGroups + 4>(out), ...);
  };
  start(0, schedules[0]);
  all_groups(schedules[0], std::make_integer_sequence<int, kGroups - 4>());
  for (std::size_t n = 0; n < blocks; n += 2) {
    const std::uint32_t* current = schedules[(n / 2) % 2];
    std::uint32_t* next = schedules[(n / 2 + 1) % 2];
    const bool more = n + 2 < blocks;
    // The next pair's schedule: its first four groups now, the other 16 after every other step
    // of five rounds of this pair, the first eight in its first block's rounds.
    if (more) start(n + 2, next);
    auto group_after = [&]<int kOffset>(auto step) {
      constexpr int kStep = decltype(step)::value;
      if constexpr (kStep % 2 == 1) {
        if (more) schedule.template Group<kOffset + kStep / 2>(next);
      }
    };
    auto first_half = [&](auto step) { group_after.template operator()<4>(step); };
    auto second_half = [&](auto step) { group_after.template operator()<12>(step); };
    if (input != block) std::memcpy(block, input + n * kBlockBytes, kBlockBytes);
    EightyRounds<0>(h, current, first_half, std::make_integer_sequence<int, 16>());
    if (n + 1 < blocks) {
      if (input != block) std::memcpy(block, input + (n + 1) * kBlockBytes, kBlockBytes);
      EightyRounds<1>(h, current, second_half, std::make_integer_sequence<int, 16>());
    }
  }
  std::memcpy(chain, h, sizeof h);
  // The schedules are message-derived; they do not outlive the compression.
  schedule.Clear();
  SecureFill(schedules, sizeof schedules, 0);
}

}  // namespace
}  // namespace blowpipe::sha1
