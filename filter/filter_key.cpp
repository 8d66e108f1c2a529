// The filter's key setting.
#include "filter/filter_key.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "crypto/core.h"
#include "runtime/exception.h"
#include "runtime/fd_io.h"

namespace blowpipe {
namespace {

constexpr int kKeyDigits = 2 * FilterKey::kBytes;
// Longer than any key file that holds a key with some white space around it.
constexpr std::size_t kMaxKeyFileBytes = 4096;
constexpr int kFirstFreeDescriptor = 3;

[[noreturn]] void RaiseKeySettingError(const std::string& what) {
  throw Exception(std::string(kFilterKeyVariable) + " " + what);
}

bool IsWhiteSpace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

int HexDigitValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Closes the descriptor on every path out of ReadFilterKey.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

// Opens `path` for reading on a descriptor of 3 or more: when descriptor 0, 1 or 2 is closed,
// open() hands out that one, and the filter would read the key file as ciphertext or write
// plaintext into it.
int OpenAboveStandardDescriptors(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd >= 0 && fd < kFirstFreeDescriptor) {
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, kFirstFreeDescriptor);
    const int saved_errno = errno;
    close(fd);
    errno = saved_errno;
    fd = moved;
  }
  return fd;
}

// The key file's text, wiped when it goes out of scope.
struct KeyFileText {
  char bytes[kMaxKeyFileBytes + 1];
  std::size_t length = 0;
  ~KeyFileText() { SecureFill(bytes, sizeof bytes, 0); }
};

}  // namespace

void FilterKey::Wipe() noexcept {
  SecureFill(bytes_, sizeof bytes_, 0);
}

void ParseFilterKey(const char* text, std::size_t length, FilterKey& key) {
  std::size_t begin = 0;
  std::size_t end = length;
  while (begin < end && IsWhiteSpace(text[begin])) ++begin;
  while (end > begin && IsWhiteSpace(text[end - 1])) --end;
  bool valid = end - begin == kKeyDigits;
  std::uint8_t* bytes = key.MutableBytes();
  for (int i = 0; valid && i < FilterKey::kBytes; ++i) {
    const int high = HexDigitValue(text[begin + 2 * i]);
    const int low = HexDigitValue(text[begin + 2 * i + 1]);
    valid = high >= 0 && low >= 0;
    if (valid) bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  if (!valid) {
    key.Wipe();
    RaiseKeySettingError("does not hold exactly 16 hexadecimal digits");
  }
}

void ReadFilterKey(const char* path, FilterKey& key) {
  if (path == nullptr) RaiseKeySettingError("is not set");
  if (*path == '\0') RaiseKeySettingError("is empty");

  const FileDescriptor file(OpenAboveStandardDescriptors(path));
  if (file.get() < 0) {
    RaiseKeySettingError(std::string("names a file that cannot be opened: ") +
                         std::strerror(errno));
  }
  KeyFileText text;
  for (;;) {
    const ssize_t got =
        ReadRetrying(file.get(), text.bytes + text.length, sizeof text.bytes - text.length);
    if (got < 0) {
      RaiseKeySettingError(std::string("names a file that cannot be read: ") +
                           std::strerror(errno));
    }
    if (got == 0) break;
    text.length += static_cast<std::size_t>(got);
    if (text.length > kMaxKeyFileBytes) {
      RaiseKeySettingError("does not hold exactly 16 hexadecimal digits");
    }
  }
  ParseFilterKey(text.bytes, text.length, key);
}

}  // namespace blowpipe
