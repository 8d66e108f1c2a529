// Both programs run their cipher over each 64 KiB piece of the input as soon as it has arrived.
// None of that may show but in time: the output equals one pass over the whole input across
// every piece boundary, whatever the input is (a pipe, a regular file, reads cut short, a file
// that changes while it is read); nothing is written before the input ends; a read failure after
// several pieces still writes nothing of the data; and the input is held once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <blowpipe/blowfish.h>

#include "filter/cipher_pass.h"
#include "spawn/process_runner.h"
#include "tests/support/filter_run.h"
#include "tests/support/vectors.h"

namespace blowpipe::test {
namespace {

constexpr std::uint8_t kKey = 0xA7;
constexpr std::size_t kPiece = kPieceBytes;
static_assert(kPiece % kIoBlockBytes == 0, "the sizes below count on whole blocks per piece");

// Paced and pty runs watch the child's state through /proc.
constexpr char kCannotWatch[] =
    "/proc/<pid>/syscall or /proc/<pid>/io of a non-dumpable child cannot be read here "
    "(that takes CAP_SYS_PTRACE)";

std::vector<PipelineProgram> BothPrograms() {
  return {kFilterProgram, kEncryptProgram};
}

class PieceTest : public FilterProcessTest {
 protected:
  ProcessSetup Run(const PipelineProgram& program, Bytes input = {}) {
    ProcessSetup setup = ProgramRun(program, KeyText(kKey), std::move(input));
    setup.capture_error_output = true;
    return setup;
  }

  ProcessSetup WithShim(ProcessSetup setup,
                        const std::vector<std::pair<std::string, std::string>>& variables) {
    return WithFaultShim(std::move(setup), BLOWPIPE_FAULT_SHIM, tally_path_, variables);
  }

  std::vector<std::string> Tally() const { return FileLines(tally_path_); }

  const std::string tally_path_ = scratch_.Path() + "/tally";
};

// How the input reaches the program.
enum class Feed {
  kPipe,
  kFile,          // a regular file, whose size is known up front
  kFileAtOffset,  // a regular file whose first 1000 bytes the caller has already read
  kShortReads,    // a pipe whose reads the shim cuts to 77 bytes, so pieces end inside reads
};

std::string FeedName(Feed feed) {
  switch (feed) {
    case Feed::kPipe:
      return "pipe";
    case Feed::kFile:
      return "file";
    case Feed::kFileAtOffset:
      return "file_at_offset";
    case Feed::kShortReads:
      return "short_reads";
  }
  return "";
}

class PieceBoundaryTest
    : public PieceTest,
      public ::testing::WithParamInterface<std::tuple<PipelineProgram, Feed, std::size_t>> {};

TEST_P(PieceBoundaryTest, EqualsOnePassOverTheWholeInput) {
  const auto& [program, feed, size] = GetParam();
  const Bytes input = RandomBytes(size, static_cast<std::uint32_t>(size) + 1);
  ProcessSetup setup = Run(program, input);
  Bytes expected_input = input;
  int offset_fd = -1;
  switch (feed) {
    case Feed::kPipe:
      break;
    case Feed::kFile:
      setup.input = StdinSetup::Path(scratch_.WriteFile("input", AsText(input)));
      break;
    case Feed::kFileAtOffset: {
      const std::size_t skipped = std::min<std::size_t>(size, 1000);
      offset_fd = open(scratch_.WriteFile("input", AsText(input)).c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(offset_fd, 0);
      ASSERT_EQ(lseek(offset_fd, static_cast<off_t>(skipped), SEEK_SET),
                static_cast<off_t>(skipped));
      setup.input = StdinSetup::Descriptor(offset_fd);
      expected_input.erase(expected_input.begin(), expected_input.begin() + skipped);
      break;
    }
    case Feed::kShortReads:
      setup = WithShim(setup, {{"BLOWPIPE_SHIM_READ_LIMIT", "77"}});
      break;
  }
  const ProcessResult result = RunProcess(setup);
  if (offset_fd >= 0) close(offset_fd);
  ASSERT_TRUE(result.exited) << result.Describe() << result.error_output;
  EXPECT_EQ(result.exit_status, 0) << result.Describe() << result.error_output;
  EXPECT_EQ(result.error_output, "");
  if (feed == Feed::kShortReads && size > 77) {
    EXPECT_FALSE(Tally().empty()) << "the shim cut no read";
  }
  ASSERT_EQ(result.output.size(), expected_input.size());
  EXPECT_TRUE(result.output == program.Expected(kKey, expected_input))
      << "first difference at byte "
      << std::mismatch(result.output.begin(), result.output.end(),
                       program.Expected(kKey, expected_input).begin())
                 .first -
             result.output.begin();
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, PieceBoundaryTest,
    ::testing::Combine(::testing::ValuesIn(BothPrograms()),
                       ::testing::Values(Feed::kPipe, Feed::kFile, Feed::kFileAtOffset,
                                         Feed::kShortReads),
                       ::testing::Values(0, 1, kPiece - 1, kPiece, kPiece + 1, 2 * kPiece - 1,
                                         2 * kPiece, 2 * kPiece + 1, 5 * kPiece + 13)),
    [](const auto& info) {
      return std::get<0>(info.param).name + "_" + FeedName(std::get<1>(info.param)) + "_" +
             std::to_string(std::get<2>(info.param));
    });

class ProgramPieceTest : public PieceTest, public ::testing::WithParamInterface<PipelineProgram> {};

// Input that arrives slowly, in pieces that do not divide the cipher's, each taken before the
// next is sent: the cipher works while the program waits, yet nothing is written until the
// input ends.
TEST_P(ProgramPieceTest, SlowInputAcrossSeveralPieces) {
  if (!CanWatchChildren()) GTEST_SKIP() << kCannotWatch;
  const PipelineProgram& program = GetParam();
  const Bytes input = RandomBytes(3 * kPiece + 77, 31);
  ProcessSetup setup = Run(program, input);
  setup.input.paced_piece_bytes = 10000;
  const ProcessResult result = RunProcess(setup);
  EXPECT_EQ(result.exit_status, 0) << result.Describe() << result.error_output;
  EXPECT_EQ(result.output_before_input_end, 0u) << "output before the input ended";
  EXPECT_TRUE(result.output == program.Expected(kKey, input)) << result.Describe();
}

// A read that fails after several pieces have been run through the cipher: none of them is
// written. The filter writes its report alone; blowpipe-encrypt writes nothing and says why.
TEST_P(ProgramPieceTest, ReadFailureAfterSeveralPieces) {
  const PipelineProgram& program = GetParam();
  const Bytes input = RandomBytes(1 << 20, 32);
  constexpr long kFailingRead = 4 * kPiece / kIoBlockBytes + 3;
  const ProcessResult result = RunProcess(WithShim(
      Run(program, input),
      {{"BLOWPIPE_SHIM_READ_FAILURE", std::to_string(kFailingRead) + ":" + std::to_string(EIO)}}));
  ASSERT_EQ(Tally().size(), 1u) << "the shim made no fault: " << result.Describe();
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.input_taken, (kFailingRead - 1) * kIoBlockBytes);
  if (program.encrypts) {
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(result.output.empty()) << result.Describe();
    EXPECT_EQ(result.error_output, "blowpipe-encrypt: standard input: Input/output error\n");
  } else {
    EXPECT_EQ(result.exit_status, kReportExitStatus);
    EXPECT_TRUE(IsTwoLineReport(result.output, "EInOutError : Disk Full"));
  }
}

// The input and what `program` makes of it, produced step by step, so that a test can feed a
// large input and check the output without holding either.
class ReferenceStream {
 public:
  ReferenceStream(const PipelineProgram& program, std::uint32_t seed)
      : encrypts_(program.encrypts), generator_(seed) {
    cipher_.Init(&kKey, 8, nullptr);
  }

  // The next `count` bytes of the input.
  void Input(std::uint8_t* room, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) room[i] = static_cast<std::uint8_t>(generator_());
  }
  // Whether `data` is the next `count` bytes of the output.
  bool OutputIs(const std::uint8_t* data, std::size_t count) {
    Bytes expected(count);
    Input(expected.data(), count);
    if (encrypts_) {
      cipher_.EncryptCFB8(expected, expected);
    } else {
      cipher_.DecryptCFB8(expected, expected);
    }
    return std::equal(expected.begin(), expected.end(), data);
  }

 private:
  bool encrypts_;
  std::mt19937 generator_;
  Blowfish cipher_;
};

// The input is held once: peak resident memory stays within the input and 16 MiB, for a regular
// file (whose size is known up front) and for a pipe (where the buffer grows as it fills). A
// buffer that is copied when it grows, or a second buffer for the output, would hold it twice.
// The test holds neither input nor output, since a child's peak counts the memory of the parent
// it was forked from.
TEST_P(ProgramPieceTest, HoldsTheInputOnce) {
  if (kBuiltWithSanitizer) {
    GTEST_SKIP() << "a sanitizer's allocator copies a buffer on growth and quarantines the old";
  }
  const PipelineProgram& program = GetParam();
  constexpr std::uint64_t kInputBytes = 40 << 20;
  constexpr std::uint64_t kAllowance = 16 << 20;
  constexpr std::uint32_t kSeed = 33;

  const std::string file = scratch_.Path() + "/input";
  {
    ReferenceStream input(program, kSeed);
    std::ofstream out(file, std::ios::binary);
    Bytes block(kPiece);
    for (std::uint64_t written = 0; written < kInputBytes; written += block.size()) {
      input.Input(block.data(), block.size());
      out.write(reinterpret_cast<const char*>(block.data()), block.size());
    }
    ASSERT_TRUE(out.flush());
  }
  static_assert(kInputBytes % kPiece == 0);

  for (const bool from_file : {true, false}) {
    const char* kind = from_file ? "file" : "pipe";
    ReferenceStream input(program, kSeed);
    ReferenceStream output(program, kSeed);
    std::uint64_t produced = 0;
    std::uint64_t received = 0;
    bool output_matches = true;
    ProcessSetup setup = Run(program);
    if (from_file) {
      setup.input = StdinSetup::Path(file);
    } else {
      setup.input = StdinSetup::Pipe([&](std::uint8_t* room, std::size_t size) {
        const auto count =
            static_cast<std::size_t>(std::min<std::uint64_t>(size, kInputBytes - produced));
        input.Input(room, count);
        produced += count;
        return count;
      });
    }
    setup.output.sink = [&](const std::uint8_t* data, std::size_t size) {
      output_matches = output_matches && output.OutputIs(data, size);
      received += size;
    };
    const ProcessResult result = RunProcess(setup);
    EXPECT_EQ(result.exit_status, 0) << kind << ": " << result.Describe() << result.error_output;
    EXPECT_EQ(received, kInputBytes) << kind;
    EXPECT_TRUE(output_matches) << kind;
    EXPECT_LE(result.peak_resident_bytes, kInputBytes + kAllowance)
        << kind << ": peak resident memory " << result.peak_resident_bytes << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramPieceTest, ::testing::ValuesIn(BothPrograms()),
                         [](const auto& info) { return info.param.name; });

// A regular file on standard input that grows or shrinks while it is read: the program's size
// up front is then wrong, yet the output is exactly that of the bytes it read. The shim resizes
// the file right before the program's tenth read, after 9 * 256 bytes; growth adds zero bytes.
struct ResizeCase {
  std::string name;
  std::size_t original_size;
  std::size_t new_size;

  friend void PrintTo(const ResizeCase& c, std::ostream* out) { *out << c.name; }
};

class ResizedFileTest
    : public PieceTest,
      public ::testing::WithParamInterface<std::tuple<PipelineProgram, ResizeCase>> {};

TEST_P(ResizedFileTest, GivesExactlyWhatWasRead) {
  const auto& [program, c] = GetParam();
  constexpr long kResizingRead = 10;
  constexpr std::size_t kReadBefore = (kResizingRead - 1) * kIoBlockBytes;
  const Bytes original = RandomBytes(c.original_size, 34);
  const std::string path = scratch_.WriteFile("input", AsText(original));
  ProcessSetup setup = Run(program);
  setup.input = StdinSetup::Path(path);
  const ProcessResult result = RunProcess(WithShim(
      setup, {{"BLOWPIPE_SHIM_RESIZE",
               std::to_string(kResizingRead) + ":" + std::to_string(c.new_size) + ":" + path}}));
  ASSERT_EQ(Tally().size(), 1u) << "the shim did not resize the file: " << result.Describe();
  EXPECT_TRUE(Tally()[0].ends_with("result 0")) << Tally()[0];

  // What was read: the first 9 blocks as they were, then the file as it is now.
  Bytes read = original;
  read.resize(std::max(c.new_size, kReadBefore), 0);
  EXPECT_EQ(result.exit_status, 0) << result.Describe() << result.error_output;
  ASSERT_EQ(result.output.size(), read.size());
  EXPECT_TRUE(result.output == program.Expected(kKey, read));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResizedFileTest,
    ::testing::Combine(::testing::ValuesIn(BothPrograms()),
                       ::testing::Values(ResizeCase{"grows", kPiece + 3, 3 * kPiece + 5},
                                         ResizeCase{"shrinks", 3 * kPiece + 5, kPiece + 3},
                                         ResizeCase{"shrinks_below_what_was_read", 3 * kPiece + 5,
                                                    1000})),
    [](const auto& info) {
      return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
    });

}  // namespace
}  // namespace blowpipe::test
