// Input past 2^31 bytes, more than a signed 32-bit count holds, streamed through the filter and
// checked byte for byte as it comes out. Takes minutes: labelled "slow".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "spawn/process_runner.h"
#include "tests/support/filter_run.h"

namespace blowpipe::test {
namespace {

constexpr std::uint8_t kKey = 0x9E;
// Past 2^31 and not a multiple of the 256-byte blocks.
constexpr std::uint64_t kInputBytes = (std::uint64_t{1} << 31) + 4099;
// The ciphertext repeats with this period. From byte 8 on, each key-stream byte depends only on
// the 8 ciphertext bytes before it, so the plaintext repeats with the same period there: one
// period decrypted in the test gives all of the expected output. The period is prime, so no
// shift by a block, a read or a 2^31 boundary maps it onto itself.
constexpr std::size_t kPeriod = 65521;
constexpr std::size_t kRegisterBytes = 8;

TEST(FilterLargeInputTest, PastTwoGibibytesByteExact) {
  if (kBuiltWithSanitizer) {
    GTEST_SKIP() << "a sanitizer's allocator copies the 2 GiB buffer on growth and quarantines "
                    "it: too much memory and time";
  }
  if (AvailableMemoryBytes() < (std::uint64_t{3} << 30)) {
    GTEST_SKIP() << "the filter holds all input at once: needs 3 GiB of available memory";
  }

  const Bytes pattern = RandomBytes(kPeriod, 17);
  Bytes head(kRegisterBytes + kPeriod);
  for (std::size_t i = 0; i < head.size(); ++i) head[i] = pattern[i % kPeriod];
  const Bytes head_plain = DecryptLikeFilter(kKey, head);
  // The repeating plaintext twice over, so any run of up to a period compares in one piece.
  Bytes repeating(2 * kPeriod);
  for (std::size_t i = 0; i < repeating.size(); ++i) {
    repeating[i] = head_plain[kRegisterBytes + i % kPeriod];
  }

  std::uint64_t produced = 0;
  auto source = [&](std::uint8_t* room, std::size_t size) {
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, kInputBytes - produced));
    for (std::size_t done = 0; done < count;) {
      const std::size_t at = static_cast<std::size_t>((produced + done) % kPeriod);
      const std::size_t run = std::min(count - done, kPeriod - at);
      std::memcpy(room + done, pattern.data() + at, run);
      done += run;
    }
    produced += count;
    return count;
  };

  std::uint64_t received = 0;
  std::uint64_t first_mismatch = UINT64_MAX;
  auto sink = [&](const std::uint8_t* data, std::size_t size) {
    for (std::size_t done = 0; done < size && first_mismatch == UINT64_MAX;) {
      const std::uint64_t at = received + done;
      if (at >= kInputBytes) {
        first_mismatch = at;  // more output than input
        break;
      }
      const std::uint8_t* expected;
      std::size_t run;
      if (at < kRegisterBytes) {
        expected = head_plain.data() + at;
        run = std::min<std::size_t>(size - done, kRegisterBytes - at);
      } else {
        expected = repeating.data() + (at - kRegisterBytes) % kPeriod;
        run = std::min(size - done, kPeriod);
      }
      if (std::memcmp(data + done, expected, run) != 0) {
        const std::size_t offset =
            std::mismatch(data + done, data + done + run, expected).first - (data + done);
        first_mismatch = at + offset;
      }
      done += run;
    }
    received += size;
  };

  ScratchDirectory scratch;
  ProcessSetup setup;
  setup.argv = {BLOWPIPE_PROGRAM};
  setup.environment = CurrentEnvironment();
  SetVariable(setup.environment, "BLOWPIPE_KEY_FILE",
              scratch.WriteFile("key", KeyText(kKey) + "\n"));
  setup.input = StdinSetup::Pipe(source);
  setup.output.sink = sink;
  setup.timeout = std::chrono::seconds(3600);
  const ProcessResult result = RunProcess(setup);

  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exit_status, 0) << result.Describe();
  EXPECT_EQ(result.input_taken, kInputBytes);
  EXPECT_EQ(received, kInputBytes);
  EXPECT_EQ(first_mismatch, UINT64_MAX) << "output differs from byte " << first_mismatch;
}

}  // namespace
}  // namespace blowpipe::test
