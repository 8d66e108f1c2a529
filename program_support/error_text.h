// The system's text for an error number, as diagnostics and messages quote it.
#pragma once

#include <cstddef>

namespace blowpipe {

// Room for any error text the C library gives.
inline constexpr std::size_t kErrorTextBytes = 128;

// The system's text for `error_number` ("No such file or directory"), without heap memory
// (strerror may allocate for a number it does not know): the text is the C library's own or is
// formatted into `room`, and stays valid as long as `room` does.
const char* ErrorText(int error_number, char (&room)[kErrorTextBytes]) noexcept;

}  // namespace blowpipe
