// The filter's cipher pass.
#include "filter/cipher_pass.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <new>
#include <span>

#include <blowpipe/blowfish.h>
#include <blowpipe/exception.h>

#include "program_support/filter_keying.h"
#include "program_support/fd_io.h"

namespace blowpipe {
namespace {

std::unique_ptr<BlockCipher> AllocateCipher() {
  try {
    return std::make_unique<Blowfish>();
  } catch (const std::bad_alloc&) {
    RaiseOutOfMemory();
  }
}

// The span forms feed the cipher pieces that its 32-bit counts can hold, whatever the length.
void RunCipher(BlockCipher& cipher, CipherDirection direction, std::span<std::uint8_t> run) {
  if (direction == CipherDirection::kDecrypt) {
    cipher.DecryptCFB8(run, run);
  } else {
    cipher.EncryptCFB8(run, run);
  }
}

// The rest of a regular file is known: room for it, and for the request that finds its end, is
// taken at once, so the buffer need not grow step by step. When that much memory cannot be had,
// or the size turns out wrong because the file changes while it is read, nothing changes but
// that the buffer grows as it does for a pipe.
void ReserveForRegularFile(int fd, InputBuffer& buffer) noexcept {
  struct stat file {};
  if (fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) return;
  const off_t offset = lseek(fd, 0, SEEK_CUR);
  if (offset < 0 || file.st_size <= offset) return;
  const auto rest = static_cast<std::uint64_t>(file.st_size - offset);
  if (rest > std::numeric_limits<std::size_t>::max() - kIoBlockBytes) return;
  buffer.TryReserve(static_cast<std::size_t>(rest) + kIoBlockBytes);
}

}  // namespace

std::unique_ptr<BlockCipher> CreateFilterCipher(const char* key_file_path, KeyFileAccess* access) {
  FilterKey key;
  const KeyFileAccess found = ReadFilterKey(key_file_path, key);
  if (access != nullptr) *access = found;
  std::unique_ptr<BlockCipher> cipher = AllocateCipher();
  KeyAsTheFilter(*cipher, key.Setting());
  key.Wipe();
  return cipher;
}

int ReadThroughCipher(int fd, BlockCipher& cipher, CipherDirection direction, InputBuffer& buffer) {
  ReserveForRegularFile(fd, buffer);
  std::size_t done = 0;  // bytes already run through the cipher
  int read_error = 0;
  for (;;) {
    std::uint8_t* room = buffer.Reserve(kIoBlockBytes);
    const ssize_t got = ReadRetrying(fd, room, kIoBlockBytes);
    if (got == 0) break;
    if (got < 0) {
      read_error = errno;
      break;
    }
    buffer.Commit(static_cast<std::size_t>(got));
    // The buffer may have moved when it grew: the piece is found from its start each time.
    while (buffer.Size() - done >= kPieceBytes) {
      RunCipher(cipher, direction, std::span(buffer.Data() + done, kPieceBytes));
      done += kPieceBytes;
    }
  }
  RunCipher(cipher, direction, std::span(buffer.Data() + done, buffer.Size() - done));
  return read_error;
}

int WriteBuffer(int fd, const InputBuffer& buffer) noexcept {
  const std::uint8_t* data = buffer.Data();
  for (std::size_t done = 0; done < buffer.Size();) {
    const std::size_t block = std::min(buffer.Size() - done, kIoBlockBytes);
    if (!WriteAll(fd, data + done, block)) return errno;
    done += block;
  }
  return 0;
}

}  // namespace blowpipe
