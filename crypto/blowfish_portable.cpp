// Blowfish portable kernel: CFB-8 and CBC decryption with several blocks in flight.
#include <cstring>

#include "crypto/blowfish_kernels.h"
#include "crypto/blowfish_rounds.h"

namespace blowpipe::blowfish {
namespace {

constexpr int kBlockBytes = 8;
// Blocks encrypted side by side. A round takes about 11 cycles from its input to its output,
// mostly waiting on its loads, so one block alone leaves the CPU idle most of the time; with
// more blocks than these the general registers run out and the rounds spill. Measured on a
// Sapphire Rapids core in cycles per byte: CFB-8 with 3, 4, 5, 6 and 8 blocks 68, 52, 48, 45 and
// 50; CBC with 4, 6 and 8 blocks 7.1, 6.1 and 6.5.
constexpr int kCfbLanes = 6;
constexpr int kCbcLanes = 6;

// One round on every lane, lane by lane, so that the lanes' look-ups overlap.
template <int kLanes>
inline void RoundLanes(const Schedule& schedule, int round, const std::uint32_t (&other)[kLanes],
                       std::uint32_t (&half)[kLanes]) noexcept {
#pragma GCC unroll 16
  for (int j = 0; j < kLanes; ++j) Round(schedule, round, other[j], half[j]);
}

// EncryptFirstWord on every lane: the first words end up in `right`.
template <int kLanes>
inline void EncryptFirstWords(const Schedule& schedule, std::uint32_t (&left)[kLanes],
                              std::uint32_t (&right)[kLanes]) noexcept {
#pragma GCC unroll 16
  for (int j = 0; j < kLanes; ++j) left[j] ^= schedule.parray[0];
  RoundLanes(schedule, 1, left, right);
  RoundLanes(schedule, 2, right, left);
  RoundLanes(schedule, 3, left, right);
  RoundLanes(schedule, 4, right, left);
  RoundLanes(schedule, 5, left, right);
  RoundLanes(schedule, 6, right, left);
  RoundLanes(schedule, 7, left, right);
  RoundLanes(schedule, 8, right, left);
  RoundLanes(schedule, 9, left, right);
  RoundLanes(schedule, 10, right, left);
  RoundLanes(schedule, 11, left, right);
  RoundLanes(schedule, 12, right, left);
  RoundLanes(schedule, 13, left, right);
  RoundLanes(schedule, 14, right, left);
  RoundLanes(schedule, 15, left, right);
#pragma GCC unroll 16
  for (int j = 0; j < kLanes; ++j) right[j] ^= schedule.parray[17];
}

// DecryptWords on every lane, the halves' final swap left to the caller: the output block of
// lane j is (right[j], left[j]).
template <int kLanes>
inline void DecryptLanes(const Schedule& schedule, std::uint32_t (&left)[kLanes],
                         std::uint32_t (&right)[kLanes]) noexcept {
#pragma GCC unroll 16
  for (int j = 0; j < kLanes; ++j) left[j] ^= schedule.parray[17];
  RoundLanes(schedule, 16, left, right);
  RoundLanes(schedule, 15, right, left);
  RoundLanes(schedule, 14, left, right);
  RoundLanes(schedule, 13, right, left);
  RoundLanes(schedule, 12, left, right);
  RoundLanes(schedule, 11, right, left);
  RoundLanes(schedule, 10, left, right);
  RoundLanes(schedule, 9, right, left);
  RoundLanes(schedule, 8, left, right);
  RoundLanes(schedule, 7, right, left);
  RoundLanes(schedule, 6, left, right);
  RoundLanes(schedule, 5, right, left);
  RoundLanes(schedule, 4, left, right);
  RoundLanes(schedule, 3, right, left);
  RoundLanes(schedule, 2, left, right);
  RoundLanes(schedule, 1, right, left);
#pragma GCC unroll 16
  for (int j = 0; j < kLanes; ++j) right[j] ^= schedule.parray[0];
}

}  // namespace

void DecryptCfb8Portable(const Schedule& schedule, std::uint8_t* chain, const std::uint8_t* in,
                         std::uint8_t* out, std::size_t count) {
  // Every feedback register is made of ciphertext bytes that are already known, so several
  // bytes' registers are encrypted side by side. `window` holds the register (8 bytes) and the
  // ciphertext of the next kCfbLanes bytes, copied before the output can overwrite it; the
  // register of byte j of the group starts at window[j].
  std::uint8_t window[kBlockBytes + kCfbLanes];
  std::memcpy(window, chain, kBlockBytes);
  std::size_t i = 0;
  for (; count - i >= kCfbLanes; i += kCfbLanes) {
    std::memcpy(window + kBlockBytes, in + i, kCfbLanes);
    std::uint32_t left[kCfbLanes];
    std::uint32_t right[kCfbLanes];
#pragma GCC unroll 16
    for (int j = 0; j < kCfbLanes; ++j) {
      left[j] = LoadBigEndian32(window + j);
      right[j] = LoadBigEndian32(window + j + 4);
    }
    EncryptFirstWords(schedule, left, right);
#pragma GCC unroll 16
    for (int j = 0; j < kCfbLanes; ++j) {
      out[i + j] = window[kBlockBytes + j] ^ FirstByte(right[j]);
    }
    std::memmove(window, window + kCfbLanes, kBlockBytes);
  }

  // The register as two words: shifting it one byte toward its start and appending the
  // ciphertext byte is a pair of word shifts.
  std::uint32_t high = LoadBigEndian32(window);
  std::uint32_t low = LoadBigEndian32(window + 4);
  for (; i < count; ++i) {
    const std::uint8_t cipher_byte = in[i];  // read before the output overwrites it
    out[i] = cipher_byte ^ FirstByte(EncryptFirstWord(schedule, high, low));
    high = (high << 8) | (low >> 24);
    low = (low << 8) | cipher_byte;
  }
  StoreBigEndian32(high, chain);
  StoreBigEndian32(low, chain + 4);
}

void DecryptCbcPortable(const Schedule& schedule, std::uint8_t* chain, const std::uint8_t* in,
                        std::uint8_t* out, std::size_t blocks) {
  // The previous ciphertext block as two words, and the current ones kept apart from the
  // output, which may overwrite them.
  std::uint32_t previous_left = LoadBigEndian32(chain);
  std::uint32_t previous_right = LoadBigEndian32(chain + 4);
  std::size_t b = 0;
  for (; blocks - b >= kCbcLanes; b += kCbcLanes) {
    const std::uint8_t* input = in + b * kBlockBytes;
    std::uint8_t* output = out + b * kBlockBytes;
    std::uint32_t cipher_left[kCbcLanes];
    std::uint32_t cipher_right[kCbcLanes];
    std::uint32_t left[kCbcLanes];
    std::uint32_t right[kCbcLanes];
#pragma GCC unroll 16
    for (int j = 0; j < kCbcLanes; ++j) {
      cipher_left[j] = left[j] = LoadBigEndian32(input + j * kBlockBytes);
      cipher_right[j] = right[j] = LoadBigEndian32(input + j * kBlockBytes + 4);
    }
    DecryptLanes(schedule, left, right);
#pragma GCC unroll 16
    for (int j = 0; j < kCbcLanes; ++j) {
      StoreBigEndian32(right[j] ^ previous_left, output + j * kBlockBytes);
      StoreBigEndian32(left[j] ^ previous_right, output + j * kBlockBytes + 4);
      previous_left = cipher_left[j];
      previous_right = cipher_right[j];
    }
  }
  for (; b < blocks; ++b) {
    const std::uint8_t* input = in + b * kBlockBytes;
    std::uint8_t* output = out + b * kBlockBytes;
    const std::uint32_t cipher_left = LoadBigEndian32(input);
    const std::uint32_t cipher_right = LoadBigEndian32(input + 4);
    std::uint32_t left = cipher_left;
    std::uint32_t right = cipher_right;
    DecryptWords(schedule, left, right);
    StoreBigEndian32(left ^ previous_left, output);
    StoreBigEndian32(right ^ previous_right, output + 4);
    previous_left = cipher_left;
    previous_right = cipher_right;
  }
  StoreBigEndian32(previous_left, chain);
  StoreBigEndian32(previous_right, chain + 4);
}

}  // namespace blowpipe::blowfish
