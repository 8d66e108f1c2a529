// I/O codes: how a system error number becomes the class and message of a failure report.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace blowpipe {

// The I/O code of a Linux error number (ENOENT gives 2, EIO gives 101, ...); numbers without
// an entry keep their own value.
int IoCodeFromErrno(int error_number) noexcept;

// Room for the longest message an I/O code stands for: "Unknown Run-Time error : " and any int.
inline constexpr std::size_t kIoCodeMessageBytes = 40;
using IoCodeMessageText = std::array<char, kIoCodeMessageBytes>;

// The class name and message that an I/O code stands for. Codes without an entry give
// "Exception" and "Unknown Run-Time error : NNN" (at least three digits, zero-padded), which is
// formatted into `room`; the message may point there. Neither takes heap memory.
const char* IoCodeClassName(int io_code) noexcept;
std::string_view IoCodeMessage(int io_code, IoCodeMessageText& room) noexcept;

// Throws the exception of the class that `io_code` stands for, with its message, raised at
// the caller's location. Takes no heap memory of its own, so it raises what it should also
// when memory is exhausted.
[[noreturn]] void RaiseIoCode(int io_code);

// The I/O code of a failed write, whatever the system's error number: "Disk Full".
inline constexpr int kWriteFailureIoCode = 101;

}  // namespace blowpipe
