// blowpipe: decrypts Blowfish CFB-8 ciphertext from standard input to standard output.
#include <cstdlib>

#include "filter/filter.h"
#include "filter/filter_key.h"

int main(int argc, char** argv) {
  return blowpipe::RunFilter(argc, argv, std::getenv(blowpipe::kFilterKeyVariable));
}
