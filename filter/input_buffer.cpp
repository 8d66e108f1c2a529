// The programs' input buffer.
#include "filter/input_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include <blowpipe/core.h>
#include <blowpipe/exception.h>

namespace blowpipe {
namespace {

constexpr std::size_t kInitialCapacity = 64 * 1024;
constexpr std::size_t kMaxSize = std::numeric_limits<std::size_t>::max();

// `bytes` rounded up to whole pages; 0 when that does not fit a size_t.
std::size_t WholePages(std::size_t bytes) noexcept {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  if (bytes > kMaxSize - (page - 1)) return 0;
  return (bytes + page - 1) / page * page;
}

}  // namespace

InputBuffer::~InputBuffer() {
  if (data_ == nullptr) return;
  SecureFill(data_, handed_out_, 0);
  munmap(data_, capacity_);
}

std::uint8_t* InputBuffer::Reserve(std::size_t count) {
  if (count > kMaxSize - size_) RaiseOutOfMemory();
  if (capacity_ - size_ < count) {
    std::size_t capacity = capacity_ == 0 ? kInitialCapacity : capacity_;
    while (capacity - size_ < count) capacity = capacity > kMaxSize / 2 ? kMaxSize : capacity * 2;
    capacity = std::max(std::min(capacity, growth_limit_), size_ + count);
    if (!Grow(size_ + count, capacity)) RaiseOutOfMemory();
  }
  handed_out_ = std::max(handed_out_, size_ + count);
  return data_ + size_;
}

bool InputBuffer::TryReserve(std::size_t count) noexcept {
  if (capacity_ - size_ >= count) return true;
  if (count > kMaxSize - size_) return false;
  return Resize(size_ + count);
}

bool InputBuffer::Grow(std::size_t needed, std::size_t wanted) noexcept {
  // Doubling asks for as much again as is held: near a limit of the address space or of
  // memory, a step half as large may still be had, and so on down to what is needed now.
  for (;;) {
    if (Resize(wanted)) return true;
    if (wanted <= needed) return false;
    wanted = needed + (wanted - needed) / 2;
    if (WholePages(wanted) <= capacity_) wanted = needed;
  }
}

bool InputBuffer::Resize(std::size_t capacity) noexcept {
  const std::size_t bytes = WholePages(capacity);
  if (bytes == 0) return false;
  // The old pages move to the new address, contents and all: nothing is copied, and nothing
  // holding the input is left mapped behind.
  void* grown = data_ == nullptr ? mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                 : mremap(data_, capacity_, bytes, MREMAP_MAYMOVE);
  if (grown == MAP_FAILED) return false;
  data_ = static_cast<std::uint8_t*>(grown);
  capacity_ = bytes;
  return true;
}

}  // namespace blowpipe
