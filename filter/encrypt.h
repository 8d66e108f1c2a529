// blowpipe-encrypt: the filter's inverse, standard input encrypted as Blowfish CFB-8 under the
// filter's key setting.
#pragma once

namespace blowpipe {

// Runs the whole program for the command line `argv` and returns the process exit status: 0
// after writing the ciphertext (or the --help or --version text), 1 after a failure, 2 after a
// usage error; each failure and usage error is told on standard error. `key_file_path` is the
// value of BLOWPIPE_KEY_FILE, or null when it is not set. Nothing is written to standard output
// before the input has ended, and nothing at all when reading it fails.
int RunEncrypt(int argc, const char* const* argv, const char* key_file_path) noexcept;

}  // namespace blowpipe
