// blowpipe-encrypt: encrypts standard input for the blowpipe filter, under the same key setting.
//
//   BLOWPIPE_KEY_FILE=sample.key blowpipe-encrypt < sample.txt > sample.bin
//
// It is how examples/sample.bin was made, and a short example of the library: key a Blowfish
// with the setting's first byte (a key size of 8 bits) and no initial vector, then run
// EncryptCFB8 over the data in place.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <span>

#include <blowpipe/blowfish.h>

#include "filter/filter_key.h"
#include "filter/input_buffer.h"
#include "platform/fd_io.h"

int main() {
  try {
    blowpipe::FilterKey key;
    blowpipe::ReadFilterKey(std::getenv(blowpipe::kFilterKeyVariable), key);
    blowpipe::Blowfish cipher;
    cipher.Init(key.Bytes(), 8, nullptr);
    key.Wipe();

    constexpr std::size_t kReadBytes = 4096;
    blowpipe::InputBuffer data;
    ssize_t got;
    while ((got = blowpipe::ReadRetrying(STDIN_FILENO, data.Reserve(kReadBytes), kReadBytes)) > 0) {
      data.Commit(static_cast<std::size_t>(got));
    }
    if (got < 0) {
      std::perror("blowpipe-encrypt: read");
      return 1;
    }
    // The span form takes the whole length: a cast to the 32-bit count would wrap from 2^31
    // bytes on and leave the data in the clear.
    const std::span<std::uint8_t> text(data.Data(), data.Size());
    cipher.EncryptCFB8(text, text);
    cipher.Wipe();
    if (!blowpipe::WriteAll(STDOUT_FILENO, data.Data(), data.Size())) {
      std::perror("blowpipe-encrypt: write");
      return 1;
    }
    return 0;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "blowpipe-encrypt: %s\n", failure.what());
    return 1;
  }
}
