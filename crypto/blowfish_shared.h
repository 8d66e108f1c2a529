// One keyed Blowfish read by several threads at once: its tables are only read, and each reader
// keeps a feedback register of its own. For the library's own programs (blowpipe-findkey keys
// its 256 ciphers once and shares them between its threads); not part of the public interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include <blowpipe/blowfish.h>

namespace blowpipe::blowfish {

inline constexpr std::size_t kRegisterBytes = 8;
using Register = std::span<std::uint8_t, kRegisterBytes>;

struct SharedTables {
  // Sets `chain` to the keyed object's initial vector, where ResetChain starts each message.
  static void Restart(const Blowfish& keyed, Register chain) noexcept;
  // Blowfish::DecryptCFB8 over `count` bytes with `chain` as the feedback register instead of
  // the object's own, which is neither read nor changed: the same kernels and the same wipes,
  // so the plaintext is the one DecryptCFB8 gives. `out` may be the very same region as `in`.
  // An unkeyed object raises "Blowfish: Not initialized"; a count of 0 or less does nothing.
  static void DecryptCfb8(const Blowfish& keyed, Register chain, const std::uint8_t* in,
                          std::uint8_t* out, std::int32_t count);
};

}  // namespace blowpipe::blowfish
