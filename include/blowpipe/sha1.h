// SHA-1 (FIPS 180-1): 160-bit digests of byte runs of any length.
#pragma once

#if __cplusplus < 202002L
#error "blowpipe needs C++20: compile with -std=c++20 or later"
#endif

#include <cstdint>

#include <blowpipe/core.h>

namespace blowpipe {

// The contracts of the operations are those of Hash. Specific to SHA-1:
// - Update and Final on an object that is not running raise "SHA1: Not initialized".
// - Every byte passes through the message block, and a full block is compressed inside Update
//   the moment it fills, so no more than 63 message bytes ever wait in the object.
// - Wipe, and so Final, overwrites all message-dependent state with zero bytes.
class Sha1 final : public Hash {
 public:
  explicit Sha1(Component* owner = nullptr);
  ~Sha1() override;

  void Init() override;
  void Wipe() override;
  void Update(const void* buffer, std::int32_t count) override;
  using Hash::Update;  // the length-safe form, which the override would otherwise hide
  void Final(void* digest) override;

 private:
  // Processes the full message_block_ into chain_words_, then zeroes the block and the schedule.
  void Compress() noexcept;

  // Between calls: bit_count_high_:bit_count_low_ is 8 times the bytes fed since Init (modulo
  // 2^64); block_fill_ is 0 to 63; message_block_ is zero from block_fill_ on, which Final relies
  // on for the padding; while not running, all of these are zero.
  std::uint32_t bit_count_high_;
  std::uint32_t bit_count_low_;
  std::int32_t block_fill_;
  std::uint32_t chain_words_[5];
  std::uint8_t message_block_[64];
};

}  // namespace blowpipe
