// The failure report: what a program of this project prints when a failure ends it.
#pragma once

#include <cstdint>
#include <exception>

namespace blowpipe {

// Exit status of a process that ended with a failure report.
inline constexpr int kFailureExitStatus = 217;

// Writes to `fd`, each line ending in a line feed:
//   An unhandled exception occurred at $XXXXXXXX :
//   <class name> : <message>
// followed, for a failure that carries a call chain (EOutOfMemory), by one "  $XXXXXXXX"
// line per frame. Each address is printed as the address in its program file of the calling
// instruction (the return address less one, less the image's load bias), so the same failure
// gives the same report in every run and `addr2line -f -e <program> 0xXXXXXXXX` names the code
// that raised it; an unknown location prints as 0. A line too long for the report's 2048 bytes
// is cut short, still ending with its line feed. Builds the report without heap memory.
// Returns false when the report could not be written whole.
bool WriteFailureReport(int fd, const std::exception& failure) noexcept;

}  // namespace blowpipe
