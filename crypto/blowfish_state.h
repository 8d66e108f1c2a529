// A keyed Blowfish's state for the library's own code that works beside the modes: the CBC
// short-tail rule that both CBC directions share, the CFB-8 decryption of the modes for tables
// held elsewhere (crypto/blowfish_shared.h), and read access to the tables and vectors for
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

// The CFB-8 decryption of DecryptCFB8 under `schedule` with `chain` as the feedback register:
// the kernel for a run of `count` bytes (or the measured choice of a long run), then the wipe of
// its stack. A count of 0 does nothing.
void DecryptCfb8Wiped(const Schedule& schedule, std::uint8_t* chain, const std::uint8_t* in,
                      std::uint8_t* out, std::size_t count);
// The kernel for a CFB-8 run of `count` bytes: the active one, unless the run is shorter than it
// pays for.
const Kernel& KernelForCfb8(std::size_t count) noexcept;

// Read access to an object's private state, and keying many objects at once. Unkeyed, an
// object's state is filler bytes.
class State {
 public:
  // Keys ciphers[i] from keys[i] exactly as ciphers[i].Init(keys[i].data(), 8 * keys[i].size(),
  // init_vector) would: the same tables, the same vectors (derived from each key where
  // `init_vector` is null, else its 8 bytes for all), the same wipes of every temporary. Each
  // key schedule is a chain of 521 dependent encryptions; keying several objects side by side
  // lets their chains overlap, several times the keys per second of Init one by one. `keys`
  // holds as many keys as there are ciphers. A key that Init refuses (empty, longer than 56
  // bytes, or null) raises what Init raises for it, before any cipher is keyed; every cipher
  // is then left unkeyed, as a failed Init leaves its object.
  static void InitMany(std::span<Blowfish> ciphers,
                       std::span<const std::span<const std::uint8_t>> keys,
                       const void* init_vector = nullptr);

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

 private:
  friend class blowpipe::Blowfish;  // Init starts its vectors as InitMany's lanes do
  struct Keying;                    // InitMany's lanes (crypto/blowfish_keying.cpp)

  // The vectors of `cipher`, whose tables are keyed: `init_vector`'s 8 bytes, or where it is
  // null the encryption of eight filler bytes; the object is then keyed. The derived vector's
  // temporaries stay in the frame, below the caller's.
  static void StartVectors(Blowfish& cipher, const void* init_vector) noexcept;
};

}  // namespace blowpipe::blowfish
