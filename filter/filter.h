// The decryption filter: standard input, decrypted as Blowfish CFB-8, to standard output.
#pragma once

#include "filter/cipher_pass.h"

namespace blowpipe {

// Runs the whole filter and returns the process exit status: 0 after writing the plaintext, or
// 217 after a failure. The failure report goes to standard output, or, when that cannot take it
// (closed, or the write fails), to standard error; after a report on standard output, standard
// error gets one line, "blowpipe: " and the report's second line, unless it is the same file as
// standard output. `argv` is the command line as main receives it: --help or --version as the
// only argument prints the usage or the version and returns 0 (1 when that cannot be written);
// any other arguments are ignored. `environment` holds the settings the program reads from its
// environment. BLOWPIPE_MEMORY that is not a byte count is reported like a key setting that
// cannot be read, before any input is read; so are a spill that cannot be made or written and
// a regular file that cannot fit in the budget and the spill's free space, with nothing of the
// plaintext written.
int RunFilter(int argc, const char* const* argv, const PassEnvironment& environment) noexcept;

}  // namespace blowpipe
