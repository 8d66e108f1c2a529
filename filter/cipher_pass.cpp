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

#include "program_support/fd_io.h"
#include "program_support/filter_keying.h"
#include "program_support/spill_file.h"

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

// The memory part's bound: the budget in whole pieces, so that the pieces run through the
// cipher as they arrive end where the spill begins.
std::size_t MemoryLimit(std::uint64_t budget) noexcept {
  const std::uint64_t bound =
      std::min<std::uint64_t>(budget, std::numeric_limits<std::size_t>::max());
  return static_cast<std::size_t>(bound / kPieceBytes * kPieceBytes);
}

// The rest of a regular file is known: room for it, and for the request that finds its end, is
// taken at once when that fits the budget, and room for the budget's part when it does not, so
// the buffer need not grow step by step. When that much memory cannot be had, or the size turns
// out wrong because the file changes while it is read, nothing changes but that the buffer
// grows as it does for a pipe. A rest that could not fit in the budget and the spill together
// is refused: false, with `outcome` saying why.
bool PrepareForRegularFile(int fd, const PassLimits& limits, std::size_t memory_limit,
                           HeldInput& held, PassOutcome& outcome) noexcept {
  struct stat file {};
  if (fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) return true;
  const off_t offset = lseek(fd, 0, SEEK_CUR);
  if (offset < 0 || file.st_size <= offset) return true;
  const auto rest = static_cast<std::uint64_t>(file.st_size - offset);
  if (rest + kIoBlockBytes <= memory_limit) {
    held.memory.TryReserve(static_cast<std::size_t>(rest) + kIoBlockBytes);
    return true;
  }
  int error = 0;
  const std::uint64_t room = SpillRoom(limits.spill_directory, error);
  if (error != 0) {
    outcome.spill = PassOutcome::Spill::kNotMade;
    outcome.spill_error = error;
    return false;
  }
  // Within a read request of the limit the rest may still be no larger than the limit.
  if (rest > memory_limit && rest - memory_limit > room) {
    outcome.spill = PassOutcome::Spill::kNotWritten;
    outcome.spill_error = ENOSPC;
    return false;
  }
  held.memory.TryReserve(memory_limit);
  return true;
}

// Appends the chunk's first `size` bytes to the spill, making the spill first when this is its
// first chunk. False, with `outcome` saying why, when that fails.
bool SpillChunk(const PassLimits& limits, HeldInput& held, std::size_t size, PassOutcome& outcome) {
  if (held.spill == nullptr) {
    try {
      held.spill = std::make_unique<SpillFile>();
    } catch (const std::bad_alloc&) {
      RaiseOutOfMemory();
    }
    if (const int error = held.spill->Create(limits.spill_directory); error != 0) {
      outcome.spill = PassOutcome::Spill::kNotMade;
      outcome.spill_error = error;
      return false;
    }
  }
  if (const int error = held.spill->Append(held.chunk.Data(), size); error != 0) {
    outcome.spill = PassOutcome::Spill::kNotWritten;
    outcome.spill_error = error;
    return false;
  }
  return true;
}

// The input past the memory part: read into the chunk, run through the cipher piece by piece
// as it arrives, and appended to the spill each time the chunk is full and once more at the end.
void SpillTheRest(int fd, BlockCipher& cipher, CipherDirection direction, const PassLimits& limits,
                  HeldInput& held, PassOutcome& outcome) {
  std::uint8_t* chunk = held.chunk.Reserve(kSpillChunkBytes);
  std::size_t filled = 0;
  std::size_t done = 0;  // bytes of the chunk already run through the cipher
  for (;;) {
    const ssize_t got =
        ReadRetrying(fd, chunk + filled, std::min(kIoBlockBytes, kSpillChunkBytes - filled));
    if (got == 0) break;
    if (got < 0) {
      outcome.read_error = errno;
      break;
    }
    filled += static_cast<std::size_t>(got);
    while (filled - done >= kPieceBytes) {
      RunCipher(cipher, direction, std::span(chunk + done, kPieceBytes));
      done += kPieceBytes;
      if (limits.progress != nullptr) limits.progress->Read(held.Size() + done);
    }
    if (filled == kSpillChunkBytes) {
      if (!SpillChunk(limits, held, filled, outcome)) return;
      filled = done = 0;
    }
  }
  RunCipher(cipher, direction, std::span(chunk + done, filled - done));
  // After a failed read nothing is written, so the rest need not reach the disk.
  if (outcome.read_error == 0 && filled > 0 && !SpillChunk(limits, held, filled, outcome)) return;
  if (held.spill != nullptr) held.spill->EndWriting();
}

// Writes `size` bytes at `data` in blocks of kIoBlockBytes, telling `progress` of each piece of
// kPieceBytes; `written` counts what the run has written. Returns 0 or the error number.
int WriteBlocks(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t& written,
                std::uint64_t total, ProgressLine* progress) noexcept {
  for (std::size_t done = 0; done < size;) {
    const std::size_t block = std::min(size - done, kIoBlockBytes);
    if (!WriteAll(fd, data + done, block)) return errno;
    done += block;
    written += block;
    if (progress != nullptr && written % kPieceBytes == 0) progress->Wrote(written, total);
  }
  return 0;
}

}  // namespace

std::unique_ptr<BlockCipher> CreateFilterCipher(const char* key_file_path, KeyFileAccess* access,
                                                KeyFileProblem* problem) {
  FilterKey key;
  const KeyFileAccess found = ReadFilterKey(key_file_path, key, problem);
  if (access != nullptr) *access = found;
  std::unique_ptr<BlockCipher> cipher = AllocateCipher();
  KeyAsTheFilter(*cipher, key.Setting());
  key.Wipe();
  return cipher;
}

PassOutcome ReadThroughCipher(int fd, BlockCipher& cipher, CipherDirection direction,
                              const PassLimits& limits, HeldInput& held) {
  PassOutcome outcome;
  const std::size_t memory_limit = MemoryLimit(limits.memory_budget);
  if (!PrepareForRegularFile(fd, limits, memory_limit, held, outcome)) return outcome;
  held.memory.LimitGrowth(memory_limit);
  std::size_t done = 0;  // bytes already run through the cipher
  // No request reaches past the limit, a whole number of pieces: the memory part ends at it
  // exactly, with every piece run through the cipher.
  while (held.memory.Size() < memory_limit) {
    const std::size_t request = std::min(kIoBlockBytes, memory_limit - held.memory.Size());
    std::uint8_t* room = held.memory.Reserve(request);
    const ssize_t got = ReadRetrying(fd, room, request);
    if (got == 0) break;
    if (got < 0) {
      outcome.read_error = errno;
      break;
    }
    held.memory.Commit(static_cast<std::size_t>(got));
    // The buffer may have moved when it grew: the piece is found from its start each time.
    while (held.memory.Size() - done >= kPieceBytes) {
      RunCipher(cipher, direction, std::span(held.memory.Data() + done, kPieceBytes));
      done += kPieceBytes;
      if (limits.progress != nullptr) limits.progress->Read(done);
    }
  }
  if (held.memory.Size() < memory_limit || outcome.read_error != 0) {
    RunCipher(cipher, direction, std::span(held.memory.Data() + done, held.memory.Size() - done));
    return outcome;
  }
  SpillTheRest(fd, cipher, direction, limits, held, outcome);
  return outcome;
}

WriteOutcome WriteHeld(int fd, HeldInput& held, ProgressLine* progress) noexcept {
  WriteOutcome outcome;
  const std::uint64_t total = held.Size();
  std::uint64_t written = 0;
  outcome.write_error =
      WriteBlocks(fd, held.memory.Data(), held.memory.Size(), written, total, progress);
  if (outcome.write_error != 0 || held.spill == nullptr) return outcome;
  std::uint8_t* chunk = held.chunk.Data();
  for (std::uint64_t offset = 0; offset < held.spill->Size();) {
    const auto size = static_cast<std::size_t>(
        std::min<std::uint64_t>(held.spill->Size() - offset, kSpillChunkBytes));
    if ((outcome.spill_error = held.spill->ReadBack(offset, chunk, size)) != 0) return outcome;
    if ((outcome.write_error = WriteBlocks(fd, chunk, size, written, total, progress)) != 0) {
      return outcome;
    }
    offset += size;
  }
  return outcome;
}

}  // namespace blowpipe
