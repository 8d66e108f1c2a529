// SHA-1: buffering and padding of the message, and the block compression.
#include "blowpipe/sha1.h"

#include <cstring>

#include "blowpipe/exception.h"

namespace blowpipe {
namespace {

constexpr std::int32_t kBlockBytes = 64;
// Offset of the 64-bit message length in the last block.
constexpr std::int32_t kLengthOffset = 56;
constexpr std::uint8_t kPaddingMarker = 0x80;
constexpr std::uint8_t kStateFiller = 0x00;

// FIPS 180-1: the initial hash values H0 to H4.
constexpr std::uint32_t kInitialChainWords[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476,
                                                 0xC3D2E1F0};

// FIPS 180-1: the constants K of rounds 0-19, 20-39, 40-59 and 60-79.
constexpr std::uint32_t kRound0To19 = 0x5A827999;
constexpr std::uint32_t kRound20To39 = 0x6ED9EBA1;
constexpr std::uint32_t kRound40To59 = 0x8F1BBCDC;
constexpr std::uint32_t kRound60To79 = 0xCA62C1D6;

inline std::uint32_t LoadBigEndian32(const std::uint8_t* bytes) noexcept {
  return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
         static_cast<std::uint32_t>(bytes[2]) << 8 | static_cast<std::uint32_t>(bytes[3]);
}

inline void StoreBigEndian32(std::uint32_t value, std::uint8_t* bytes) noexcept {
  bytes[0] = static_cast<std::uint8_t>(value >> 24);
  bytes[1] = static_cast<std::uint8_t>(value >> 16);
  bytes[2] = static_cast<std::uint8_t>(value >> 8);
  bytes[3] = static_cast<std::uint8_t>(value);
}

// The round functions f of FIPS 180-1, in forms with fewer operations than the standard's.
struct Choose {
  static std::uint32_t Apply(std::uint32_t b, std::uint32_t c, std::uint32_t d) noexcept {
    return d ^ (b & (c ^ d));
  }
};
struct Parity {
  static std::uint32_t Apply(std::uint32_t b, std::uint32_t c, std::uint32_t d) noexcept {
    return b ^ c ^ d;
  }
};
struct Majority {
  static std::uint32_t Apply(std::uint32_t b, std::uint32_t c, std::uint32_t d) noexcept {
    return (b & c) | (d & (b | c));
  }
};

// Schedule word t: the block's own words for t < 16, else expanded from the words before it.
// Expanding inside the rounds, word by word, keeps the compiler from vectorising the
// expansion, whose overlapping loads of just-stored words stall on store forwarding.
template <int t>
inline std::uint32_t ScheduleWord(std::uint32_t* schedule) noexcept {
  if constexpr (t >= 16) {
    schedule[t] =
        RotateLeft32(schedule[t - 3] ^ schedule[t - 8] ^ schedule[t - 14] ^ schedule[t - 16], 1);
  }
  return schedule[t];
}

// One round with the working variables renamed instead of moved: the caller passes them
// rotated by one position for each following round, so five rounds bring them back in place.
template <class Function, std::uint32_t kConstant>
inline void Round(std::uint32_t a, std::uint32_t& b, std::uint32_t c, std::uint32_t d,
                  std::uint32_t& e, std::uint32_t word) noexcept {
  e += RotateLeft32(a, 5) + Function::Apply(b, c, d) + word + kConstant;
  b = RotateLeft32(b, 30);
}

// Rounds kFirst to kFirst + 4, unrolled with the round numbers known at compile time.
template <class Function, std::uint32_t kConstant, int kFirst>
inline void FiveRounds(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d,
                       std::uint32_t& e, std::uint32_t* schedule) noexcept {
  Round<Function, kConstant>(a, b, c, d, e, ScheduleWord<kFirst>(schedule));
  Round<Function, kConstant>(e, a, b, c, d, ScheduleWord<kFirst + 1>(schedule));
  Round<Function, kConstant>(d, e, a, b, c, ScheduleWord<kFirst + 2>(schedule));
  Round<Function, kConstant>(c, d, e, a, b, ScheduleWord<kFirst + 3>(schedule));
  Round<Function, kConstant>(b, c, d, e, a, ScheduleWord<kFirst + 4>(schedule));
}

// Rounds kFirst to kFirst + 19, which share their function and constant.
template <class Function, std::uint32_t kConstant, int kFirst>
inline void TwentyRounds(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d,
                         std::uint32_t& e, std::uint32_t* schedule) noexcept {
  FiveRounds<Function, kConstant, kFirst>(a, b, c, d, e, schedule);
  FiveRounds<Function, kConstant, kFirst + 5>(a, b, c, d, e, schedule);
  FiveRounds<Function, kConstant, kFirst + 10>(a, b, c, d, e, schedule);
  FiveRounds<Function, kConstant, kFirst + 15>(a, b, c, d, e, schedule);
}

}  // namespace

Sha1::Sha1(Component* owner) : Hash(owner) {
  algorithm_ = "SHA1";
  hash_size_ = 160;
  algorithm_id_ = 2;
  Wipe();
}

Sha1::~Sha1() {
  if (initialized_) Wipe();
}

void Sha1::Init() {
  Wipe();
  std::memcpy(chain_words_, kInitialChainWords, sizeof chain_words_);
  initialized_ = true;
}

void Sha1::Wipe() {
  SecureFill(&bit_count_high_, sizeof bit_count_high_, kStateFiller);
  SecureFill(&bit_count_low_, sizeof bit_count_low_, kStateFiller);
  SecureFill(&block_fill_, sizeof block_fill_, kStateFiller);
  SecureFill(chain_words_, sizeof chain_words_, kStateFiller);
  SecureFill(message_block_, sizeof message_block_, kStateFiller);
  initialized_ = false;
}

void Sha1::Update(const void* buffer, std::int32_t count) {
  if (!initialized_) throw Exception("SHA1: Not initialized");
  if (count <= 0) return;

  // 8 * count as a 64-bit number: its low 32 bits, with their carry, go to the low word and
  // the bits above (count >> 29) to the high word.
  const auto byte_count = static_cast<std::uint32_t>(count);
  const std::uint32_t low_bits = byte_count << 3;
  bit_count_low_ += low_bits;
  if (bit_count_low_ < low_bits) ++bit_count_high_;
  bit_count_high_ += byte_count >> 29;

  const auto* input = static_cast<const std::uint8_t*>(buffer);
  while (count > 0) {
    const std::int32_t room = kBlockBytes - block_fill_;
    if (count < room) {
      std::memcpy(message_block_ + block_fill_, input, static_cast<std::size_t>(count));
      block_fill_ += count;
      return;
    }
    std::memcpy(message_block_ + block_fill_, input, static_cast<std::size_t>(room));
    input += room;
    count -= room;
    Compress();
  }
}

void Sha1::Final(void* digest) {
  if (!initialized_) throw Exception("SHA1: Not initialized");

  // The bytes after the marker are zero already; when the length needs a block of its own,
  // Compress leaves that block all zero.
  message_block_[block_fill_] = kPaddingMarker;
  if (block_fill_ >= kLengthOffset) Compress();
  StoreBigEndian32(bit_count_high_, message_block_ + kLengthOffset);
  StoreBigEndian32(bit_count_low_, message_block_ + kLengthOffset + 4);
  Compress();

  auto* output = static_cast<std::uint8_t*>(digest);
  for (int i = 0; i < 5; ++i) StoreBigEndian32(chain_words_[i], output + 4 * i);
  Wipe();
}

void Sha1::Compress() noexcept {
  block_fill_ = 0;

  std::uint32_t schedule[80];
  for (int t = 0; t < 16; ++t) schedule[t] = LoadBigEndian32(message_block_ + 4 * t);

  std::uint32_t a = chain_words_[0];
  std::uint32_t b = chain_words_[1];
  std::uint32_t c = chain_words_[2];
  std::uint32_t d = chain_words_[3];
  std::uint32_t e = chain_words_[4];
  TwentyRounds<Choose, kRound0To19, 0>(a, b, c, d, e, schedule);
  TwentyRounds<Parity, kRound20To39, 20>(a, b, c, d, e, schedule);
  TwentyRounds<Majority, kRound40To59, 40>(a, b, c, d, e, schedule);
  TwentyRounds<Parity, kRound60To79, 60>(a, b, c, d, e, schedule);
  chain_words_[0] += a;
  chain_words_[1] += b;
  chain_words_[2] += c;
  chain_words_[3] += d;
  chain_words_[4] += e;

  // The schedule and the block are message-derived; neither outlives the compression.
  SecureFill(schedule, sizeof schedule, kStateFiller);
  SecureFill(message_block_, sizeof message_block_, kStateFiller);
}

}  // namespace blowpipe
