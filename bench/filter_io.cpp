// The filter's I/O pattern.
#include "bench/filter_io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace blowpipe::bench {
namespace {

constexpr std::size_t kInitialCapacity = 64 * 1024;

}  // namespace

// The buffer comes from realloc, so it goes back through free, which accepts null when nothing was
// read.
HeldInput::~HeldInput() {
  std::free(data_);
}

int HeldInput::ReadAll(int fd) {
  for (;;) {
    // Keeps room for one whole request: with 65,281 of 65,536 bytes used, 255 are left and the
    // buffer doubles.
    if (capacity_ - size_ < kFilterIoBlock) {
      const std::size_t capacity = capacity_ == 0 ? kInitialCapacity : capacity_ * 2;
      void* grown = std::realloc(data_, capacity);
      // A failed realloc leaves the old block valid, and data_ still owns it.
      if (grown == nullptr) return ENOMEM;
      data_ = static_cast<std::uint8_t*>(grown);
      capacity_ = capacity;
    }
    const ssize_t got = read(fd, data_ + size_, kFilterIoBlock);
    if (got == 0) return 0;
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    size_ += static_cast<std::size_t>(got);
  }
}

int WriteIn256ByteBlocks(int fd, const std::uint8_t* data, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    // 600 bytes go out as 256, 256 and 88; a short write continues inside its block.
    const std::size_t block = std::min(size - done, kFilterIoBlock);
    std::size_t written = 0;
    while (written < block) {
      const ssize_t put = write(fd, data + done + written, block - written);
      if (put < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      written += static_cast<std::size_t>(put);
    }
    done += block;
  }
  return 0;
}

}  // namespace blowpipe::bench
