// Blowfish kernels: the work of the modes whose blocks are independent of each other (CFB-8 and
// CBC decryption), one implementation per instruction set, and which of them runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/kernels.h"

namespace blowpipe::blowfish {

// A keyed object's tables, as the kernels read them.
struct Schedule {
  const std::uint32_t (*sbox)[256];  // the four S-boxes
  const std::uint32_t* parray;       // the 18 subkeys
};

// CFB-8 decryption of `count` bytes (1 or more) from `in` to `out`, which may be the very same
// region. `chain` is the feedback register: on entry the 8 bytes that precede `in`, on return
// the last 8 ciphertext bytes. The kernel leaves its own copies of secrets to the caller's wipe
// of the stack below it, except the large ones, which it wipes itself.
using DecryptCfb8Kernel = void (*)(const Schedule& schedule, std::uint8_t* chain,
                                   const std::uint8_t* in, std::uint8_t* out, std::size_t count);
// CBC decryption of `blocks` whole blocks (1 or more) from `in` to `out`, which may be the very
// same region. `chain` is the ciphertext block before the first: the chaining vector on entry,
// the last ciphertext block on return.
using DecryptCbcKernel = void (*)(const Schedule& schedule, std::uint8_t* chain,
                                  const std::uint8_t* in, std::uint8_t* out, std::size_t blocks);

struct Kernel {
  const char* name;
  kernels::CpuFeatureSet needs;
  // How far below its caller the kernel's frames reach, at most: the stack wiped after it.
  std::size_t stack_bytes;
  DecryptCfb8Kernel decrypt_cfb8;
  DecryptCbcKernel decrypt_cbc;
  // The shortest runs for which the kernel is faster than the portable one, which the modes
  // use for shorter runs (with its smaller wipe). The kernel still takes any run.
  std::size_t fewest_cfb8_bytes;
  std::size_t fewest_cbc_blocks;
};

// Every kernel in this build, best first; the last is the portable kernel, which every CPU runs.
std::span<const Kernel> Kernels() noexcept;
// The kernel the modes use, chosen once (see kernels::Table).
const Kernel& ActiveKernel() noexcept;

// Plain C++, for every CPU.
void DecryptCfb8Portable(const Schedule& schedule, std::uint8_t* chain, const std::uint8_t* in,
                         std::uint8_t* out, std::size_t count);
void DecryptCbcPortable(const Schedule& schedule, std::uint8_t* chain, const std::uint8_t* in,
                        std::uint8_t* out, std::size_t blocks);

// AVX-512 with VBMI: 64 blocks at once, each S-box cut into byte planes that byte permutes look
// up. Below these lengths slicing the S-boxes costs more than it saves (measured).
inline constexpr std::size_t kAvx512VbmiFewestCfb8Bytes = 48;
inline constexpr std::size_t kAvx512VbmiFewestCbcBlocks = 16;
void DecryptCfb8Avx512Vbmi(const Schedule& schedule, std::uint8_t* chain, const std::uint8_t* in,
                           std::uint8_t* out, std::size_t count);
void DecryptCbcAvx512Vbmi(const Schedule& schedule, std::uint8_t* chain, const std::uint8_t* in,
                          std::uint8_t* out, std::size_t blocks);

// AVX-512 F, BW and VL: 16 blocks per vector, each S-box look-up eight two-register permutes
// (VPERMT2D) over 32 entries each and a choice between them. Below these lengths a vector of
// rounds, with the larger wipe, costs more than the portable kernel (measured).
inline constexpr std::size_t kAvx512FFewestCfb8Bytes = 32;
inline constexpr std::size_t kAvx512FFewestCbcBlocks = 26;
void DecryptCfb8Avx512F(const Schedule& schedule, std::uint8_t* chain, const std::uint8_t* in,
                        std::uint8_t* out, std::size_t count);
void DecryptCbcAvx512F(const Schedule& schedule, std::uint8_t* chain, const std::uint8_t* in,
                       std::uint8_t* out, std::size_t blocks);

// BMI1: several blocks side by side in general registers, each round's middle bytes taken with
// BEXTR.
void DecryptCfb8Bmi1(const Schedule& schedule, std::uint8_t* chain, const std::uint8_t* in,
                     std::uint8_t* out, std::size_t count);
void DecryptCbcBmi1(const Schedule& schedule, std::uint8_t* chain, const std::uint8_t* in,
                    std::uint8_t* out, std::size_t blocks);

// BMI1 and AVX2, where the level-2 cache holds 512 KiB: the bmi1 rounds with the first two
// look-ups of each replaced by one in a table of their sums, made for each long run. Shorter
// runs, and runs for which the table's memory cannot be had, go to the bmi1 kernel; below these
// lengths making and wiping the table costs more than it saves (measured).
inline constexpr std::size_t kBmi1PairsFewestCfb8Bytes = 8192;
inline constexpr std::size_t kBmi1PairsFewestCbcBlocks = 16384;
void DecryptCfb8Bmi1Pairs(const Schedule& schedule, std::uint8_t* chain, const std::uint8_t* in,
                          std::uint8_t* out, std::size_t count);
void DecryptCbcBmi1Pairs(const Schedule& schedule, std::uint8_t* chain, const std::uint8_t* in,
                         std::uint8_t* out, std::size_t blocks);

}  // namespace blowpipe::blowfish
