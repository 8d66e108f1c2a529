// SHA-1's compression on the x86 SHA extensions, for the kernels built on them: SHA1RNDS4 runs
// four rounds and SHA1NEXTE derives the next four rounds' E from A; each kernel brings its own
// message schedule. Everything here has internal linkage, so that each kernel's file keeps its
// own copy, compiled for its own instruction set (see crypto/kernels.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "crypto/intrinsics.h"

namespace blowpipe::sha1 {
namespace {

constexpr std::size_t kShaBlockBytes = 64;

// Rounds 4g to 4g + 3. `before` is the state before the previous group (for group 0 the
// vector whose top lane is E), from which SHA1NEXTE takes this group's E. Schedule::Group<g>
// gives the group's four schedule words, W[4g] in the top lane, where SHA1RNDS4 expects the
// first word, from the ring `words` of Schedule::kRing groups.
template <class Schedule, int kGroup>
[[gnu::always_inline]] inline void FourRounds(__m128i& abcd, __m128i& before,
                                              __m128i (&words)[Schedule::kRing]) {
  const __m128i schedule = Schedule::template Group<kGroup>(words);
  const __m128i e =
      kGroup == 0 ? _mm_add_epi32(before, schedule) : _mm_sha1nexte_epu32(before, schedule);
  before = abcd;
  abcd = _mm_sha1rnds4_epu32(abcd, e, kGroup / 5);
}

template <class Schedule, int... kGroups>
[[gnu::always_inline]] inline void EightyRounds(__m128i& abcd, __m128i& before,
                                                __m128i (&words)[Schedule::kRing],
                                                std::integer_sequence<int, kGroups...>) {
  (FourRounds<Schedule, kGroups>(abcd, before, words), ...);
}

// The compression of CompressKernel (crypto/sha1_kernels.h) with the schedule of `Schedule`.
template <class Schedule>
[[gnu::always_inline]] inline void CompressWithShaRounds(std::uint32_t* chain, std::uint8_t* block,
                                                         const std::uint8_t* input,
                                                         std::size_t blocks) {
  // Bytes reversed in the whole vector: big-endian words, the first in the top lane.
  const __m128i big_endian = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  // H0 in the top lane, as SHA1RNDS4 has A.
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(chain)), 0x1B);
  __m128i e = _mm_set_epi32(static_cast<int>(chain[4]), 0, 0, 0);
  for (std::size_t n = 0; n < blocks; ++n) {
    // The block passes through the object's message block, in 16-byte pieces: a wider copy
    // would leave the upper halves of vector registers in use, and every SHA instruction (which
    // has only the legacy encoding) would then wait for their state to be saved.
    __m128i words[Schedule::kRing];
    for (int i = 0; i < 4; ++i) {
      auto* piece = reinterpret_cast<__m128i*>(block + 16 * i);
      const __m128i bytes =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + n * kShaBlockBytes + 16 * i));
      if (input != block) _mm_storeu_si128(piece, bytes);
      words[i] = _mm_shuffle_epi8(bytes, big_endian);
    }
    const __m128i abcd_before = abcd;
    const __m128i e_before = e;
    __m128i before = e;
    EightyRounds<Schedule>(abcd, before, words, std::make_integer_sequence<int, 20>());
    // E after the rounds is rotl30 of A before the last four, which SHA1NEXTE adds to E.
    e = _mm_sha1nexte_epu32(before, e_before);
    abcd = _mm_add_epi32(abcd, abcd_before);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), _mm_shuffle_epi32(abcd, 0x1B));
  chain[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e, 3));
}

}  // namespace
}  // namespace blowpipe::sha1
