// Exception classes: every failure carries a class name and a message for the failure report.
#pragma once

#if __cplusplus < 202002L
#error "blowpipe needs C++20: compile with -std=c++20 or later"
#endif

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

namespace blowpipe {

// The general exception class. The message is kept in the object itself rather than in a heap
// string (std::string, std::runtime_error): raising takes no heap memory of its own, so any
// failure, memory exhaustion included, can still be raised and reported when the heap is
// exhausted.
class Exception : public std::exception {
 public:
  // The longest message kept; a longer one is cut to this many bytes.
  static constexpr std::size_t kMaxMessageBytes = 255;

  // Records the address of the code that constructed the exception as its raise location.
  explicit Exception(std::string_view message) noexcept;

  const char* what() const noexcept override { return message_; }
  std::string_view Message() const noexcept { return {message_, message_length_}; }
  // The name the failure report prints before the message.
  virtual const char* ClassName() const noexcept { return "Exception"; }

  // Code location at which the failure was raised.
  std::uintptr_t Address() const noexcept { return address_; }
  void SetAddress(std::uintptr_t address) noexcept { address_ = address; }

 private:
  char message_[kMaxMessageBytes + 1];
  std::size_t message_length_;
  std::uintptr_t address_;
};

// An input or output failure, identified by its I/O code (101 for a full disk, 2 for a file not
// found, ...), which gives the failure report its class and message.
class EInOutError : public Exception {
 public:
  EInOutError(int error_code, std::string_view message) noexcept
      : Exception(message), error_code_(error_code) {}
  const char* ClassName() const noexcept override { return "EInOutError"; }
  int ErrorCode() const noexcept { return error_code_; }

 private:
  int error_code_;
};

// Memory exhaustion. Carries the call chain of the raising code: its own location first,
// then up to kMaxCallers return addresses of its callers.
class EOutOfMemory : public Exception {
 public:
  static constexpr int kMaxCallers = 16;

  EOutOfMemory() noexcept : Exception("Out of memory") {}
  const char* ClassName() const noexcept override { return "EOutOfMemory"; }

  const std::uintptr_t* CallChain() const noexcept { return call_chain_.data(); }
  int CallChainLength() const noexcept { return call_chain_length_; }
  void SetCallChain(const std::uintptr_t* frames, int count) noexcept;

 private:
  std::array<std::uintptr_t, kMaxCallers + 1> call_chain_{};
  int call_chain_length_ = 0;
};

class EPrivilege : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EPrivilege"; }
};

class EControlC : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EControlC"; }
};

// Throws EOutOfMemory raised at the caller's location, with the caller's call chain.
[[noreturn]] void RaiseOutOfMemory();

// Makes the unwinder ready for RaiseOutOfMemory, so that raising later takes no heap memory: a
// process that may have to report memory exhaustion calls this once while memory is still
// available. Linked with a shared libc it costs microseconds and takes no heap memory itself;
// in a fully static program the unwinder's first walk sorts the program's frame table on the
// heap, which this does then.
void PrepareCallChainCapture() noexcept;

}  // namespace blowpipe
