// SHA-1 kernel for CPUs with BMI2 but without the SHA extensions: the portable compression
// compiled for BMI2, whose rotation (RORX) writes a register of its own and so spares the copy
// that each of a round's two rotations otherwise takes. Compiled for BMI2; see crypto/kernels.h
// for what it must not use.
#include "crypto/sha1_kernels.h"
#include "crypto/sha1_rounds.h"

namespace blowpipe::sha1 {

void CompressBmi2(std::uint32_t* chain, std::uint8_t* block, const std::uint8_t* input,
                  std::size_t blocks) {
  CompressBlocks(chain, block, input, blocks);
}

}  // namespace blowpipe::sha1
