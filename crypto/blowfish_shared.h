// A keyed Blowfish's tables as plain data, which several threads read at once, each with a
// feedback register of its own, and which a program can make ahead of time: blowpipe-findkey's
// 256 keys are keyed when it is built and read in place from its read-only data. For the
// library's own programs; not part of the public interface.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include <blowpipe/blowfish.h>

namespace blowpipe::blowfish {

inline constexpr std::size_t kRegisterBytes = 8;
using Register = std::span<std::uint8_t, kRegisterBytes>;

// The S-boxes start on a cache line, as an object's do.
struct alignas(64) KeyedTables {
  std::uint32_t sbox[4][256];
  std::uint32_t parray[18];
  std::uint8_t init_vector[8];  // where ResetChain starts each message
};

// The tables' operations, for the key ring of blowpipe-findkey and the programs that make them.
namespace shared {

// `keyed`'s tables and initial vector. An unkeyed object raises "Blowfish: Not initialized".
void Export(const Blowfish& keyed, KeyedTables& tables);
// Sets `chain` to the initial vector of `tables`.
void Restart(const KeyedTables& tables, Register chain) noexcept;
// Blowfish::DecryptCFB8 over `count` bytes, of an object keyed as the one `tables` came from,
// with `chain` as its feedback register: the same kernels and the same wipes, so the plaintext
// is the one DecryptCFB8 gives. `out` may be the very same region as `in`; a count of 0 does
// nothing.
void DecryptCfb8(const KeyedTables& tables, Register chain, const std::uint8_t* in,
                 std::uint8_t* out, std::size_t count);
// The first `count` bytes of `in` decrypted under each of `tables` from its initial vector, as
// Restart and then DecryptCfb8 would: the plaintext under tables[k] goes to out + k * stride,
// with chains[k] as its register (left after the last byte); `out`'s regions must not overlap
// `in`. Tables without a register in `chains` are left out. The stack is wiped once, after
// the last, rather than after each: a search that tries every key on the same bytes pays one
// wipe instead of one per key. A count of 0 only restarts the registers.
void DecryptCfb8FromStart(std::span<const KeyedTables> tables,
                          std::span<std::array<std::uint8_t, kRegisterBytes>> chains,
                          const std::uint8_t* in, std::uint8_t* out, std::size_t stride,
                          std::size_t count);

}  // namespace shared

}  // namespace blowpipe::blowfish
