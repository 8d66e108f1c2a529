// The Blowfish key schedule of one object: the keys it takes, the initial tables it starts from
// and the chain of encryptions that makes a key's tables. InitMany's lanes start from the same
// tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace blowpipe::blowfish {

// The longest key, in bits.
inline constexpr std::int32_t kMostKeyBits = 448;

// The initial values: the hexadecimal digits of the fractional part of pi, taken as consecutive
// 32-bit words; the first 18 start the P-array, the next 1024 the four S-boxes.
extern const std::uint32_t kInitialPArray[18];
extern const std::uint32_t kInitialSBox[4][256];

// Raises what Init raises for a key of `size` bits at `key` that it refuses: a size that is not
// 8 to kMostKeyBits in steps of 8, then a null key. Raising takes no heap memory.
void RequireValidKey(const void* key, std::int32_t size);

// Makes `sbox` and `parray` the tables of `key` (1 to 56 bytes, taken cyclically across the
// subkeys): the initial tables with the key xored into the subkeys, then every pair of words
// replaced in turn by the encryption of the previous pair, from zeros, under the tables as they
// stand. The key's words and the last pair stay in the frame: the caller wipes the stack below
// it, kKeyScheduleStackBytes.
void KeySchedule(std::span<const std::uint8_t> key, std::uint32_t (&sbox)[4][256],
                 std::uint32_t (&parray)[18]) noexcept;
// Generously more than the schedule's frame, and those of the rounds in a build that does not
// inline them, with the red zone below them.
inline constexpr std::size_t kKeyScheduleStackBytes = 1024;

}  // namespace blowpipe::blowfish
