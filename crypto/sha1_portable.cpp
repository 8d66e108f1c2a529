// SHA-1 portable kernel: the FIPS 180-1 compression in plain C++.
#include "crypto/sha1_kernels.h"
#include "crypto/sha1_rounds.h"

namespace blowpipe::sha1 {

void CompressPortable(std::uint32_t* chain, std::uint8_t* block, const std::uint8_t* input,
                      std::size_t blocks) {
  CompressBlocks(chain, block, input, blocks);
}

}  // namespace blowpipe::sha1
