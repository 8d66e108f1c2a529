// I/O codes: how a system error number becomes the class and message of a failure report.
#pragma once

#include <cstdint>
#include <string>

namespace blowpipe {

// The I/O code of a Linux error number (ENOENT gives 2, EIO gives 101, ...); numbers without
// an entry keep their own value.
int IoCodeFromErrno(int error_number) noexcept;

// The class name and message that an I/O code stands for. Codes without an entry give
// "Exception" and "Unknown Run-Time error : NNN".
const char* IoCodeClassName(int io_code) noexcept;
std::string IoCodeMessage(int io_code);

// Throws the exception of the class that `io_code` stands for, with its message, raised at
// the caller's location.
[[noreturn]] void RaiseIoCode(int io_code);

// The I/O code of a failed write, whatever the system's error number: "Disk Full".
inline constexpr int kWriteFailureIoCode = 101;

}  // namespace blowpipe
