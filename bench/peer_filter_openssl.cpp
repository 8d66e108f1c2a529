// bench_peer_filter: the blowpipe filter rebuilt on OpenSSL's Blowfish block function, with the
// same key setting and the same I/O: BLOWPIPE_KEY_FILE names 16 hex digits whose first byte is
// the key; standard input is read whole in 256-byte requests, decrypted in place in one CFB-8
// pass from the register blowpipe derives, and written in 256-byte blocks.
#include <fcntl.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/filter_io.h"
#include "bench/openssl_cfb8.h"
#include "program_support/hex_digits.h"

namespace {

using blowpipe::HexDigitValue;

// The key setting's first byte: the only one that keys the cipher. The text is wiped.
bool ReadKeyByte(const char* path, std::uint8_t& key_byte) {
  if (path == nullptr) return false;
  const int file = open(path, O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  char text[64];
  const ssize_t got = read(file, text, sizeof text);
  close(file);
  bool valid = got > 0 && got < static_cast<ssize_t>(sizeof text);
  if (valid) {
    std::size_t start = 0;
    std::size_t end = static_cast<std::size_t>(got);
    while (start < end && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
    while (end > start && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    valid = end - start == 16;
    for (std::size_t i = start; valid && i < end; ++i) valid = HexDigitValue(text[i]) >= 0;
    if (valid)
      key_byte = static_cast<std::uint8_t>(HexDigitValue(text[start]) << 4 |
                                           HexDigitValue(text[start + 1]));
  }
  OPENSSL_cleanse(text, sizeof text);
  return valid;
}

}  // namespace

int main() {
  std::uint8_t key_byte = 0;
  if (!ReadKeyByte(std::getenv("BLOWPIPE_KEY_FILE"), key_byte)) {
    std::fprintf(stderr,
                 "bench_peer_filter: BLOWPIPE_KEY_FILE must name a file of 16 hex digits\n");
    return 1;
  }
  BF_KEY key;
  BF_set_key(&key, 1, &key_byte);
  OPENSSL_cleanse(&key_byte, sizeof key_byte);
  blowpipe::bench::WordRegister chain = blowpipe::bench::DerivedStartRegister(key);

  blowpipe::bench::HeldInput input;
  const int read_error = input.ReadAll(STDIN_FILENO);
  blowpipe::bench::OpenSslDecryptCfb8(key, chain, input.Data(), input.Data(), input.Size());
  OPENSSL_cleanse(&key, sizeof key);
  OPENSSL_cleanse(&chain, sizeof chain);
  if (read_error != 0) {
    std::fprintf(stderr, "bench_peer_filter: read: %s\n", std::strerror(read_error));
    return 1;
  }
  if (const int error =
          blowpipe::bench::WriteIn256ByteBlocks(STDOUT_FILENO, input.Data(), input.Size());
      error != 0) {
    std::fprintf(stderr, "bench_peer_filter: write: %s\n", std::strerror(error));
    return 1;
  }
  return 0;
}
