// The programs' input buffer: all of standard input, held at once and run through the cipher in
// place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace blowpipe {

// A growable byte buffer whose length is a size_t, so input past any 32-bit count is held
// whole. It holds plaintext (the filter's output, blowpipe-encrypt's input), so no copy of it
// may outlive it: the memory is mapped pages of its own from the first byte, and growth moves
// those pages with mremap rather than copying them, so no allocator ever leaves an old block
// behind; and everything a caller was given room to write is wiped before the pages are
// unmapped, on every path. Growth doubles the room, up to a limit when one is set; when the
// system refuses a step, smaller ones are tried down to the room asked for, and only when even
// that cannot be had does Reserve raise EOutOfMemory from the growing call.
class InputBuffer {
 public:
  InputBuffer() = default;
  ~InputBuffer();
  InputBuffer(const InputBuffer&) = delete;
  InputBuffer& operator=(const InputBuffer&) = delete;

  std::uint8_t* Data() noexcept { return data_; }
  const std::uint8_t* Data() const noexcept { return data_; }
  std::size_t Size() const noexcept { return size_; }

  // Room for at least `count` more bytes at Data() + Size(); returns its start.
  std::uint8_t* Reserve(std::size_t count);
  // Room for at least `count` more bytes, for a size known ahead; false, with the buffer as it
  // was, when that memory cannot be had. Reserve still gives the room to write into.
  bool TryReserve(std::size_t count) noexcept;
  // Counts `count` bytes written into the reserved room as part of the buffer.
  void Commit(std::size_t count) noexcept { size_ += count; }
  // The room Reserve grows to unasked stays within `bytes` (rounded up to whole pages); room
  // asked for past it is still given.
  void LimitGrowth(std::size_t bytes) noexcept { growth_limit_ = bytes; }

 private:
  bool Resize(std::size_t capacity) noexcept;
  // Resize to `wanted`, or to less but at least `needed` when the system refuses that much.
  bool Grow(std::size_t needed, std::size_t wanted) noexcept;

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  // The end of all the room Reserve has handed out: what the destructor wipes. Room taken by
  // TryReserve alone is never written, and wiping it would only fault in untouched pages.
  std::size_t handed_out_ = 0;
  std::size_t growth_limit_ = kNoGrowthLimit;

  static constexpr std::size_t kNoGrowthLimit = static_cast<std::size_t>(-1);
};

}  // namespace blowpipe
