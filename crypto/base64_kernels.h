// Base64 kernels: encoding and lenient decoding of whole groups, one implementation per
// instruction set, and which of them runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/kernels.h"

namespace blowpipe::base64 {

// Encodes `groups` groups of 3 bytes at `in` into 4 * groups characters at `out`.
using EncodeKernel = void (*)(const std::uint8_t* in, std::size_t groups, char* out);
// Decodes `groups` groups of 4 characters at `in` into 3 * groups bytes at `out`, every
// character outside the alphabet ("=" included) read as 63; padding is the caller's matter.
using DecodeKernel = void (*)(const char* in, std::size_t groups, std::uint8_t* out);

struct Kernel {
  const char* name;
  kernels::CpuFeatureSet needs;
  EncodeKernel encode;
  DecodeKernel decode;
};

// Every kernel in this build, best first; the last is the portable kernel, which every CPU runs.
std::span<const Kernel> Kernels() noexcept;
// The kernel the codec uses, chosen once (see kernels::Table).
const Kernel& ActiveKernel() noexcept;

// Plain C++, for every CPU.
void EncodePortable(const std::uint8_t* in, std::size_t groups, char* out);
void DecodePortable(const char* in, std::size_t groups, std::uint8_t* out);
// AVX2: 24 bytes or 32 characters at a time.
void EncodeAvx2(const std::uint8_t* in, std::size_t groups, char* out);
void DecodeAvx2(const char* in, std::size_t groups, std::uint8_t* out);
// AVX-512 with VBMI: 48 bytes or 64 characters at a time, the tables in byte permutes.
void EncodeAvx512Vbmi(const std::uint8_t* in, std::size_t groups, char* out);
void DecodeAvx512Vbmi(const char* in, std::size_t groups, std::uint8_t* out);

}  // namespace blowpipe::base64
