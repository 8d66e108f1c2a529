// SHA-1 kernel on the x86 SHA extensions with AVX-512: SHA1RNDS4 runs four rounds and SHA1NEXTE
// derives the next four rounds' E from A, while the schedule is expanded in plain vector
// instructions, with AVX-512's rotation (VPROLD) in one instruction. The rounds form one chain of
// SHA1RNDS4s; the schedule runs beside it on other units.
//
// Compiled for the SHA extensions, SSE4.1 and AVX-512 F and VL; see crypto/kernels.h for what it
// must not use.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#include "crypto/sha1_kernels.h"

namespace blowpipe::sha1 {
namespace {

constexpr std::size_t kBlockBytes = 64;

template <int kCount>
[[gnu::always_inline]] inline __m128i RotateLeft(__m128i x) {
  return _mm_rol_epi32(x, kCount);
}

// The schedule words W[4g] to W[4g + 3] in a vector, W[4g] in the top lane, where SHA1RNDS4
// expects the first word. `words` holds those of groups g - 8 to g - 1, each at its group's index
// modulo 8.
//
// They are computed with plain vector instructions rather than SHA1MSG1 and SHA1MSG2, which run
// on the same unit as SHA1RNDS4 and take a fifth of the block's time there; with a rotation in
// three instructions (SSE) the plain schedule would cost more than it saves. W[t] =
// rotl1(W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16]) needs W[t-3], which a group computes itself for its
// last word; from t = 32 on, the equivalent rotl2(W[t-6] ^ W[t-16] ^ W[t-28] ^ W[t-32]) reaches
// no nearer than six words back.
template <int kGroup>
[[gnu::always_inline]] inline __m128i ScheduleGroup(__m128i (&words)[8]) {
  constexpr auto back = [](int groups) { return (kGroup - groups) % 8; };
  if constexpr (kGroup >= 4 && kGroup < 8) {
    // W[t-14] .. W[t-11], and W[t-3] .. W[t-1] with a zero for W[t], which it lacks.
    const __m128i back14 = _mm_alignr_epi8(words[back(4)], words[back(3)], 8);
    const __m128i back3 = _mm_slli_si128(words[back(1)], 4);
    const __m128i mixed =
        _mm_xor_si128(_mm_xor_si128(words[back(4)], back14), _mm_xor_si128(words[back(2)], back3));
    __m128i group = RotateLeft<1>(mixed);
    // The last word, in lane 0, lacks rotl1(W[t]), the top lane.
    group = _mm_xor_si128(group, RotateLeft<1>(_mm_srli_si128(group, 12)));
    words[kGroup % 8] = group;
  } else if constexpr (kGroup >= 8) {
    const __m128i back6 = _mm_alignr_epi8(words[back(2)], words[back(1)], 8);
    const __m128i mixed = _mm_xor_si128(_mm_xor_si128(back6, words[back(4)]),
                                        _mm_xor_si128(words[back(7)], words[back(8)]));
    words[kGroup % 8] = RotateLeft<2>(mixed);
  }
  return words[kGroup % 8];
}

// Rounds 4g to 4g + 3. `before` is the state before the previous group (for group 0 the
// vector whose top lane is E), from which SHA1NEXTE takes this group's E.
template <int kGroup>
[[gnu::always_inline]] inline void FourRounds(__m128i& abcd, __m128i& before, __m128i (&words)[8]) {
  const __m128i schedule = ScheduleGroup<kGroup>(words);
  const __m128i e =
      kGroup == 0 ? _mm_add_epi32(before, schedule) : _mm_sha1nexte_epu32(before, schedule);
  before = abcd;
  abcd = _mm_sha1rnds4_epu32(abcd, e, kGroup / 5);
}

template <int... kGroups>
[[gnu::always_inline]] inline void EightyRounds(__m128i& abcd, __m128i& before, __m128i (&words)[8],
                                                std::integer_sequence<int, kGroups...>) {
  (FourRounds<kGroups>(abcd, before, words), ...);
}

}  // namespace

void CompressShaNiAvx512(std::uint32_t* chain, std::uint8_t* block, const std::uint8_t* input,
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
    __m128i words[8];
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
