// SHA-1 kernel on the x86 SHA extensions with AVX-512: SHA1RNDS4 runs four rounds and SHA1NEXTE
// derives the next four rounds' E from A, while the schedule is expanded in plain vector
// instructions, with AVX-512's rotation (VPROLD) in one instruction. The rounds form one chain of
// SHA1RNDS4s; the schedule runs beside it on other units.
//
// Compiled for the SHA extensions, SSE4.1 and AVX-512 F and VL; see crypto/kernels.h for what it
// must not use.
#include <cstddef>
#include <cstdint>

#include "crypto/intrinsics.h"
#include "crypto/sha1_kernels.h"
#include "crypto/sha1_shani_rounds.h"

namespace blowpipe::sha1 {
namespace {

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
struct VectorSchedule {
  static constexpr int kRing = 8;

  template <int kGroup>
  [[gnu::always_inline]] static __m128i Group(__m128i (&words)[kRing]) {
    constexpr auto back = [](int groups) { return (kGroup - groups) % 8; };
    if constexpr (kGroup >= 4 && kGroup < 8) {
      // W[t-14] .. W[t-11], and W[t-3] .. W[t-1] with a zero for W[t], which it lacks.
      const __m128i back14 = _mm_alignr_epi8(words[back(4)], words[back(3)], 8);
      const __m128i back3 = _mm_slli_si128(words[back(1)], 4);
      const __m128i mixed = _mm_xor_si128(_mm_xor_si128(words[back(4)], back14),
                                          _mm_xor_si128(words[back(2)], back3));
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
};

}  // namespace

void CompressShaNiAvx512(std::uint32_t* chain, std::uint8_t* block, const std::uint8_t* input,
                         std::size_t blocks) {
  CompressWithShaRounds<VectorSchedule>(chain, block, input, blocks);
}

}  // namespace blowpipe::sha1
