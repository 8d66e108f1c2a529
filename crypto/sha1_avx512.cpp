// SHA-1 kernel for CPUs with AVX-512 but without the SHA extensions: as the AVX2 kernel
// (crypto/sha1_avx2.cpp), with AVX-512's rotation (VPROLD) and three-way exclusive or
// (VPTERNLOGD) in one instruction each, on the 256-bit registers.
//
// Compiled for AVX2, BMI2 and AVX-512 F and VL; see crypto/kernels.h for what it must not use.
#include "crypto/sha1_kernels.h"
#include "crypto/sha1_schedule_rounds.h"

namespace blowpipe::sha1 {
namespace {

struct Avx512Ops {
  template <int kCount>
  [[gnu::always_inline]] static __m256i Rotate(__m256i x) {
    return _mm256_rol_epi32(x, kCount);
  }
  [[gnu::always_inline]] static __m256i Xor3(__m256i x, __m256i y, __m256i z) {
    return _mm256_ternarylogic_epi32(x, y, z, 0x96);
  }
};

}  // namespace

void CompressAvx512(std::uint32_t* chain, std::uint8_t* block, const std::uint8_t* input,
                    std::size_t blocks) {
  CompressScheduled<Avx512Ops>(chain, block, input, blocks);
}

}  // namespace blowpipe::sha1
