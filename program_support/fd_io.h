// Descriptor I/O with the retry rules every reader and writer of this project shares.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace blowpipe {

// One read request of at most `size` bytes. A request interrupted by a signal is repeated; one
// that would block waits until the descriptor is readable and is then repeated. Returns the
// byte count (0 at end of file) or -1 with errno set for any other failure.
ssize_t ReadRetrying(int fd, void* buffer, std::size_t size) noexcept;

// Writes all `size` bytes, continuing after interrupted, refused-for-now (EAGAIN) and partial
// writes. Returns false, with errno set, on a real failure or a write that makes no progress.
bool WriteAll(int fd, const void* data, std::size_t size) noexcept;

// Whether both descriptors are open on the same file (the same device and inode): two opens of
// one path, one descriptor duplicated into the other, or the same terminal or pipe.
bool IsSameFile(int fd, int other_fd) noexcept;

}  // namespace blowpipe
