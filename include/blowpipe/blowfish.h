// Blowfish: 64-bit blocks, keys of 8 to 448 bits in steps of 8; ECB, CBC and CFB-8 modes.
#pragma once

#if __cplusplus < 202002L
#error "blowpipe needs C++20: compile with -std=c++20 or later"
#endif

#include <cstddef>
#include <cstdint>

#include <blowpipe/core.h>

namespace blowpipe {
namespace blowfish {
class State;
}  // namespace blowfish

// The contracts of the operations are those of BlockCipher. Specific to Blowfish:
// - Init accepts sizes 8, 16, ..., 448 bits, keys of 1 to 56 bytes; any other raises
//   "Blowfish: Invalid key size - <size in bits>". A size of 8 keys from one key byte. A null
//   key of an accepted size raises "Blowfish: Null key".
// - Without an initial vector, the vector is the encryption of eight 0xFF bytes under the key.
// - CBC: whole blocks are standard CBC. A short tail (count not a multiple of 8) is xored with
//   the first bytes of the encryption of the chaining vector and does not advance the chain,
//   so the tail is the same operation in both directions. Because the chain stays, two tails
//   that follow the same chaining state take the same key stream, and the xor of their
//   ciphertexts is the xor of their plaintexts: two short messages after ResetChain, or a
//   message ending in a tail followed by a call of fewer than 8 bytes.
// - Every mode on an unkeyed object raises "Blowfish: Not initialized".
class Blowfish final : public BlockCipher {
 public:
  explicit Blowfish(Component* owner = nullptr);
  ~Blowfish() override;

  void Init(const void* key, std::int32_t size, const void* init_vector) override;
  void Wipe() override;
  void ResetChain() override;
  void EncryptECB(const void* in, void* out) override;
  void DecryptECB(const void* in, void* out) override;
  void EncryptCBC(const void* in, void* out, std::int32_t count) override;
  void DecryptCBC(const void* in, void* out, std::int32_t count) override;
  void EncryptCFB8(const void* in, void* out, std::int32_t count) override;
  void DecryptCFB8(const void* in, void* out, std::int32_t count) override;
  // The length-safe forms, which the overrides above would otherwise hide.
  using BlockCipher::DecryptCBC;
  using BlockCipher::DecryptCFB8;
  using BlockCipher::EncryptCBC;
  using BlockCipher::EncryptCFB8;
  using BlockCipher::Init;

 private:
  // The library's own code beside the modes (its kernels' callers) reads the state.
  friend class blowfish::State;

  void RequireInitialized() const;

  // Declared side by side: wiped together.
  std::uint8_t init_vector_[8];
  std::uint8_t chain_vector_[8];
  std::uint32_t sbox_[4][256];
  std::uint32_t parray_[18];
};

}  // namespace blowpipe
