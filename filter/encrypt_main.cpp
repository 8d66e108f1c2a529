// blowpipe-encrypt: encrypts standard input for the blowpipe filter, under the same key setting.
#include <cstdlib>

#include "filter/encrypt.h"
#include "filter/filter_key.h"

int main(int argc, char** argv) {
  return blowpipe::RunEncrypt(argc, argv, std::getenv(blowpipe::kFilterKeyVariable));
}
