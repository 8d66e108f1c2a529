// The pass of the filter's cipher over a whole input, shared by blowpipe (which decrypts) and
// blowpipe-encrypt: the key setting, the reading of the input into memory up to the memory
// budget and into a spill file past it, the cipher run in place while more input is awaited,
// and the writing of the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <blowpipe/core.h>

#include "filter/filter_key.h"
#include "filter/input_buffer.h"
#include "program_support/progress_line.h"
#include "program_support/spill_file.h"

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
// given, receives who besides its owner may reach the key file; `problem`, when given, a key
// failure in the form that names the file.
std::unique_ptr<BlockCipher> CreateFilterCipher(const char* key_file_path,
                                                KeyFileAccess* access = nullptr,
                                                KeyFileProblem* problem = nullptr);

// What a pass needs of the program's environment: the values of BLOWPIPE_KEY_FILE,
// BLOWPIPE_MEMORY and TMPDIR, each null when it is not set.
struct PassEnvironment {
  const char* key_file_path = nullptr;
  const char* memory_setting = nullptr;
  const char* temporary_directory = nullptr;
};

// How much of the input a pass holds in memory, where the rest goes, and who shows progress.
struct PassLimits {
  std::uint64_t memory_budget = 0;
  const char* spill_directory = "/tmp";
  ProgressLine* progress = nullptr;  // none when null
};

// Spill files take the input past the budget in chunks of this many bytes, and give it back in
// them: the chunk is all the memory the spill adds.
inline constexpr std::size_t kSpillChunkBytes = 1024 * 1024;

// The input a pass has read, run through the cipher: its first part, up to the memory budget
// (in whole pieces of kPieceBytes), in `memory`; the rest, when there is more, in `spill`,
// which goes through `chunk` on its way there and back.
struct HeldInput {
  InputBuffer memory;
  std::unique_ptr<SpillFile> spill;
  InputBuffer chunk;

  std::uint64_t Size() const noexcept {
    return memory.Size() + (spill != nullptr ? spill->Size() : 0);
  }
};

// Why a pass ended before the end of its input, when it did.
struct PassOutcome {
  enum class Spill {
    kFine,
    kNotMade,    // the spill file could not be made (`spill_error`, from the directory)
    kNotWritten  // a write to it failed (`spill_error`), or the input cannot fit (ENOSPC)
  };

  int read_error = 0;  // the error number of a read that failed
  Spill spill = Spill::kFine;
  int spill_error = 0;
};

// Reads `fd` to its end in requests of kIoBlockBytes, runs `cipher` in `direction` over the
// bytes and keeps them in `held` within `limits`: over each complete piece of kPieceBytes as
// soon as it has arrived, and over the rest once the input has ended. The cipher's chaining
// register carries over from piece to piece, so the result equals one pass over the whole
// input. When `fd` is a regular file, room for what of it fits the budget is taken up front; a
// file that grows or shrinks meanwhile still gives exactly the bytes that were read, and one
// whose rest cannot fit in the budget and the spill directory's free space is refused before
// anything is read (ENOSPC, or the directory's error when it cannot be examined). A read that
// fails ends the input like end of file, and so does a spill that fails. Raises EOutOfMemory
// when the memory part cannot grow even in small steps.
PassOutcome ReadThroughCipher(int fd, BlockCipher& cipher, CipherDirection direction,
                              const PassLimits& limits, HeldInput& held);

// Why writing held input ended early: the error number of the write to the output that failed
// (EIO for one that made no progress), or of the read of the spill that failed.
struct WriteOutcome {
  int write_error = 0;
  int spill_error = 0;
};

// Writes all of `held` to `fd`, the memory part and then the spill in order, in blocks of
// kIoBlockBytes and a final remainder, telling `progress` (when not null) as it goes. What came
// before a failure has been written.
WriteOutcome WriteHeld(int fd, HeldInput& held, ProgressLine* progress) noexcept;

}  // namespace blowpipe
