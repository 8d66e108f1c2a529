// SHA-1 kernel on the x86 SHA extensions: SHA1RNDS4 runs four rounds, SHA1NEXTE derives the
// next four rounds' E from A, and SHA1MSG1 and SHA1MSG2 expand the schedule four words at a
// time. All four take turns on one unit, whose time bounds the kernel; with AVX-512 the
// schedule moves off it (sha1_shani_avx512.cpp).
//
// Compiled for the SHA extensions with SSE4.1; see crypto/kernels.h for what it must not
// use.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#include "crypto/sha1_kernels.h"

namespace blowpipe::sha1 {
namespace {

constexpr std::size_t kBlockBytes = 64;

// Four schedule words W[4g] to W[4g + 3] in a vector, W[4g] in the top lane, where SHA1RNDS4
// expects the first word. `words` holds those of groups g - 4 to g - 1, each at its group's
// index modulo 4, and on return those of g - 3 to g.
template <int kGroup>
[[gnu::always_inline]] inline __m128i ScheduleGroup(__m128i (&words)[4]) {
  if constexpr (kGroup >= 4) {
    // W[t] = rotl1(W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16]): MSG1 xors the words 16 and 14 back, the
    // xor adds those 8 back, MSG2 those 3 back with the rotation.
    const __m128i partial = _mm_sha1msg1_epu32(words[kGroup % 4], words[(kGroup + 1) % 4]);
    words[kGroup % 4] = _mm_sha1msg2_epu32(_mm_xor_si128(partial, words[(kGroup + 2) % 4]),
                                           words[(kGroup + 3) % 4]);
  }
  return words[kGroup % 4];
}

// Rounds 4g to 4g + 3. `before` is the state before the previous group (for group 0 the
// vector whose top lane is E), from which SHA1NEXTE takes this group's E.
template <int kGroup>
[[gnu::always_inline]] inline void FourRounds(__m128i& abcd, __m128i& before, __m128i (&words)[4]) {
  const __m128i schedule = ScheduleGroup<kGroup>(words);
  const __m128i e =
      kGroup == 0 ? _mm_add_epi32(before, schedule) : _mm_sha1nexte_epu32(before, schedule);
  before = abcd;
  abcd = _mm_sha1rnds4_epu32(abcd, e, kGroup / 5);
}

template <int... kGroups>
[[gnu::always_inline]] inline void EightyRounds(__m128i& abcd, __m128i& before, __m128i (&words)[4],
                                                std::integer_sequence<int, kGroups...>) {
  (FourRounds<kGroups>(abcd, before, words), ...);
}

}  // namespace

void CompressShaNi(std::uint32_t* chain, std::uint8_t* block, const std::uint8_t* input,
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
    __m128i words[4];
    for (int i = 0; i < 4; ++i) {
      auto* piece = reinterpret_cast<__m128i*>(block + 16 * i);
      const __m128i bytes =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + n * kBlockBytes + 16 * i));
      if (input != block) _mm_storeu_si128(piece, bytes);
      words[i] = _mm_shuffle_epi8(bytes, big_endian);
    }
    const __m128i abcd_before = abcd;
    const __m128i e_before = e;
    __m128i before = e;
    EightyRounds(abcd, before, words, std::make_integer_sequence<int, 20>());
    // E after the rounds is rotl30 of A before the last four, which SHA1NEXTE adds to E.
    e = _mm_sha1nexte_epu32(before, e_before);
    abcd = _mm_add_epi32(abcd, abcd_before);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), _mm_shuffle_epi32(abcd, 0x1B));
  chain[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e, 3));
}

}  // namespace blowpipe::sha1
