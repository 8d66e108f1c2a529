// The decryption filter: standard input, decrypted as Blowfish CFB-8, to standard output.
#pragma once

namespace blowpipe {

// Runs the whole filter and returns the process exit status: 0 after writing the plaintext,
// or 217 after writing the failure report to standard output. `key_file_path` is the value of
// BLOWPIPE_KEY_FILE, or null when it is not set.
int RunFilter(const char* key_file_path) noexcept;

}  // namespace blowpipe
