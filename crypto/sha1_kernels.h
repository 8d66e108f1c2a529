// SHA-1 kernels: the block compression, one implementation per instruction set, and which of
// them runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/kernels.h"

namespace blowpipe::sha1 {

// Compresses `blocks` message blocks (1 or more) into `chain`, the five chaining words. Each
// block is first copied from `input` into `block`, the object's 64-byte message block, and
// compressed from there; when `input` is `block` itself, `blocks` is 1 and the block is
// compressed as it stands. On return `block` holds the last block, which the caller wipes. The
// kernel wipes what it keeps of the message in memory (a schedule), and leaves its registers'
// spills to the caller's wipe of the stack below it.
using CompressKernel = void (*)(std::uint32_t* chain, std::uint8_t* block,
                                const std::uint8_t* input, std::size_t blocks);

struct Kernel {
  const char* name;
  kernels::CpuFeatureSet needs;
  // How far below its caller the kernel's frame reaches, at most: the stack wiped after it.
  std::size_t stack_bytes;
  CompressKernel compress;
};

// Every kernel in this build, best first; the last is the portable kernel, which every CPU runs.
std::span<const Kernel> Kernels() noexcept;
// The kernel that Sha1 uses, chosen once (see kernels::Table).
const Kernel& ActiveKernel() noexcept;

// Plain C++, for every CPU.
void CompressPortable(std::uint32_t* chain, std::uint8_t* block, const std::uint8_t* input,
                      std::size_t blocks);
// The portable compression compiled for BMI2.
void CompressBmi2(std::uint32_t* chain, std::uint8_t* block, const std::uint8_t* input,
                  std::size_t blocks);
// The rounds in general registers with BMI2, beside the schedule of the next two blocks in AVX2.
void CompressAvx2(std::uint32_t* chain, std::uint8_t* block, const std::uint8_t* input,
                  std::size_t blocks);
// As CompressAvx2, the schedule in AVX-512's rotation and three-way exclusive or.
void CompressAvx512(std::uint32_t* chain, std::uint8_t* block, const std::uint8_t* input,
                    std::size_t blocks);
// The x86 SHA extensions: four rounds per instruction, and the schedule's instructions too.
void CompressShaNi(std::uint32_t* chain, std::uint8_t* block, const std::uint8_t* input,
                   std::size_t blocks);
// The SHA extensions' rounds, the schedule in AVX-512 vector instructions beside them.
void CompressShaNiAvx512(std::uint32_t* chain, std::uint8_t* block, const std::uint8_t* input,
                         std::size_t blocks);

}  // namespace blowpipe::sha1
