// Encrypts a message with Blowfish in CFB-8 mode under a fresh random key and vector, then
// decrypts it again.
#include <sys/random.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>

#include <blowpipe/base64.h>
#include <blowpipe/blowfish.h>
#include <blowpipe/core.h>

namespace {

bool FillRandom(void* data, std::size_t size) {
  return getrandom(data, size, 0) == static_cast<ssize_t>(size);
}

}  // namespace

int main() {
  unsigned char key[16];    // 128 bits
  unsigned char vector[8];  // not secret, but never used twice under one key
  if (!FillRandom(key, sizeof key) || !FillRandom(vector, sizeof vector)) {
    std::perror("getrandom");
    return 1;
  }

  blowpipe::Blowfish cipher;                    // no owner: whoever creates it frees it
  cipher.Init(key, vector);                     // every byte of the key, the vector's 8 bytes
  blowpipe::SecureFill(key, sizeof key, 0xFF);  // the cipher keeps what it needs

  std::string message = "attack at dawn";
  cipher.EncryptCFB8(message, message);  // in place, any length
  std::printf("ciphertext: %s\n", blowpipe::Base64Encode(message).c_str());

  cipher.ResetChain();  // back to the vector, where the message started
  cipher.DecryptCFB8(message, message);
  std::printf("plaintext:  %s\n", message.c_str());
  cipher.Wipe();  // tables, vector and chain overwritten
  return 0;
}
