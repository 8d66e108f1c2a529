// Descriptor I/O: the retry loops.
#include "program_support/fd_io.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace blowpipe {
namespace {

// Waits until `fd` is ready for `events`; an error or hang-up also ends the wait, and the
// request that follows reports it.
void WaitFor(int fd, short events) noexcept {
  pollfd entry{fd, events, 0};
  while (poll(&entry, 1, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace

ssize_t ReadRetrying(int fd, void* buffer, std::size_t size) noexcept {
  for (;;) {
    const ssize_t got = read(fd, buffer, size);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      WaitFor(fd, POLLIN);
      continue;
    }
    return -1;
  }
}

bool WriteAll(int fd, const void* data, std::size_t size) noexcept {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t put = write(fd, next, size);
    if (put > 0) {
      next += put;
      size -= static_cast<std::size_t>(put);
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      WaitFor(fd, POLLOUT);
    } else {
      if (put == 0) errno = EIO;
      return false;
    }
  }
  return true;
}

bool IsSameFile(int fd, int other_fd) noexcept {
  struct stat file {};
  struct stat other {};
  return fstat(fd, &file) == 0 && fstat(other_fd, &other) == 0 && file.st_dev == other.st_dev &&
         file.st_ino == other.st_ino;
}

}  // namespace blowpipe
