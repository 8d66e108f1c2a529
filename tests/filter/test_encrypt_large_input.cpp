// blowpipe-encrypt over input past 2^31 bytes, more than a signed 32-bit count holds: the whole
// input must come out encrypted, and the filter must give it back. Takes minutes: labelled "slow".
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "spawn/process_runner.h"
#include "tests/support/filter_run.h"

namespace blowpipe::test {
namespace {

constexpr std::uint8_t kKey = 0x3C;
// Past 2^31 and not a multiple of any read or write size.
constexpr std::uint64_t kInputBytes = (std::uint64_t{1} << 31) + 4099;
// The plaintext repeats with this prime period, so no window compares with a shifted copy of
// itself by accident.
constexpr std::size_t kPeriod = 65521;
constexpr std::size_t kWindowBytes = 4096;

std::uint64_t AvailableDiskBytes(const std::string& directory) {
  struct statvfs file_system {};
  if (statvfs(directory.c_str(), &file_system) != 0) return 0;
  return std::uint64_t{file_system.f_bavail} * file_system.f_frsize;
}

// The plaintext: `pattern` repeated, as bytes at any offset.
class RepeatingText {
 public:
  explicit RepeatingText(Bytes pattern) : pattern_(std::move(pattern)) {}
  void CopyOut(std::uint64_t offset, std::uint8_t* room, std::size_t count) const {
    for (std::size_t done = 0; done < count;) {
      const auto at = static_cast<std::size_t>((offset + done) % kPeriod);
      const std::size_t run = std::min(count - done, kPeriod - at);
      std::memcpy(room + done, pattern_.data() + at, run);
      done += run;
    }
  }

 private:
  Bytes pattern_;
};

TEST(EncryptLargeInputTest, PastTwoGibibytesEverythingEncryptedAndDecryptsBack) {
  if (kBuiltWithSanitizer) {
    GTEST_SKIP() << "a sanitizer's allocator copies the 2 GiB buffer on growth and quarantines "
                    "it: too much memory and time";
  }
  if (AvailableMemoryBytes() < (std::uint64_t{3} << 30)) {
    GTEST_SKIP() << "each program holds all input at once: needs 3 GiB of available memory";
  }
  ScratchDirectory scratch;
  if (AvailableDiskBytes(scratch.Path()) < kInputBytes + (std::uint64_t{256} << 20)) {
    GTEST_SKIP() << "the ciphertext is kept in a file: needs 2.3 GiB of free disk space";
  }
  const RepeatingText plain(RandomBytes(kPeriod, 23));
  const std::string key_file = scratch.WriteFile("key", KeyText(kKey) + "\n");
  const std::string cipher_file = scratch.Path() + "/cipher";

  std::uint64_t produced = 0;
  ProcessSetup encrypt;
  encrypt.argv = {BLOWPIPE_ENCRYPT_PROGRAM};
  encrypt.environment = CurrentEnvironment();
  SetVariable(encrypt.environment, "BLOWPIPE_KEY_FILE", key_file);
  encrypt.input = StdinSetup::Pipe([&](std::uint8_t* room, std::size_t size) {
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, kInputBytes - produced));
    plain.CopyOut(produced, room, count);
    produced += count;
    return count;
  });
  encrypt.output = StdoutSetup::Path(cipher_file);
  encrypt.timeout = std::chrono::seconds(3600);
  const ProcessResult encrypted = RunProcess(encrypt);
  ASSERT_TRUE(encrypted.exited) << encrypted.Describe();
  ASSERT_EQ(encrypted.exit_status, 0) << encrypted.Describe();

  // No window of the ciphertext is the plaintext at its place: a count that wrapped would leave
  // the data past it (or all of it) in the clear.
  std::ifstream cipher(cipher_file, std::ios::binary);
  std::vector<std::uint8_t> window(kWindowBytes);
  std::vector<std::uint8_t> expected(kWindowBytes);
  std::uint64_t offset = 0;
  std::uint64_t clear_windows = 0;
  std::uint64_t first_clear = UINT64_MAX;
  while (cipher.read(reinterpret_cast<char*>(window.data()), kWindowBytes) || cipher.gcount() > 0) {
    const auto size = static_cast<std::size_t>(cipher.gcount());
    plain.CopyOut(offset, expected.data(), size);
    if (std::memcmp(window.data(), expected.data(), size) == 0) {
      ++clear_windows;
      first_clear = std::min(first_clear, offset);
    }
    offset += size;
  }
  EXPECT_EQ(offset, kInputBytes) << "the ciphertext is not as long as the input";
  EXPECT_EQ(clear_windows, 0u) << "plaintext left in the clear, first at byte " << first_clear;

  std::uint64_t received = 0;
  std::uint64_t first_mismatch = UINT64_MAX;
  ProcessSetup decrypt;
  decrypt.argv = {BLOWPIPE_PROGRAM};
  decrypt.environment = encrypt.environment;
  decrypt.input = StdinSetup::Path(cipher_file);
  decrypt.output.sink = [&](const std::uint8_t* data, std::size_t size) {
    if (first_mismatch == UINT64_MAX && received + size <= kInputBytes) {
      std::vector<std::uint8_t> want(size);
      plain.CopyOut(received, want.data(), size);
      if (std::memcmp(data, want.data(), size) != 0) {
        first_mismatch = received + static_cast<std::uint64_t>(
                                        std::mismatch(data, data + size, want.data()).first - data);
      }
    } else if (received + size > kInputBytes) {
      first_mismatch = std::min(first_mismatch, kInputBytes);  // more output than input
    }
    received += size;
  };
  decrypt.timeout = std::chrono::seconds(3600);
  const ProcessResult decrypted = RunProcess(decrypt);
  ASSERT_TRUE(decrypted.exited) << decrypted.Describe();
  EXPECT_EQ(decrypted.exit_status, 0) << decrypted.Describe();
  EXPECT_EQ(received, kInputBytes);
  EXPECT_EQ(first_mismatch, UINT64_MAX)
      << "the filter's output differs from byte " << first_mismatch;
}

}  // namespace
}  // namespace blowpipe::test
