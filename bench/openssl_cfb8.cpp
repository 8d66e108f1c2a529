// CFB-8 on OpenSSL's Blowfish block function.
#include "bench/openssl_cfb8.h"

namespace blowpipe::bench {

WordRegister DerivedStartRegister(const BF_KEY& key) {
  // Two words of all ones are eight 0xFF bytes in either byte order, so nothing needs converting.
  BF_LONG block[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
  BF_encrypt(block, &key);
  return {block[0], block[1]};
}

// chain is left advanced past the count bytes, so one message may be split over several calls.
void OpenSslEncryptCfb8(const BF_KEY& key, WordRegister& chain, const std::uint8_t* in,
                        std::uint8_t* out, std::size_t count) {
  BF_LONG high = chain.high;
  BF_LONG low = chain.low;
  for (std::size_t i = 0; i < count; ++i) {
    // BF_encrypt overwrites its block, so it gets a copy and the register survives to be shifted.
    BF_LONG block[2] = {high, low};
    BF_encrypt(block, &key);
    const auto cipher_byte = static_cast<std::uint8_t>(in[i] ^ (block[0] >> 24));
    out[i] = cipher_byte;
    // high must take low's top byte before low shifts: 01020304 05060708 with cipher byte 09
    // becomes 02030405 06070809.
    high = (high << 8) | (low >> 24);
    low = (low << 8) | cipher_byte;
  }
  chain = {high, low};
}

void OpenSslDecryptCfb8(const BF_KEY& key, WordRegister& chain, const std::uint8_t* in,
                        std::uint8_t* out, std::size_t count) {
  BF_LONG high = chain.high;
  BF_LONG low = chain.low;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t cipher_byte = in[i];
    BF_LONG block[2] = {high, low};
    // Decryption runs the cipher forward too, since it needs the same keystream byte.
    BF_encrypt(block, &key);
    out[i] = static_cast<std::uint8_t>(cipher_byte ^ (block[0] >> 24));
    high = (high << 8) | (low >> 24);
    low = (low << 8) | cipher_byte;
  }
  chain = {high, low};
}

}  // namespace blowpipe::bench
