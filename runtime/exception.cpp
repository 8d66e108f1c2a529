// Exception classes.
#include "blowpipe/exception.h"

#include <execinfo.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace blowpipe {

// Not inlined, so that the return address is the code that raised the exception.
[[gnu::noinline]] Exception::Exception(std::string_view message) noexcept
    : message_length_(std::min(message.size(), kMaxMessageBytes)),
      address_(reinterpret_cast<std::uintptr_t>(__builtin_return_address(0))) {
  std::memcpy(message_, message.data(), message_length_);
  message_[message_length_] = '\0';
}

void EOutOfMemory::SetCallChain(const std::uintptr_t* frames, int count) noexcept {
  call_chain_length_ = std::clamp(count, 0, static_cast<int>(call_chain_.size()));
  std::copy_n(frames, call_chain_length_, call_chain_.begin());
}

[[gnu::noinline]] void RaiseOutOfMemory() {
  // frames[0] lies in this function; frames[1] is the raising location, then its callers.
  void* frames[EOutOfMemory::kMaxCallers + 2];
  const int count = backtrace(frames, static_cast<int>(std::size(frames)));
  std::uintptr_t chain[EOutOfMemory::kMaxCallers + 1];
  int length = 0;
  for (int i = 1; i < count; ++i) chain[length++] = reinterpret_cast<std::uintptr_t>(frames[i]);

  EOutOfMemory failure;
  failure.SetAddress(reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)));
  failure.SetCallChain(chain, length);
  throw failure;
}

void PrepareCallChainCapture() noexcept {
  void* frame[1];
  backtrace(frame, 1);
}

}  // namespace blowpipe
