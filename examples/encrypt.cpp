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
#include <vector>

#include "crypto/blowfish.h"
#include "filter/filter_key.h"
#include "runtime/fd_io.h"

int main() {
  try {
    blowpipe::FilterKey key;
    blowpipe::ReadFilterKey(std::getenv(blowpipe::kFilterKeyVariable), key);
    blowpipe::Blowfish cipher;
    cipher.Init(key.Bytes(), 8, nullptr);
    key.Wipe();

    std::vector<unsigned char> data;
    unsigned char block[4096];
    ssize_t got;
    while ((got = blowpipe::ReadRetrying(STDIN_FILENO, block, sizeof block)) > 0) {
      data.insert(data.end(), block, block + got);
    }
    if (got < 0) {
      std::perror("blowpipe-encrypt: read");
      return 1;
    }
    cipher.EncryptCFB8(data.data(), data.data(), static_cast<std::int32_t>(data.size()));
    cipher.Wipe();
    if (!blowpipe::WriteAll(STDOUT_FILENO, data.data(), data.size())) {
      std::perror("blowpipe-encrypt: write");
      return 1;
    }
    return 0;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "blowpipe-encrypt: %s\n", failure.what());
    return 1;
  }
}
