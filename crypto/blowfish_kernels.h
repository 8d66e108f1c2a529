// Blowfish kernels: the work of the modes whose blocks are independent of each other (CFB-8 and
// CBC decryption), one implementation per instruction set, and which of them runs.
#pragma once

#include <array>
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
  // Whether no rule ranks the kernel against those after it on every host of a kind: active, it
  // takes long runs only where it proves the fastest of them (see LongRunCandidates).
  bool contested;
};

// Every kernel in this build, best first; the last is the portable kernel, which every CPU runs.
std::span<const Kernel> Kernels() noexcept;
// The kernel the modes use, chosen once (see kernels::Table).
const Kernel& ActiveKernel() noexcept;

// The kernels that a long CFB-8 or CBC decryption measures, chosen once beside the active
// kernel: the active kernel first, and where it is contested every kernel after it that the CPU
// runs and kernels::kForceVariable allows, in their order. One candidate means no measurement.
struct Candidates {
  std::array<const Kernel*, 8> kernels;
  std::size_t count;
  std::size_t stack_bytes;  // the largest of theirs

  std::span<const Kernel* const> All() const noexcept { return {kernels.data(), count}; }
};
const Candidates& LongRunCandidates() noexcept;
// The --version text of the choice: the active kernel's name, and for long runs the candidates
// measured, where there are several.
const char* ChoiceText() noexcept;

// The runs that are measured: at least these lengths, in pieces of these lengths. A piece is long
// enough that the timer's resolution and a kernel's set-up for a run are small beside its work,
// and the run long enough that the pieces of the slower candidates cost little of it.
inline constexpr std::size_t kMeasuredCfb8Bytes = std::size_t{4} << 20;
inline constexpr std::size_t kMeasuredCfb8PieceBytes = std::size_t{256} << 10;
inline constexpr std::size_t kMeasuredCbcBlocks = (std::size_t{16} << 20) / 8;
inline constexpr std::size_t kMeasuredCbcPieceBlocks = (std::size_t{1} << 20) / 8;

// A monotonic clock in nanoseconds, with its context: the modes use the steady clock; tests script
// their own.
struct Clock {
  std::uint64_t (*now)(void* context) noexcept;
  void* context;
};
Clock SteadyClock() noexcept;

// A decryption as the kernels' (DecryptCfb8Kernel, DecryptCbcKernel), run by `candidates` (1 or
// more): the first pieces of `piece` bytes or blocks go to each in turn, timed by `clock`, and
// the rest, at least one byte or block, to the one whose piece took the least time, the first of
// them on a tie. The output is that of any one kernel. Returns the kernel that ran the rest. The
// caller wipes the stack below it, the candidates' stack_bytes.
const Kernel& DecryptCfb8Measured(std::span<const Kernel* const> candidates, Clock clock,
                                  const Schedule& schedule, std::uint8_t* chain,
                                  const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                                  std::size_t piece);
const Kernel& DecryptCbcMeasured(std::span<const Kernel* const> candidates, Clock clock,
                                 const Schedule& schedule, std::uint8_t* chain,
                                 const std::uint8_t* in, std::uint8_t* out, std::size_t blocks,
                                 std::size_t piece);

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
