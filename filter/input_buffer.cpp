// The filter's input buffer.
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
  void* grown = std::realloc(data_, capacity);
  if (grown == nullptr) RaiseOutOfMemory();
  data_ = static_cast<std::uint8_t*>(grown);
  capacity_ = capacity;
  return data_ + size_;
}

}  // namespace blowpipe
