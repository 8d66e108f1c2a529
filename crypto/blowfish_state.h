// A keyed Blowfish's state for the library's own code that works beside the modes: the CBC
// short-tail rule that both CBC directions share, and read access to the tables and vectors for
// the code that calls the kernels directly (the kernel tests, the fuzz targets and the
// benchmarks' kernel variants). Not for kernels compiled for an instruction set of their own
// (see crypto/kernels.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include <blowpipe/blowfish.h>

#include "crypto/blowfish_kernels.h"

namespace blowpipe::blowfish {

// The CBC short tail, the same operation in both directions: the `tail` bytes (1 to 7) of `in`
// xored into `out` with the first bytes of the encryption of `chain` (8 bytes), which is left
// as it is. `in` and `out` may be the very same region. The key stream is wiped before return.
void XorCbcTail(const Schedule& schedule, const std::uint8_t* chain, const std::uint8_t* in,
                std::uint8_t* out, std::size_t tail) noexcept;

// Read access to an object's private state. Unkeyed, an object's state is filler bytes.
class State {
 public:
  static Schedule TablesOf(const Blowfish& cipher) noexcept {
    return {cipher.sbox_, cipher.parray_};
  }
  // The vector that ResetChain returns to: given to Init, or derived from the key.
  static std::span<const std::uint8_t, 8> InitVectorOf(const Blowfish& cipher) noexcept {
    return std::span<const std::uint8_t, 8>(cipher.init_vector_);
  }
  // Raises "Blowfish: Not initialized" for an object that is not keyed, as every mode does.
  static void RequireInitialized(const Blowfish& cipher) { cipher.RequireInitialized(); }
  // The chaining state that the next CBC or CFB-8 call starts from.
  static std::span<const std::uint8_t, 8> ChainOf(const Blowfish& cipher) noexcept {
    return std::span<const std::uint8_t, 8>(cipher.chain_vector_);
  }
};

}  // namespace blowpipe::blowfish
