// The checksums that formats carry: CRC-32 in both bit orders, XXH32 and XXH64.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace blowpipe::findkey {

// CRC-32 as PNG, zip, gzip and xz use it (reflected polynomial 0xEDB88320, inverted before and
// after): the CRC-32 of `bytes`; pass a previous result as `crc` to continue over a further run.
std::uint32_t Crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0) noexcept;

// CRC-32 as Ogg uses it (polynomial 0x04C11DB7, most significant bit first, no initial or
// final inversion): the CRC of `bytes`; pass a previous result as `crc` to continue.
std::uint32_t Crc32Msb(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0) noexcept;

// XXH32 with seed 0 of fewer than 16 bytes: all an LZ4 frame descriptor holds.
std::uint32_t ShortXxh32(std::span<const std::uint8_t> bytes) noexcept;

// XXH64 with seed 0, fed in pieces: Zstandard's content checksum is its low 32 bits. The
// pending bytes are the user's plaintext: wiped on destruction.
class Xxh64 {
 public:
  Xxh64() noexcept;
  Xxh64(const Xxh64&) = delete;
  Xxh64& operator=(const Xxh64&) = delete;
  ~Xxh64();

  void Update(std::span<const std::uint8_t> bytes) noexcept;
  std::uint64_t Digest() const noexcept;

 private:
  void Stripe(std::span<const std::uint8_t> stripe) noexcept;

  std::uint64_t lanes_[4];
  std::uint8_t pending_[32] = {};
  std::size_t pending_bytes_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace blowpipe::findkey
