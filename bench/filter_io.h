// The filter's I/O pattern, rebuilt for the programs measured beside blowpipe: standard input
// read to its end in requests of 256 bytes into one buffer holding all of it, and the buffer
// written out in blocks of 256 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace blowpipe::bench {

inline constexpr std::size_t kFilterIoBlock = 256;

// All of an input, in one buffer that grows by doubling through realloc.
class HeldInput {
 public:
  HeldInput() = default;
  ~HeldInput();
  HeldInput(const HeldInput&) = delete;
  HeldInput& operator=(const HeldInput&) = delete;

  std::uint8_t* Data() noexcept { return data_; }
  std::size_t Size() const noexcept { return size_; }

  // Reads `fd` to its end in requests of 256 bytes, retrying interrupted ones. Returns 0, or
  // the error number of the read that failed (ENOMEM when the buffer cannot grow).
  int ReadAll(int fd);

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Writes `size` bytes in blocks of 256 and a final remainder, continuing partial writes and
// retrying interrupted ones. Returns 0 or the error number of the write that failed.
int WriteIn256ByteBlocks(int fd, const std::uint8_t* data, std::size_t size);

}  // namespace blowpipe::bench
