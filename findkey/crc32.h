// CRC-32 as PNG, zip, gzip and xz use it (reflected polynomial 0xEDB88320).
#pragma once

#include <cstdint>
#include <span>

namespace blowpipe::findkey {

// The CRC-32 of `bytes`; pass a previous result as `crc` to continue over a further run.
std::uint32_t Crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0) noexcept;

}  // namespace blowpipe::findkey
