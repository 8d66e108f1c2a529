// The spill file: where a program keeps the part of its input past its memory budget, encrypted
// under a key of its own, in a file that has no name.
#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdint>

#include <blowpipe/blowfish.h>

namespace blowpipe {

// The directory a spill file goes to: `temporary_directory` (the value of TMPDIR, or null when
// it is not set) unless that is null or empty, else /tmp.
const char* SpillDirectory(const char* temporary_directory) noexcept;

// The bytes a spill file in `directory` could still take: the space free there for an
// unprivileged writer, no more than RLIMIT_FSIZE allows. Sets `error` to the error number of a
// directory that cannot be examined (and returns 0), to 0 otherwise.
std::uint64_t SpillRoom(const char* directory, int& error) noexcept;

// A temporary file of mode 0600 without a name (O_TMPFILE; where the file system cannot make
// one, a file of a random name that is unlinked as soon as it is open), so that its space goes
// back to the system however the process ends, SIGKILL included, and nothing is left behind.
// What it holds is encrypted under a Blowfish key of 448 bits taken from getrandom for this
// file alone: no byte goes to the disk as it was given. The key stream is a counter mode over
// the cipher's block function, made by the cipher's parallel CBC-decryption kernel over counter
// blocks (the block index, big-endian) and costing an eighth of a block per byte. The key and
// the key stream are wiped when the object goes.
//
// While the file is open for writing, SIGXFSZ is ignored, so that a write past RLIMIT_FSIZE
// fails (EFBIG) instead of killing the process; EndWriting, or the destructor, restores the
// disposition the process had.
class SpillFile {
 public:
  SpillFile() noexcept = default;
  ~SpillFile();
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  // Makes the file in `directory` and keys it. Returns 0, or the error number of the failure.
  int Create(const char* directory) noexcept;
  // Encrypts `size` bytes at `data` in place (they no longer hold what they held) and appends
  // them. Returns 0, or the error number of the write that failed (EIO for one that made no
  // progress).
  int Append(std::uint8_t* data, std::size_t size) noexcept;
  // The bytes appended so far.
  std::uint64_t Size() const noexcept { return size_; }
  // Restores SIGXFSZ's disposition: nothing more is appended.
  void EndWriting() noexcept;
  // Reads `size` bytes from `offset` into `data` and decrypts them. Returns 0, or the error
  // number of the read that failed (EIO for a file shorter than what was appended).
  int ReadBack(std::uint64_t offset, std::uint8_t* data, std::size_t size) noexcept;

 private:
  // Xors `size` bytes at `data` that stand at `offset` of the file with the key stream.
  void ApplyKeyStream(std::uint64_t offset, std::uint8_t* data, std::size_t size) noexcept;

  static constexpr std::size_t kKeyStreamBytes = 128 * 1024;
  static constexpr std::size_t kKeyBytes = 56;

  int fd_ = -1;
  std::uint64_t size_ = 0;
  Blowfish cipher_;
  bool writing_ = false;
  struct sigaction saved_file_size_action_ {};
  alignas(64) std::uint8_t key_stream_[kKeyStreamBytes] = {};
};

}  // namespace blowpipe
