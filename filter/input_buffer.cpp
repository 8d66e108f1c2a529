// The programs' input buffer.
#include "filter/input_buffer.h"

#include <cstdlib>
#include <limits>

#include <blowpipe/exception.h>

namespace blowpipe {
namespace {

constexpr std::size_t kInitialCapacity = 64 * 1024;

}  // namespace

InputBuffer::~InputBuffer() {
  std::free(data_);
}

std::uint8_t* InputBuffer::Reserve(std::size_t count) {
  if (capacity_ - size_ >= count) return data_ + size_;
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  if (count > kMax - size_) RaiseOutOfMemory();
  std::size_t capacity = capacity_ == 0 ? kInitialCapacity : capacity_;
  while (capacity - size_ < count) capacity = capacity > kMax / 2 ? kMax : capacity * 2;
  if (!Resize(capacity)) RaiseOutOfMemory();
  return data_ + size_;
}

bool InputBuffer::TryReserve(std::size_t count) noexcept {
  if (capacity_ - size_ >= count) return true;
  if (count > std::numeric_limits<std::size_t>::max() - size_) return false;
  return Resize(size_ + count);
}

bool InputBuffer::Resize(std::size_t capacity) noexcept {
  void* grown = std::realloc(data_, capacity);
  if (grown == nullptr) return false;
  data_ = static_cast<std::uint8_t*>(grown);
  capacity_ = capacity;
  return true;
}

}  // namespace blowpipe
