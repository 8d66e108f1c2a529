// blowpipe: decrypts Blowfish CFB-8 ciphertext from standard input to standard output.
#include <cstdlib>

#include "filter/filter.h"
#include "filter/filter_key.h"

int main() {
  return blowpipe::RunFilter(std::getenv(blowpipe::kFilterKeyVariable));
}
