// Core of the crypto library: secure fill and byte-run xor.
#include "crypto/core.h"

#include <cstring>

namespace blowpipe {

void SecureFill(void* data, std::size_t size, std::uint8_t filler) noexcept {
  std::memset(data, filler, size);
  // The empty asm claims to read the memory behind `data`, so the fill cannot be removed as a
  // dead store, also when the next thing that happens to the memory is that it is freed.
  asm volatile("" : : "r"(data) : "memory");
}

void XorBytes(const void* a, const void* b, void* out, std::int32_t count) noexcept {
  const auto* left = static_cast<const std::uint8_t*>(a);
  const auto* right = static_cast<const std::uint8_t*>(b);
  auto* result = static_cast<std::uint8_t*>(out);
  for (std::int32_t i = 0; i < count; ++i) result[i] = left[i] ^ right[i];
}

}  // namespace blowpipe
