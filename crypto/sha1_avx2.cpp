// SHA-1 kernel for CPUs with AVX2 and BMI2 but without the SHA extensions: the rounds in general
// registers, with BMI2's rotation (RORX) into a register of its own, beside the schedule of the
// next two blocks in AVX2 (crypto/sha1_schedule_rounds.h).
//
// Compiled for AVX2 and BMI2; see crypto/kernels.h for what it must not use.
#include "crypto/sha1_kernels.h"
#include "crypto/sha1_schedule_rounds.h"

namespace blowpipe::sha1 {
namespace {

struct Avx2Ops {
  template <int kCount>
  [[gnu::always_inline]] static __m256i Rotate(__m256i x) {
    return _mm256_or_si256(_mm256_slli_epi32(x, kCount), _mm256_srli_epi32(x, 32 - kCount));
  }
  [[gnu::always_inline]] static __m256i Xor3(__m256i x, __m256i y, __m256i z) {
    return _mm256_xor_si256(_mm256_xor_si256(x, y), z);
  }
};

}  // namespace

void CompressAvx2(std::uint32_t* chain, std::uint8_t* block, const std::uint8_t* input,
                  std::size_t blocks) {
  CompressScheduled<Avx2Ops>(chain, block, input, blocks);
}

}  // namespace blowpipe::sha1
