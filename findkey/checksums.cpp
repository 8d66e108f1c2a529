// The checksums: each CRC one table look-up per byte, XXH64 a stripe of 32 bytes at a time.
#include "findkey/checksums.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <blowpipe/core.h>

#include "findkey/formats_support.h"

namespace blowpipe::findkey {
namespace {

using formats::Bytes;
using formats::LoadLe32;
using formats::LoadLe64;

// ---- CRC-32

constexpr std::uint32_t kPolynomial = 0xEDB88320u;

constexpr std::array<std::uint32_t, 256> MakeTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? kPolynomial ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kTable = MakeTable();

constexpr std::array<std::uint32_t, 256> MakeMsbTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n << 24;
    for (int bit = 0; bit < 8; ++bit) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kMsbTable = MakeMsbTable();

// ---- XXH32

constexpr std::uint32_t kXxh32Prime1 = 0x9E3779B1u;
constexpr std::uint32_t kXxh32Prime2 = 0x85EBCA77u;
constexpr std::uint32_t kXxh32Prime3 = 0xC2B2AE3Du;
constexpr std::uint32_t kXxh32Prime4 = 0x27D4EB2Fu;
constexpr std::uint32_t kXxh32Prime5 = 0x165667B1u;

std::uint32_t RotateLeft32(std::uint32_t x, int by) noexcept {
  return x << by | x >> (32 - by);
}

// ---- XXH64

constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87u;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Fu;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9u;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63u;
constexpr std::uint64_t kPrime5 = 0x27D4EB2F165667C5u;

std::uint64_t RotateLeft(std::uint64_t x, int by) noexcept {
  return x << by | x >> (64 - by);
}

std::uint64_t Xxh64Round(std::uint64_t accumulator, std::uint64_t lane) noexcept {
  return RotateLeft(accumulator + lane * kPrime2, 31) * kPrime1;
}

}  // namespace

std::uint32_t Crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc) noexcept {
  crc = ~crc;
  for (const std::uint8_t byte : bytes) crc = kTable[(crc ^ byte) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

std::uint32_t Crc32Msb(std::span<const std::uint8_t> bytes, std::uint32_t crc) noexcept {
  for (const std::uint8_t byte : bytes) crc = (crc << 8) ^ kMsbTable[(crc >> 24) ^ byte];
  return crc;
}

std::uint32_t ShortXxh32(std::span<const std::uint8_t> bytes) noexcept {
  std::uint32_t h = kXxh32Prime5 + static_cast<std::uint32_t>(bytes.size());
  std::size_t at = 0;
  for (; bytes.size() - at >= 4; at += 4) {
    h += LoadLe32(bytes, at) * kXxh32Prime3;
    h = RotateLeft32(h, 17) * kXxh32Prime4;
  }
  for (; at < bytes.size(); ++at) {
    h += bytes[at] * kXxh32Prime5;
    h = RotateLeft32(h, 11) * kXxh32Prime1;
  }
  h ^= h >> 15;
  h *= kXxh32Prime2;
  h ^= h >> 13;
  h *= kXxh32Prime3;
  h ^= h >> 16;
  return h;
}

Xxh64::Xxh64() noexcept : lanes_{kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1} {}

Xxh64::~Xxh64() {
  SecureFill(pending_, sizeof pending_, 0);
}

void Xxh64::Update(Bytes bytes) noexcept {
  total_ += bytes.size();
  std::size_t at = 0;
  if (pending_bytes_ > 0) {
    const std::size_t taken = std::min(bytes.size(), sizeof pending_ - pending_bytes_);
    std::memcpy(pending_ + pending_bytes_, bytes.data(), taken);
    pending_bytes_ += taken;
    at = taken;
    if (pending_bytes_ < sizeof pending_) return;
    Stripe(Bytes(pending_, sizeof pending_));
    pending_bytes_ = 0;
  }
  for (; bytes.size() - at >= sizeof pending_; at += sizeof pending_) {
    Stripe(bytes.subspan(at, sizeof pending_));
  }
  std::memcpy(pending_, bytes.data() + at, bytes.size() - at);
  pending_bytes_ = bytes.size() - at;
}

std::uint64_t Xxh64::Digest() const noexcept {
  std::uint64_t h;
  if (total_ >= sizeof pending_) {
    h = RotateLeft(lanes_[0], 1) + RotateLeft(lanes_[1], 7) + RotateLeft(lanes_[2], 12) +
        RotateLeft(lanes_[3], 18);
    for (const std::uint64_t lane : lanes_) h = (h ^ Xxh64Round(0, lane)) * kPrime1 + kPrime4;
  } else {
    h = kPrime5;
  }
  h += total_;
  const Bytes rest(pending_, pending_bytes_);
  std::size_t at = 0;
  for (; rest.size() - at >= 8; at += 8) {
    h ^= Xxh64Round(0, LoadLe64(rest, at));
    h = RotateLeft(h, 27) * kPrime1 + kPrime4;
  }
  if (rest.size() - at >= 4) {
    h ^= std::uint64_t{LoadLe32(rest, at)} * kPrime1;
    h = RotateLeft(h, 23) * kPrime2 + kPrime3;
    at += 4;
  }
  for (; at < rest.size(); ++at) {
    h ^= rest[at] * kPrime5;
    h = RotateLeft(h, 11) * kPrime1;
  }
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  h *= kPrime3;
  h ^= h >> 32;
  return h;
}

void Xxh64::Stripe(Bytes stripe) noexcept {
  for (int i = 0; i < 4; ++i) lanes_[i] = Xxh64Round(lanes_[i], LoadLe64(stripe, 8 * i));
}

}  // namespace blowpipe::findkey
