// CFB-8 on OpenSSL's Blowfish block function, the fastest way to build it from OpenSSL: the
// feedback register is carried as the two 32-bit words BF_encrypt works on, so shifting in a
// byte is a pair of word shifts. The library peer and the peer filter share it.
#pragma once

#include <openssl/blowfish.h>

#include <cstddef>
#include <cstdint>

namespace blowpipe::bench {

struct WordRegister {
  BF_LONG high;  // register bytes 0 to 3, big-endian
  BF_LONG low;   // register bytes 4 to 7
};

// The register as blowpipe starts it without a vector: the encryption of eight 0xFF bytes.
WordRegister DerivedStartRegister(const BF_KEY& key);

void OpenSslEncryptCfb8(const BF_KEY& key, WordRegister& chain, const std::uint8_t* in,
                        std::uint8_t* out, std::size_t count);
// In place is allowed: each ciphertext byte is read before its output byte is written.
void OpenSslDecryptCfb8(const BF_KEY& key, WordRegister& chain, const std::uint8_t* in,
                        std::uint8_t* out, std::size_t count);

}  // namespace blowpipe::bench
