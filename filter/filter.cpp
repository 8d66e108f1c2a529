// The decryption filter's main sequence.
#include "filter/filter.h"

#include <unistd.h>

#include <memory>

#include <blowpipe/core.h>
#include <blowpipe/exception.h>

#include "filter/cipher_pass.h"
#include "filter/input_buffer.h"
#include "platform/failure_report.h"
#include "platform/io_codes.h"

namespace blowpipe {

int RunFilter(const char* key_file_path) noexcept {
  PrepareCallChainCapture();
  try {
    InputBuffer buffer;
    std::unique_ptr<BlockCipher> cipher = CreateFilterCipher(key_file_path);
    const int read_error =
        ReadThroughCipher(STDIN_FILENO, *cipher, CipherDirection::kDecrypt, buffer);
    cipher->Wipe();
    cipher.reset();

    // The plaintext in the buffer is written only when all of the input has been read.
    if (read_error != 0) RaiseIoCode(IoCodeFromErrno(read_error));
    if (WriteBuffer(STDOUT_FILENO, buffer) != 0) RaiseIoCode(kWriteFailureIoCode);
    return 0;
  } catch (const std::exception& failure) {
    // Everything of the try block, the key and the cipher included, is wiped and released by
    // now. When the report itself cannot be written there is nobody left to tell.
    WriteFailureReport(STDOUT_FILENO, failure);
    return kFailureExitStatus;
  }
}

}  // namespace blowpipe
