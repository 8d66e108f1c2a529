// SHA-1 kernel on the x86 SHA extensions: SHA1RNDS4 runs four rounds, SHA1NEXTE derives the
// next four rounds' E from A, and SHA1MSG1 and SHA1MSG2 expand the schedule four words at a
// time. All four take turns on one unit, whose time bounds the kernel; with AVX-512 the
// schedule moves off it (sha1_shani_avx512.cpp).
//
// Compiled for the SHA extensions with SSE4.1; see crypto/kernels.h for what it must not
// use.
#include <cstddef>
#include <cstdint>

#include "crypto/intrinsics.h"
#include "crypto/sha1_kernels.h"
#include "crypto/sha1_shani_rounds.h"

namespace blowpipe::sha1 {
namespace {

// The schedule on the SHA extensions' own instructions, four words at a time; `words` holds
// the groups g - 4 to g - 1, each at its group's index modulo 4, and on return g - 3 to g.
struct ExtensionSchedule {
  static constexpr int kRing = 4;

  template <int kGroup>
  [[gnu::always_inline]] static __m128i Group(__m128i (&words)[kRing]) {
    if constexpr (kGroup >= 4) {
      // W[t] = rotl1(W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16]): MSG1 xors the words 16 and 14 back,
      // the xor adds those 8 back, MSG2 those 3 back with the rotation.
      const __m128i partial = _mm_sha1msg1_epu32(words[kGroup % 4], words[(kGroup + 1) % 4]);
      words[kGroup % 4] = _mm_sha1msg2_epu32(_mm_xor_si128(partial, words[(kGroup + 2) % 4]),
                                             words[(kGroup + 3) % 4]);
    }
    return words[kGroup % 4];
  }
};

}  // namespace

void CompressShaNi(std::uint32_t* chain, std::uint8_t* block, const std::uint8_t* input,
                   std::size_t blocks) {
  CompressWithShaRounds<ExtensionSchedule>(chain, block, input, blocks);
}

}  // namespace blowpipe::sha1
