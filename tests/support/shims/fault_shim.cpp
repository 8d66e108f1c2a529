// A test-only shared object, loaded into a program under test with LD_PRELOAD, that makes its
// reads of standard input fail or its writes to standard output partial, without strace or
// /proc. It is set by the environment of the program it is loaded into:
//
//   BLOWPIPE_SHIM_READ_FAILURE=<n>:<errno>  the n-th read of descriptor 0 (counted from 1)
//                                           fails with that error number, once
//   BLOWPIPE_SHIM_READ_LIMIT=<bytes>        each read of descriptor 0 asks the system for at
//                                           most this many bytes
//   BLOWPIPE_SHIM_RESIZE=<n>:<size>:<path>  right before the n-th read of descriptor 0, the
//                                           file at <path> is truncated or extended (with zero
//                                           bytes) to <size> bytes, once
//   BLOWPIPE_SHIM_WRITE_LIMIT=<bytes>       each write to descriptor 1 hands at most this many
//                                           bytes to the system
//   BLOWPIPE_SHIM_TALLY=<path>              one line is appended there for each fault made,
//                                           so a test can tell the shim was loaded and acted
//
// Only the program's own read() and write() calls pass through here; reads of other
// descriptors and writes to them are left alone.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

using ReadFunction = ssize_t (*)(int, void*, size_t);
using WriteFunction = ssize_t (*)(int, const void*, size_t);

// Far above what the program under test opens, so that the tally takes no number it expects
// to get from open().
constexpr int kTallyDescriptorFloor = 200;

struct ShimSettings {
  ReadFunction real_read = nullptr;
  WriteFunction real_write = nullptr;
  long failing_read = 0;  // 0: none
  int read_errno = 0;
  long reads_seen = 0;
  size_t read_limit = 0;  // 0: none
  bool read_limit_tallied = false;
  long resizing_read = 0;  // 0: none
  long long resize_to = 0;
  const char* resize_path = nullptr;
  size_t write_limit = 0;  // 0: none
  int tally_fd = -1;
};

ShimSettings settings;

void Tally(const char* format, long first, long second) {
  if (settings.tally_fd < 0) return;
  char line[96];
  const int length = std::snprintf(line, sizeof line, format, first, second);
  if (length > 0) {
    [[maybe_unused]] const ssize_t ignored = settings.real_write(settings.tally_fd, line, length);
  }
}

// Another library's constructor may read or write before this one has run.
void FindRealFunctions() {
  if (settings.real_read == nullptr) {
    settings.real_read = reinterpret_cast<ReadFunction>(dlsym(RTLD_NEXT, "read"));
  }
  if (settings.real_write == nullptr) {
    settings.real_write = reinterpret_cast<WriteFunction>(dlsym(RTLD_NEXT, "write"));
  }
}

[[gnu::constructor]] void LoadSettings() {
  FindRealFunctions();
  if (const char* value = std::getenv("BLOWPIPE_SHIM_READ_FAILURE")) {
    char* rest = nullptr;
    settings.failing_read = std::strtol(value, &rest, 10);
    if (*rest == ':') settings.read_errno = static_cast<int>(std::strtol(rest + 1, nullptr, 10));
  }
  if (const char* value = std::getenv("BLOWPIPE_SHIM_READ_LIMIT")) {
    settings.read_limit = std::strtoul(value, nullptr, 10);
  }
  if (const char* value = std::getenv("BLOWPIPE_SHIM_RESIZE")) {
    char* rest = nullptr;
    settings.resizing_read = std::strtol(value, &rest, 10);
    if (*rest == ':') settings.resize_to = std::strtoll(rest + 1, &rest, 10);
    if (*rest == ':') settings.resize_path = rest + 1;
  }
  if (const char* value = std::getenv("BLOWPIPE_SHIM_WRITE_LIMIT")) {
    settings.write_limit = std::strtoul(value, nullptr, 10);
  }
  if (const char* path = std::getenv("BLOWPIPE_SHIM_TALLY")) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      settings.tally_fd = fcntl(fd, F_DUPFD_CLOEXEC, kTallyDescriptorFloor);
      close(fd);
    }
  }
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t size) {
  FindRealFunctions();
  if (fd != STDIN_FILENO) return settings.real_read(fd, buffer, size);
  ++settings.reads_seen;
  if (settings.reads_seen == settings.failing_read) {
    Tally("read %ld failed with errno %ld\n", settings.reads_seen, settings.read_errno);
    errno = settings.read_errno;
    return -1;
  }
  if (settings.reads_seen == settings.resizing_read && settings.resize_path != nullptr) {
    const int result = truncate(settings.resize_path, static_cast<off_t>(settings.resize_to));
    Tally("before read %ld the file was resized, result %ld\n", settings.reads_seen, result);
  }
  if (settings.read_limit > 0 && size > settings.read_limit) {
    // Tallied once: the reads are many, and one line shows that the limit acts.
    if (!settings.read_limit_tallied) {
      settings.read_limit_tallied = true;
      Tally("read of %ld bytes asked for %ld\n", static_cast<long>(size),
            static_cast<long>(settings.read_limit));
    }
    return settings.real_read(fd, buffer, settings.read_limit);
  }
  return settings.real_read(fd, buffer, size);
}

extern "C" ssize_t write(int fd, const void* data, size_t size) {
  FindRealFunctions();
  if (fd == STDOUT_FILENO && settings.write_limit > 0 && size > settings.write_limit) {
    const ssize_t put = settings.real_write(fd, data, settings.write_limit);
    Tally("write of %ld bytes passed %ld\n", static_cast<long>(size), static_cast<long>(put));
    return put;
  }
  return settings.real_write(fd, data, size);
}
