// Blowfish portable kernel: CFB-8 and CBC decryption with several blocks in flight.
#include <cstring>
#include <utility>

#include "crypto/blowfish_kernels.h"
#include "crypto/blowfish_rounds.h"

namespace blowpipe::blowfish {
namespace {

constexpr int kBlockBytes = 8;
// Blocks encrypted side by side. A round takes about 11 cycles from its input to its output,
// mostly waiting on its loads, so one block alone leaves the CPU idle most of the time; with
// more blocks than these the general registers run out and the rounds spill. Six were the
// fastest for both modes on a Sapphire Rapids core
// (bench/results/intel-avx512vbmi/performance.md, "Kernel designs tried").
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

namespace {

// CFB-8 decryption of the kCount bytes at in[0..kCount) as one group of lanes. `window` holds the
// register (8 bytes) and room for the group's ciphertext, copied in before the output can
// overwrite it; the register of byte j of the group starts at window[j]. On return the window
// starts with the register after the group.
template <int kCount>
inline void DecryptCfb8Group(const Schedule& schedule,
                             std::uint8_t (&window)[kBlockBytes + kCfbLanes],
                             const std::uint8_t* in, std::uint8_t* out) noexcept {
  std::memcpy(window + kBlockBytes, in, kCount);
  std::uint32_t left[kCount];
  std::uint32_t right[kCount];
#pragma GCC unroll 16
  for (int j = 0; j < kCount; ++j) {
    left[j] = LoadBigEndian32(window + j);
    right[j] = LoadBigEndian32(window + j + 4);
  }
  EncryptFirstWords(schedule, left, right);
#pragma GCC unroll 16
  for (int j = 0; j < kCount; ++j) out[j] = window[kBlockBytes + j] ^ FirstByte(right[j]);
  std::memmove(window, window + kCount, kBlockBytes);
}

// The last 1 to kCfbLanes - 1 bytes of a run as one group of that many lanes: one by one, each
// would wait for a whole encryption.
template <int... kCounts>
inline void DecryptCfb8Tail(const Schedule& schedule,
                            std::uint8_t (&window)[kBlockBytes + kCfbLanes], const std::uint8_t* in,
                            std::uint8_t* out, std::size_t count,
                            std::integer_sequence<int, kCounts...>) noexcept {
  ((count == kCounts + 1 ? DecryptCfb8Group<kCounts + 1>(schedule, window, in, out) : void()), ...);
}

}  // namespace

void DecryptCfb8Portable(const Schedule& schedule, std::uint8_t* chain, const std::uint8_t* in,
                         std::uint8_t* out, std::size_t count) {
  // Every feedback register is made of ciphertext bytes that are already known, so several
  // bytes' registers are encrypted side by side.
  std::uint8_t window[kBlockBytes + kCfbLanes];
  std::memcpy(window, chain, kBlockBytes);
  std::size_t i = 0;
  for (; count - i >= kCfbLanes; i += kCfbLanes) {
    DecryptCfb8Group<kCfbLanes>(schedule, window, in + i, out + i);
  }
  DecryptCfb8Tail(schedule, window, in + i, out + i, count - i,
                  std::make_integer_sequence<int, kCfbLanes - 1>());
  std::memcpy(chain, window, kBlockBytes);
}

namespace {

// CBC decryption of the kCount blocks at `input` as one group of lanes. `previous_left` and
// `previous_right` are the ciphertext block before the first, and become the group's last.
template <int kCount>
inline void DecryptCbcGroup(const Schedule& schedule, std::uint32_t& previous_left,
                            std::uint32_t& previous_right, const std::uint8_t* input,
                            std::uint8_t* output) noexcept {
  // The ciphertext is kept apart from the output, which may overwrite it.
  std::uint32_t cipher_left[kCount];
  std::uint32_t cipher_right[kCount];
  std::uint32_t left[kCount];
  std::uint32_t right[kCount];
#pragma GCC unroll 16
  for (int j = 0; j < kCount; ++j) {
    cipher_left[j] = left[j] = LoadBigEndian32(input + j * kBlockBytes);
    cipher_right[j] = right[j] = LoadBigEndian32(input + j * kBlockBytes + 4);
  }
  DecryptLanes(schedule, left, right);
#pragma GCC unroll 16
  for (int j = 0; j < kCount; ++j) {
    StoreBigEndian32(right[j] ^ previous_left, output + j * kBlockBytes);
    StoreBigEndian32(left[j] ^ previous_right, output + j * kBlockBytes + 4);
    previous_left = cipher_left[j];
    previous_right = cipher_right[j];
  }
}

template <int... kCounts>
inline void DecryptCbcTail(const Schedule& schedule, std::uint32_t& previous_left,
                           std::uint32_t& previous_right, const std::uint8_t* input,
                           std::uint8_t* output, std::size_t blocks,
                           std::integer_sequence<int, kCounts...>) noexcept {
  ((blocks == kCounts + 1
        ? DecryptCbcGroup<kCounts + 1>(schedule, previous_left, previous_right, input, output)
        : void()),
   ...);
}

}  // namespace

void DecryptCbcPortable(const Schedule& schedule, std::uint8_t* chain, const std::uint8_t* in,
                        std::uint8_t* out, std::size_t blocks) {
  // The previous ciphertext block as two words.
  std::uint32_t previous_left = LoadBigEndian32(chain);
  std::uint32_t previous_right = LoadBigEndian32(chain + 4);
  std::size_t b = 0;
  for (; blocks - b >= kCbcLanes; b += kCbcLanes) {
    DecryptCbcGroup<kCbcLanes>(schedule, previous_left, previous_right, in + b * kBlockBytes,
                               out + b * kBlockBytes);
  }
  // The last blocks as one group of fewer lanes, as in CFB-8.
  DecryptCbcTail(schedule, previous_left, previous_right, in + b * kBlockBytes,
                 out + b * kBlockBytes, blocks - b,
                 std::make_integer_sequence<int, kCbcLanes - 1>());
  StoreBigEndian32(previous_left, chain);
  StoreBigEndian32(previous_right, chain + 4);
}

}  // namespace blowpipe::blowfish
