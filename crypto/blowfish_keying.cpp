// Key schedules made side by side: State::InitMany.
#include <algorithm>
#include <cstring>
#include <limits>

#include "blowpipe/exception.h"
#include "crypto/blowfish_kernels.h"
#include "crypto/blowfish_schedule.h"
#include "crypto/blowfish_state.h"
#include "crypto/frame_wipe.h"

namespace blowpipe::blowfish {
namespace {

// A schedule is a chain of dependent encryptions, each round mostly waiting on its look-ups, so
// one chain alone leaves the core idle most of the time; the chains of other keys fill it. The
// lanes are consecutive objects, so one base register reaches every lane's tables. Measured on
// an AMD EPYC Zen 3 core, 256 one-byte keys on one thread: 1, 2, 3, 4, 5, 6 and 8 lanes 7.8,
// 4.3, 3.2, 2.7, 2.7, 2.6 and 2.7 ms (the fastest of 101 runs); from 4 lanes on the look-ups'
// throughput bounds it, and 6 lanes' tables (25 KiB) still fit the level-1 data cache.
constexpr int kKeyingLanes = 6;
// Stack wiped after keying: the lanes' halves spill, and the frame of six lanes takes about
// 850 bytes with GCC 12 at -O3, and between 2 and 4 KiB in an AddressSanitizer build, whose
// redzones surround every local array; 4 KiB covers both, at a cost far below one key
// schedule's.
constexpr std::size_t kKeyingStackBytes = 4096;

using Key = std::span<const std::uint8_t>;

}  // namespace

// The lanes' work, in the order it runs; a group is kLanes consecutive ciphers and their keys.
struct State::Keying {
  // Each lane's initial tables with its key xored into the subkeys. Key bytes are taken
  // cyclically and continue across words.
  template <int kLanes>
  static void StartTables(Blowfish* group, const Key* keys) noexcept {
#pragma GCC unroll 16
    for (int j = 0; j < kLanes; ++j) {
      Blowfish& cipher = group[j];
      std::memcpy(cipher.sbox_, kInitialSBox, sizeof cipher.sbox_);
      std::memcpy(cipher.parray_, kInitialPArray, sizeof cipher.parray_);
      const std::uint8_t* key_bytes = keys[j].data();
      const std::size_t key_length = keys[j].size();
      std::size_t key_index = 0;
      for (std::uint32_t& subkey : cipher.parray_) {
        std::uint32_t word = 0;
        for (int k = 0; k < 4; ++k) {
          word = (word << 8) | key_bytes[key_index];
          key_index = key_index + 1 == key_length ? 0 : key_index + 1;
        }
        subkey ^= word;
      }
    }
  }

  static std::uint32_t RoundFunction(const Blowfish* group, int j, std::uint32_t x) noexcept {
    const std::uint32_t(&s)[4][256] = group[j].sbox_;
    return ((s[0][x >> 24] + s[1][(x >> 16) & 0xFF]) ^ s[2][(x >> 8) & 0xFF]) + s[3][x & 0xFF];
  }

  // Each lane's block (left[j], right[j]) replaced by its encryption under the lane's tables as
  // they stand, including the entries just replaced; the rounds of the lanes interleave.
  template <int kLanes>
  static void EncryptLanes(const Blowfish* group, std::uint32_t (&left)[kLanes],
                           std::uint32_t (&right)[kLanes]) noexcept {
    std::uint32_t l[kLanes];
    std::uint32_t r[kLanes];
#pragma GCC unroll 16
    for (int j = 0; j < kLanes; ++j) {
      l[j] = left[j] ^ group[j].parray_[0];
      r[j] = right[j];
    }
#pragma GCC unroll 16
    for (int round = 1; round <= 16; round += 2) {
#pragma GCC unroll 16
      for (int j = 0; j < kLanes; ++j) {
        r[j] = (r[j] ^ group[j].parray_[round]) ^ RoundFunction(group, j, l[j]);
      }
#pragma GCC unroll 16
      for (int j = 0; j < kLanes; ++j) {
        l[j] = (l[j] ^ group[j].parray_[round + 1]) ^ RoundFunction(group, j, r[j]);
      }
    }
#pragma GCC unroll 16
    for (int j = 0; j < kLanes; ++j) {
      left[j] = r[j] ^ group[j].parray_[17];
      right[j] = l[j];
    }
  }

  // Keys the group's ciphers; each lane's last block stays in the frame.
  template <int kLanes>
  static void KeyGroup(Blowfish* group, const Key* keys, const void* init_vector) {
    StartTables<kLanes>(group, keys);
    std::uint32_t left[kLanes] = {};
    std::uint32_t right[kLanes] = {};
    for (int i = 0; i < 18; i += 2) {
      EncryptLanes<kLanes>(group, left, right);
#pragma GCC unroll 16
      for (int j = 0; j < kLanes; ++j) {
        group[j].parray_[i] = left[j];
        group[j].parray_[i + 1] = right[j];
      }
    }
    for (int box = 0; box < 4; ++box) {
      for (int i = 0; i < 256; i += 2) {
        EncryptLanes<kLanes>(group, left, right);
#pragma GCC unroll 16
        for (int j = 0; j < kLanes; ++j) {
          group[j].sbox_[box][i] = left[j];
          group[j].sbox_[box][i + 1] = right[j];
        }
      }
    }
    for (int j = 0; j < kLanes; ++j) StartVectors(group[j], init_vector);
  }

  // The last group, of `count` ciphers (0 to kLanes): each group size is made once.
  template <int kLanes>
  static void KeyLastGroup(Blowfish* group, const Key* keys, std::size_t count,
                           const void* init_vector) {
    if constexpr (kLanes > 0) {
      if (count == kLanes) return KeyGroup<kLanes>(group, keys, init_vector);
      KeyLastGroup<kLanes - 1>(group, keys, count, init_vector);
    }
  }

  // Whole groups of kKeyingLanes, then one group of what is left.
  static void KeyAll(Blowfish* ciphers, const Key* keys, std::size_t count,
                     const void* init_vector) {
    std::size_t done = 0;
    for (; count - done >= kKeyingLanes; done += kKeyingLanes) {
      KeyGroup<kKeyingLanes>(ciphers + done, keys + done, init_vector);
    }
    KeyLastGroup<kKeyingLanes - 1>(ciphers + done, keys + done, count - done, init_vector);
  }
};

void State::InitMany(std::span<Blowfish> ciphers, std::span<const Key> keys,
                     const void* init_vector) {
  for (Blowfish& cipher : ciphers) {
    if (cipher.initialized_) cipher.Wipe();
  }
  if (keys.size() != ciphers.size()) {
    throw Exception("Blowfish: as many keys as ciphers are needed");
  }
  for (const Key key : keys) {
    // A size is reported in bits, as Init's are; one past what its size argument holds is
    // reported as the most it holds.
    constexpr std::size_t kMostBytesReported = std::numeric_limits<std::int32_t>::max() / 8;
    const std::size_t bits = std::min(key.size(), kMostBytesReported) * 8;
    RequireValidKey(key.data(), static_cast<std::int32_t>(bits));
  }
  auto key_all = [](Blowfish* first, const Key* first_key, std::size_t count, const void* vector) {
    Keying::KeyAll(first, first_key, count, vector);
  };
  detail::RunAndWipeFrame(kKeyingStackBytes, key_all, ciphers.data(), keys.data(), ciphers.size(),
                          init_vector);
}

}  // namespace blowpipe::blowfish
