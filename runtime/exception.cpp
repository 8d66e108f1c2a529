// Exception classes.
#include "blowpipe/exception.h"

#include <unwind.h>

#include <algorithm>
#include <cstring>

namespace blowpipe {
namespace {

// The return addresses of the frames the unwinder walks, but for the first `skipped`, as many
// as fit.
struct CallChainCapture {
  std::uintptr_t* frames;
  int capacity;
  int skipped;
  int count = 0;
};

_Unwind_Reason_Code RecordFrame(_Unwind_Context* context, void* argument) {
  auto& capture = *static_cast<CallChainCapture*>(argument);
  if (capture.skipped > 0) {
    --capture.skipped;
    return _URC_NO_REASON;
  }
  if (capture.count == capture.capacity) return _URC_END_OF_STACK;
  capture.frames[capture.count++] = _Unwind_GetIP(context);
  return _URC_NO_REASON;
}

// The unwinder of libgcc, called directly: glibc's backtrace() would load libgcc_s with
// dlopen on its first call, which takes heap memory and, where the program carries libgcc
// itself, a shared library it does not otherwise load. The frames are those backtrace() gives.
// The first frame walked is this function's, the second its caller's.
[[gnu::noinline]] int CaptureCallersOfCaller(std::uintptr_t* frames, int capacity) noexcept {
  CallChainCapture capture{frames, capacity, 2};
  _Unwind_Backtrace(RecordFrame, &capture);
  // The outermost frame can carry no return address.
  if (capture.count > 0 && frames[capture.count - 1] == 0) --capture.count;
  return capture.count;
}

}  // namespace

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
  // The raising location, then its callers.
  std::uintptr_t chain[EOutOfMemory::kMaxCallers + 1];
  const int length = CaptureCallersOfCaller(chain, EOutOfMemory::kMaxCallers + 1);

  EOutOfMemory failure;
  failure.SetAddress(reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)));
  failure.SetCallChain(chain, length);
  throw failure;
}

void PrepareCallChainCapture() noexcept {
  std::uintptr_t frame[1];
  CaptureCallersOfCaller(frame, 1);
}

}  // namespace blowpipe
