// The spill file.
#include "program_support/spill_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <span>

#include <blowpipe/core.h>

#include "program_support/fd_io.h"

namespace blowpipe {
namespace {

constexpr std::size_t kBlockBytes = 8;

// Fills `bytes` from getrandom. Returns 0, or the error number.
int RandomBytes(std::uint8_t* bytes, std::size_t size) noexcept {
  for (std::size_t done = 0; done < size;) {
    const ssize_t got = getrandom(bytes + done, size - done, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got < 0 ? errno : EIO;
    done += static_cast<std::size_t>(got);
  }
  return 0;
}

// A file system that cannot make a file without a name makes one with a name of random hex
// digits, which is unlinked before anything is written to it. Returns the descriptor, or -1
// with errno set.
int OpenAndUnlink(const char* directory) noexcept {
  const int folder = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return -1;
  int fd = -1;
  int error = EEXIST;
  for (int attempt = 0; attempt < 8 && fd < 0 && error == EEXIST; ++attempt) {
    std::uint8_t random[8];
    if ((error = RandomBytes(random, sizeof random)) != 0) break;
    char name[40];
    std::snprintf(name, sizeof name, ".blowpipe-spill-%02x%02x%02x%02x%02x%02x%02x%02x", random[0],
                  random[1], random[2], random[3], random[4], random[5], random[6], random[7]);
    fd = openat(folder, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    error = fd < 0 ? errno : 0;
    if (fd >= 0 && unlinkat(folder, name, 0) != 0) {
      error = errno;
      close(fd);
      fd = -1;
    }
  }
  close(folder);
  errno = error;
  return fd;
}

}  // namespace

const char* SpillDirectory(const char* temporary_directory) noexcept {
  return temporary_directory == nullptr || *temporary_directory == '\0' ? "/tmp"
                                                                        : temporary_directory;
}

std::uint64_t SpillRoom(const char* directory, int& error) noexcept {
  struct statvfs file_system {};
  if (statvfs(directory, &file_system) != 0) {
    error = errno;
    return 0;
  }
  error = 0;
  const auto blocks = static_cast<std::uint64_t>(file_system.f_bavail);
  const auto block_bytes = static_cast<std::uint64_t>(file_system.f_frsize);
  std::uint64_t room =
      block_bytes != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / block_bytes
          ? std::numeric_limits<std::uint64_t>::max()
          : blocks * block_bytes;
  rlimit file_size{};
  if (getrlimit(RLIMIT_FSIZE, &file_size) == 0 && file_size.rlim_cur != RLIM_INFINITY) {
    room = std::min<std::uint64_t>(room, file_size.rlim_cur);
  }
  return room;
}

SpillFile::~SpillFile() {
  EndWriting();
  if (fd_ >= 0) close(fd_);
  cipher_.Wipe();
  SecureFill(key_stream_, sizeof key_stream_, 0xFF);
}

int SpillFile::Create(const char* directory) noexcept {
  std::uint8_t key[kKeyBytes];
  if (const int error = RandomBytes(key, sizeof key); error != 0) return error;
  cipher_.Init(std::span<const std::uint8_t>(key));
  SecureFill(key, sizeof key, 0xFF);

  fd_ = open(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // EOPNOTSUPP: a file system without unnamed files; EISDIR: a kernel without O_TMPFILE, which
  // takes the flag for O_DIRECTORY.
  if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    fd_ = OpenAndUnlink(directory);
  }
  if (fd_ < 0) return errno;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  writing_ = sigaction(SIGXFSZ, &ignore, &saved_file_size_action_) == 0;
  return 0;
}

int SpillFile::Append(std::uint8_t* data, std::size_t size) noexcept {
  ApplyKeyStream(size_, data, size);
  if (!WriteAll(fd_, data, size)) return errno;
  size_ += size;
  return 0;
}

void SpillFile::EndWriting() noexcept {
  if (!writing_) return;
  sigaction(SIGXFSZ, &saved_file_size_action_, nullptr);
  writing_ = false;
}

int SpillFile::ReadBack(std::uint64_t offset, std::uint8_t* data, std::size_t size) noexcept {
  for (std::size_t done = 0; done < size;) {
    const ssize_t got = pread(fd_, data + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got < 0 ? errno : EIO;
    done += static_cast<std::size_t>(got);
  }
  ApplyKeyStream(offset, data, size);
  return 0;
}

void SpillFile::ApplyKeyStream(std::uint64_t offset, std::uint8_t* data,
                               std::size_t size) noexcept {
  std::uint64_t block = offset / kBlockBytes;
  std::size_t skip = static_cast<std::size_t>(offset % kBlockBytes);
  while (size > 0) {
    const std::size_t wanted = std::min(size + skip, kKeyStreamBytes);
    const std::size_t blocks = (wanted + kBlockBytes - 1) / kBlockBytes;
    for (std::size_t i = 0; i < blocks; ++i, ++block) {
      const std::uint64_t counter = __builtin_bswap64(block);  // big-endian, as blocks are read
      std::memcpy(key_stream_ + i * kBlockBytes, &counter, kBlockBytes);
    }
    // Each block of the result is the block function of its counter, xored with the counter
    // before it (or the cipher's vector): public values, so the stream is as unpredictable as
    // the block function over counters that never repeat within the file.
    const std::span<std::uint8_t> stream(key_stream_, blocks * kBlockBytes);
    cipher_.ResetChain();
    cipher_.DecryptCBC(stream, stream);
    const std::size_t run = std::min(size, blocks * kBlockBytes - skip);
    for (std::size_t i = 0; i < run; ++i) data[i] ^= key_stream_[skip + i];
    data += run;
    size -= run;
    skip = 0;
  }
}

}  // namespace blowpipe
