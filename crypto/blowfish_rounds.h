// Blowfish's round function and block transforms in plain C++, for the class and the portable
// kernel. Not for kernels compiled for an instruction set of their own (see crypto/kernels.h).
#pragma once

#include <cstdint>

#include "crypto/blowfish_kernels.h"

namespace blowpipe::blowfish {

inline std::uint32_t LoadBigEndian32(const std::uint8_t* bytes) noexcept {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

inline void StoreBigEndian32(std::uint32_t value, std::uint8_t* bytes) noexcept {
  bytes[0] = static_cast<std::uint8_t>(value >> 24);
  bytes[1] = static_cast<std::uint8_t>(value >> 16);
  bytes[2] = static_cast<std::uint8_t>(value >> 8);
  bytes[3] = static_cast<std::uint8_t>(value);
}

// The most significant byte of a word: byte 0 of a block whose first word it is.
inline std::uint8_t FirstByte(std::uint32_t word) noexcept {
  return static_cast<std::uint8_t>(word >> 24);
}

inline std::uint32_t RoundFunction(const Schedule& schedule, std::uint32_t x) noexcept {
  const std::uint32_t(*sbox)[256] = schedule.sbox;
  return ((sbox[0][x >> 24] + sbox[1][(x >> 16) & 0xFF]) ^ sbox[2][(x >> 8) & 0xFF]) +
         sbox[3][x & 0xFF];
}

// One round on `half`: the subkey is mixed in first, while the round function of `other` is
// still being looked up, so that only one xor follows the look-ups on the path from round to
// round.
inline void Round(const Schedule& schedule, int round, std::uint32_t other,
                  std::uint32_t& half) noexcept {
  half = (half ^ schedule.parray[round]) ^ RoundFunction(schedule, other);
}

// The first fifteen rounds of an encryption, from the block's words with the first subkey mixed
// into `l`; on return `r` holds what the last round leaves alone.
inline void EncryptFifteenRounds(const Schedule& schedule, std::uint32_t& l,
                                 std::uint32_t& r) noexcept {
  Round(schedule, 1, l, r);
  Round(schedule, 2, r, l);
  Round(schedule, 3, l, r);
  Round(schedule, 4, r, l);
  Round(schedule, 5, l, r);
  Round(schedule, 6, r, l);
  Round(schedule, 7, l, r);
  Round(schedule, 8, r, l);
  Round(schedule, 9, l, r);
  Round(schedule, 10, r, l);
  Round(schedule, 11, l, r);
  Round(schedule, 12, r, l);
  Round(schedule, 13, l, r);
  Round(schedule, 14, r, l);
  Round(schedule, 15, l, r);
}

// Encrypts the block held as two big-endian words; on return `left` and `right` hold the output
// block's words (the halves' final swap included).
inline void EncryptWords(const Schedule& schedule, std::uint32_t& left,
                         std::uint32_t& right) noexcept {
  std::uint32_t l = left ^ schedule.parray[0];
  std::uint32_t r = right;
  EncryptFifteenRounds(schedule, l, r);
  Round(schedule, 16, r, l);
  left = r ^ schedule.parray[17];
  right = l;
}

inline void DecryptWords(const Schedule& schedule, std::uint32_t& left,
                         std::uint32_t& right) noexcept {
  std::uint32_t l = left ^ schedule.parray[17];
  std::uint32_t r = right;
  Round(schedule, 16, l, r);
  Round(schedule, 15, r, l);
  Round(schedule, 14, l, r);
  Round(schedule, 13, r, l);
  Round(schedule, 12, l, r);
  Round(schedule, 11, r, l);
  Round(schedule, 10, l, r);
  Round(schedule, 9, r, l);
  Round(schedule, 8, l, r);
  Round(schedule, 7, r, l);
  Round(schedule, 6, l, r);
  Round(schedule, 5, r, l);
  Round(schedule, 4, l, r);
  Round(schedule, 3, r, l);
  Round(schedule, 2, l, r);
  Round(schedule, 1, r, l);
  left = r ^ schedule.parray[0];
  right = l;
}

// The first word of the encryption of the block (left, right). The last round changes only the
// second word, so it is left out: CFB-8 takes its key stream byte from the first word alone.
inline std::uint32_t EncryptFirstWord(const Schedule& schedule, std::uint32_t left,
                                      std::uint32_t right) noexcept {
  std::uint32_t l = left ^ schedule.parray[0];
  std::uint32_t r = right;
  EncryptFifteenRounds(schedule, l, r);
  return r ^ schedule.parray[17];
}

inline void EncryptBlock(const Schedule& schedule, const std::uint8_t* in,
                         std::uint8_t* out) noexcept {
  std::uint32_t left = LoadBigEndian32(in);
  std::uint32_t right = LoadBigEndian32(in + 4);
  EncryptWords(schedule, left, right);
  StoreBigEndian32(left, out);
  StoreBigEndian32(right, out + 4);
}

inline void DecryptBlock(const Schedule& schedule, const std::uint8_t* in,
                         std::uint8_t* out) noexcept {
  std::uint32_t left = LoadBigEndian32(in);
  std::uint32_t right = LoadBigEndian32(in + 4);
  DecryptWords(schedule, left, right);
  StoreBigEndian32(left, out);
  StoreBigEndian32(right, out + 4);
}

}  // namespace blowpipe::blowfish
