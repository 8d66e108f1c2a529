// blowpipe-encrypt: the filter's inverse, standard input encrypted as Blowfish CFB-8 under the
// filter's key setting.
#pragma once

#include "filter/cipher_pass.h"

namespace blowpipe {

// Runs the whole program for the command line `argv` and returns the process exit status: 0
// after writing the ciphertext (or the --help or --version text), 1 after a failure, 2 after a
// usage error (BLOWPIPE_MEMORY that is not a byte count among them); each failure and usage
// error is told on standard error. `environment` holds the settings read from the environment.
// Nothing is written to standard output before the input has ended, and nothing at all when
// reading it fails or the spill cannot be made or written.
int RunEncrypt(int argc, const char* const* argv, const PassEnvironment& environment) noexcept;

}  // namespace blowpipe
