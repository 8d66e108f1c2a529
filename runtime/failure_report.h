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
// line per frame. Addresses are printed as their low 32 bits. Builds the report without heap
// memory. Returns false when the report could not be written whole.
bool WriteFailureReport(int fd, const std::exception& failure) noexcept;

}  // namespace blowpipe
