// Shared pieces of the fuzz targets: an input reader and a check that stops the run.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace blowpipe::fuzz {

using Bytes = std::vector<std::uint8_t>;

// A mismatch is as much a finding as a crash: abort so that libFuzzer keeps the input and the
// replay test fails.
[[noreturn]] inline void Fail(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  std::abort();
}

#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::blowpipe::fuzz::Fail(__FILE__, __LINE__, #condition))

// Takes parameters from the front of the input; past its end every value reads as zero, so
// any input, the empty one included, is a valid case.
class InputReader {
 public:
  InputReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t TakeByte() { return position_ < size_ ? data_[position_++] : 0; }

  std::uint32_t TakeWord() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | TakeByte();
    return value;
  }

  // `count` bytes, zero-padded past the end of the input.
  Bytes Take(std::size_t count) {
    Bytes bytes(count, 0);
    const std::size_t available = std::min(size_ - position_, count);
    std::copy(data_ + position_, data_ + position_ + available, bytes.begin());
    position_ += available;
    return bytes;
  }

  // What is left of the input, at most `limit` bytes.
  Bytes Rest(std::size_t limit) {
    const std::size_t count = std::min(size_ - position_, limit);
    Bytes bytes(data_ + position_, data_ + position_ + count);
    position_ += count;
    return bytes;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

}  // namespace blowpipe::fuzz
