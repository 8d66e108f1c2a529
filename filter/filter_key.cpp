// The filter's key setting.
#include "filter/filter_key.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <blowpipe/core.h>
#include <blowpipe/exception.h>

#include "program_support/error_text.h"
#include "program_support/fd_io.h"
#include "program_support/hex_digits.h"

namespace blowpipe {
namespace {

constexpr std::size_t kKeyDigits = 2 * kKeySettingBytes;
// Longer than any key file that holds a key with some white space around it.
constexpr std::size_t kMaxKeyFileBytes = 4096;
constexpr int kFirstFreeDescriptor = 3;

// The message is the setting's name, a space and the formatted text, built in a fixed buffer:
// raising takes no heap memory, so a failure is reported as itself also when memory is
// exhausted. Not inlined, so that the failure's location is the code that called it.
[[noreturn, gnu::noinline, gnu::format(printf, 1, 2)]] void RaiseKeySettingError(const char* format,
                                                                                 ...) {
  const auto address = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  char message[Exception::kMaxMessageBytes + 1];
  int length = std::snprintf(message, sizeof message, "%s ", kFilterKeyVariable);
  std::va_list args;
  va_start(args, format);
  const int added = std::vsnprintf(message + length, sizeof message - length, format, args);
  va_end(args);
  length = added < 0 ? length : std::min<int>(length + added, sizeof message - 1);
  Exception failure(std::string_view(message, static_cast<std::size_t>(length)));
  failure.SetAddress(address);
  throw failure;
}

bool IsWhiteSpace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Fills `problem`, when there is one, with "<path> (BLOWPIPE_KEY_FILE): <formatted why>".
[[gnu::format(printf, 3, 4)]] void TellProblem(KeyFileProblem* problem, const char* path,
                                               const char* format, ...) noexcept {
  if (problem == nullptr) return;
  char* const text = problem->text;
  constexpr std::size_t kRoom = sizeof problem->text;
  int length = std::snprintf(text, kRoom, "%s (%s): ", path, kFilterKeyVariable);
  if (length < 0) return;
  const std::size_t path_end = std::min(std::strlen(path), kRoom - 1);
  for (std::size_t i = 0; i < path_end; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) text[i] = '?';
  }
  problem->path_bytes = path_end;
  length = std::min<int>(length, kRoom - 1);
  std::va_list args;
  va_start(args, format);
  std::vsnprintf(text + length, kRoom - length, format, args);
  va_end(args);
  problem->found = true;
}

// What a key file's content that is no key holds, without a byte of it: the hexadecimal digits
// at its start (after white space) and the position in the file, counted from 1, of the first
// character that is not one.
void TellContentProblem(KeyFileProblem* problem, const char* path, const char* text,
                        std::size_t length) noexcept {
  std::size_t begin = 0;
  std::size_t end = length;
  while (begin < end && IsWhiteSpace(text[begin])) ++begin;
  while (end > begin && IsWhiteSpace(text[end - 1])) --end;
  std::size_t digits = 0;
  while (begin + digits < end && HexDigitValue(text[begin + digits]) >= 0) ++digits;
  if (begin + digits == end) {
    TellProblem(problem, path, "holds %zu hexadecimal digits; a key is exactly %zu", digits,
                kKeyDigits);
  } else {
    TellProblem(problem, path,
                "holds %zu hexadecimal digits, then at byte %zu a character that is not one; a "
                "key is exactly %zu digits",
                digits, begin + digits + 1, kKeyDigits);
  }
}

// A core dump would carry the key text and the cipher's key schedule to disk, and a debugger of
// the same user could read them: neither is allowed once key material is in memory.
void MarkNotDumpable() {
  if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    const int error = errno;
    char room[kErrorTextBytes];
    RaiseKeySettingError("is not read: core dumps cannot be turned off: %s",
                         ErrorText(error, room));
  }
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

// Judged by the file as it is open, so that a name changed since cannot mislead.
KeyFileAccess AccessOf(int fd) noexcept {
  constexpr mode_t kOthersMayReach = S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;
  struct stat file {};
  if (fstat(fd, &file) != 0) return {};
  return {S_ISREG(file.st_mode) && (file.st_mode & kOthersMayReach) != 0,
          static_cast<unsigned>(file.st_mode & 07777)};
}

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
  for (std::size_t i = 0; valid && i < kKeySettingBytes; ++i) {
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

KeyFileAccess ReadFilterKey(const char* path, FilterKey& key, KeyFileProblem* problem) {
  if (path == nullptr) RaiseKeySettingError("is not set");
  if (*path == '\0') RaiseKeySettingError("is empty");

  // Opened while the process is still dumpable: /dev/fd/N is reached through /proc/self/fd,
  // which a non-dumpable process may open only as root.
  const FileDescriptor file(OpenAboveStandardDescriptors(path));
  const int open_error = errno;
  MarkNotDumpable();
  char room[kErrorTextBytes];
  if (file.get() < 0) {
    TellProblem(problem, path, "%s", ErrorText(open_error, room));
    RaiseKeySettingError("names a file that cannot be opened: %s", ErrorText(open_error, room));
  }
  // Read as a key file, standard input would lose its first bytes to the key, and standard
  // output would be waited on for text that the process itself is to write.
  if (IsSameFile(file.get(), STDIN_FILENO)) {
    TellProblem(problem, path, "is standard input: the key needs a file of its own");
    RaiseKeySettingError("names standard input: the key needs a file of its own");
  }
  if (IsSameFile(file.get(), STDOUT_FILENO)) {
    TellProblem(problem, path, "is standard output: the key needs a file of its own");
    RaiseKeySettingError("names standard output: the key needs a file of its own");
  }
  KeyFileText text;
  for (;;) {
    const ssize_t got =
        ReadRetrying(file.get(), text.bytes + text.length, sizeof text.bytes - text.length);
    if (got < 0) {
      const int read_error = errno;
      TellProblem(problem, path, "%s", ErrorText(read_error, room));
      RaiseKeySettingError("names a file that cannot be read: %s", ErrorText(read_error, room));
    }
    if (got == 0) break;
    text.length += static_cast<std::size_t>(got);
    if (text.length > kMaxKeyFileBytes) {
      TellProblem(problem, path, "more than %zu bytes: no key file", kMaxKeyFileBytes);
      RaiseKeySettingError("names a file of more than %zu bytes", kMaxKeyFileBytes);
    }
  }
  try {
    ParseFilterKey(text.bytes, text.length, key);
  } catch (const Exception&) {
    TellContentProblem(problem, path, text.bytes, text.length);
    throw;
  }
  return AccessOf(file.get());
}

}  // namespace blowpipe
