// The decryption filter's main sequence.
#include "filter/filter.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>

#include <blowpipe/blowfish.h>
#include <blowpipe/exception.h>

#include "filter/filter_key.h"
#include "filter/input_buffer.h"
#include "platform/failure_report.h"
#include "platform/fd_io.h"
#include "platform/io_codes.h"

namespace blowpipe {
namespace {

constexpr int kInput = STDIN_FILENO;
constexpr int kOutput = STDOUT_FILENO;
constexpr std::size_t kIoBlockBytes = 256;
// The key size handed to the cipher counts bits: only the key setting's first byte keys it.
constexpr std::int32_t kFilterKeySizeBits = 8;
constexpr std::size_t kMaxCipherCount = std::numeric_limits<std::int32_t>::max();

std::unique_ptr<BlockCipher> CreateCipher() {
  try {
    return std::make_unique<Blowfish>();
  } catch (const std::bad_alloc&) {
    RaiseOutOfMemory();
  }
}

// Reads standard input to its end into `buffer`. Returns 0 at end of file, or the error
// number of the read that failed: a failed read ends the input like end of file.
int GatherInput(InputBuffer& buffer) {
  for (;;) {
    std::uint8_t* room = buffer.Reserve(kIoBlockBytes);
    const ssize_t got = ReadRetrying(kInput, room, kIoBlockBytes);
    if (got == 0) return 0;
    if (got < 0) return errno;
    buffer.Commit(static_cast<std::size_t>(got));
  }
}

// The cipher's counts are signed 32-bit; the chain runs on across calls, so consecutive
// pieces decrypt exactly as one call over the whole buffer would.
void DecryptInPlace(BlockCipher& cipher, InputBuffer& buffer) {
  std::uint8_t* data = buffer.Data();
  for (std::size_t done = 0; done < buffer.Size();) {
    const std::size_t piece = std::min(buffer.Size() - done, kMaxCipherCount);
    cipher.DecryptCFB8(data + done, data + done, static_cast<std::int32_t>(piece));
    done += piece;
  }
}

// Writes the buffer in blocks of 256 bytes and a final remainder.
void WriteOutput(InputBuffer& buffer) {
  const std::uint8_t* data = buffer.Data();
  for (std::size_t done = 0; done < buffer.Size();) {
    const std::size_t block = std::min(buffer.Size() - done, kIoBlockBytes);
    if (!WriteAll(kOutput, data + done, block)) RaiseIoCode(kWriteFailureIoCode);
    done += block;
  }
}

}  // namespace

int RunFilter(const char* key_file_path) noexcept {
  PrepareCallChainCapture();
  try {
    InputBuffer buffer;
    FilterKey key;
    ReadFilterKey(key_file_path, key);

    std::unique_ptr<BlockCipher> cipher = CreateCipher();
    cipher->Init(key.Bytes(), kFilterKeySizeBits, nullptr);
    key.Wipe();

    const int read_error = GatherInput(buffer);
    DecryptInPlace(*cipher, buffer);
    cipher->Wipe();
    cipher.reset();

    if (read_error != 0) RaiseIoCode(IoCodeFromErrno(read_error));
    WriteOutput(buffer);
    return 0;
  } catch (const std::exception& failure) {
    // Everything of the try block, the key and the cipher included, is wiped and released by
    // now. When the report itself cannot be written there is nobody left to tell.
    WriteFailureReport(kOutput, failure);
    return kFailureExitStatus;
  }
}

}  // namespace blowpipe
