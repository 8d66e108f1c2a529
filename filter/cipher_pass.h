// The pass of the filter's cipher over a whole input, shared by blowpipe (which decrypts) and
// blowpipe-encrypt: the key setting, the reading of the input into one buffer, the cipher run
// over that buffer in place while more input is awaited, and the writing of the result.
#pragma once

#include <cstddef>
#include <memory>

#include <blowpipe/core.h>

#include "filter/filter_key.h"
#include "filter/input_buffer.h"

namespace blowpipe {

// Input is read, and output written, in requests of this many bytes.
inline constexpr std::size_t kIoBlockBytes = 256;

// While the input arrives, each complete piece of this many bytes (counted from the start of
// the input) is run through the cipher at once. With a producer slower than the cipher, the
// work then hides behind the waiting for input, and at the end only the last piece remains.
inline constexpr std::size_t kPieceBytes = 64 * 1024;

enum class CipherDirection { kDecrypt, kEncrypt };

// A Blowfish keyed from the key file at `key_file_path` (the value of BLOWPIPE_KEY_FILE, or null
// when it is not set; see ReadFilterKey) by KeyAsTheFilter. The key setting is wiped before this
// returns, on every path. Raises the key
// setting's Exception, or EOutOfMemory when the cipher cannot be allocated. `access`, when
// given, receives who besides its owner may reach the key file.
std::unique_ptr<BlockCipher> CreateFilterCipher(const char* key_file_path,
                                                KeyFileAccess* access = nullptr);

// Reads `fd` to its end into `buffer`, in requests of kIoBlockBytes, and runs `cipher` in
// `direction` over the buffer in place: over each complete piece of kPieceBytes as soon as it
// has arrived, and over the rest once the input has ended. The cipher's chaining register
// carries over from piece to piece, so the result equals one pass over the whole input. When
// `fd` is a regular file, room for the rest of it is taken up front; a file that grows or
// shrinks meanwhile still gives exactly the bytes that were read. A read that fails ends the
// input like end of file (the rest is still run through the cipher). Returns 0 at end of file,
// or the error number of the read that failed. Raises EOutOfMemory when the buffer cannot grow.
int ReadThroughCipher(int fd, BlockCipher& cipher, CipherDirection direction, InputBuffer& buffer);

// Writes all of `buffer` to `fd` in blocks of kIoBlockBytes and a final remainder. Returns 0,
// or the error number of the write that failed (EIO for one that made no progress); what came
// before it has been written.
int WriteBuffer(int fd, const InputBuffer& buffer) noexcept;

}  // namespace blowpipe
