// The faults a real run of the filter meets, provoked for real: a terminal that hangs up in the
// middle of the input, interrupted and refused system calls, non-blocking and slow pipes, and
// an output file that reaches its size limit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "tests/filter_run.h"
#include "tests/process_runner.h"
#include "tests/vectors.h"

namespace blowpipe::test {
namespace {

constexpr std::uint8_t kKey = 0x6B;

// Paced and pty runs watch the child's state through /proc.
constexpr char kCannotWatch[] = "/proc/<pid>/syscall or /proc/<pid>/io cannot be read here";

using FilterFaultTest = FilterProcessTest;

// A read that fails after part of the input: standard input is a pty whose master closes while
// the filter waits in read() for more, so that read fails with EIO.
class ReadFailureTest : public FilterFaultTest,
                        public ::testing::WithParamInterface<std::size_t> {};

TEST_P(ReadFailureTest, ReportsWithoutPlaintext) {
  if (!CanWatchChildren()) GTEST_SKIP() << kCannotWatch;
  if (access("/dev/ptmx", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/ptmx to make a pty";
  ProcessSetup setup = FilterRun(KeyText(kKey));
  setup.input = StdinSetup::PtyHangUp(EncryptForFilter(kKey, RandomBytes(GetParam(), 11)));
  const ProcessResult result = RunProcess(setup);
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exit_status, kReportExitStatus);
  EXPECT_TRUE(IsTwoLineReport(result.output, "EInOutError : Disk Full"));
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadFailureTest, ::testing::Values(0, 1, 255, 256, 257, 4096),
                         [](const auto& info) { return "after_" + std::to_string(info.param); });

// Non-blocking input that arrives in pieces: the filter meets EAGAIN, waits in poll() and still
// takes every byte.
TEST_F(FilterFaultTest, NonBlockingInputFedSlowly) {
  if (!CanWatchChildren()) GTEST_SKIP() << kCannotWatch;
  const Bytes plain = RandomBytes(1000, 12);
  ProcessSetup setup = FilterRun(KeyText(kKey), EncryptForFilter(kKey, plain));
  setup.input.nonblocking = true;
  setup.input.paced_piece_bytes = 100;
  const ProcessResult result = RunProcess(setup);
  EXPECT_EQ(result.exit_status, 0) << result.Describe();
  EXPECT_EQ(ToHex(result.output), ToHex(plain));
  EXPECT_GT(result.input_waits_in_poll, 0) << "the filter never waited for input in poll()";
}

// Non-blocking output read slowly: the filter meets EAGAIN on write, waits in poll() and loses
// no byte.
TEST_F(FilterFaultTest, NonBlockingOutputReadSlowly) {
  if (!CanWatchChildren()) GTEST_SKIP() << kCannotWatch;
  const Bytes plain = RandomBytes(256 * 1024, 13);
  ProcessSetup setup = FilterRun(KeyText(kKey), EncryptForFilter(kKey, plain));
  setup.output.nonblocking = true;
  setup.output.paced_piece_bytes = 4096;
  const ProcessResult result = RunProcess(setup);
  EXPECT_EQ(result.exit_status, 0) << result.Describe();
  EXPECT_EQ(result.output.size(), plain.size());
  EXPECT_TRUE(result.output == plain);
  EXPECT_GT(result.output_waits_in_poll, 0) << "the filter never waited in poll() to write";
}

// Input in small pieces, each taken before the next arrives: nothing is written until the
// input ends, and the output is that of the whole input at once.
TEST_F(FilterFaultTest, SlowInputInSmallPieces) {
  if (!CanWatchChildren()) GTEST_SKIP() << kCannotWatch;
  const Bytes plain = RandomBytes(600, 14);
  ProcessSetup setup = FilterRun(KeyText(kKey), EncryptForFilter(kKey, plain));
  setup.input.paced_piece_bytes = 7;
  const ProcessResult result = RunProcess(setup);
  EXPECT_EQ(result.exit_status, 0) << result.Describe();
  EXPECT_EQ(result.output_before_input_end, 0u) << "output before the input ended";
  EXPECT_EQ(ToHex(result.output), ToHex(plain));
}

// A short write: standard output is a file that reaches RLIMIT_FSIZE in the middle of a
// 256-byte block (SIGXFSZ ignored, so the write comes back short and then fails).
TEST_F(FilterFaultTest, ShortWriteAtFileSizeLimit) {
  constexpr std::size_t kLimit = 1000;
  const Bytes plain = RandomBytes(3000, 15);
  ProcessSetup setup = FilterRun(KeyText(kKey), EncryptForFilter(kKey, plain));
  setup.output = StdoutSetup::Path(scratch_.Path() + "/out");
  setup.file_size_limit = kLimit;
  setup.ignore_sigxfsz = true;
  const ProcessResult result = RunProcess(setup);
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exit_status, kReportExitStatus);
  // What did reach the file is plaintext, in order.
  const Bytes written = scratch_.ReadFile("out");
  ASSERT_LE(written.size(), kLimit);
  EXPECT_TRUE(std::equal(written.begin(), written.end(), plain.begin()));
}

// Interrupted and refused system calls, injected by strace into the filter's own reads of
// standard input or writes to standard output.
struct InjectionCase {
  std::string name;
  std::string call;   // "read" or "write"
  std::string fault;  // as strace takes it: "error=EINTR", "retval=100"
  // Each call on the filter's descriptor meets the fault once and is then repeated; otherwise
  // only the call with this 0-based index among them meets it.
  bool every_call = true;
  std::size_t faulty_call = 0;
  enum class Expect {
    kPlaintext,        // all of the plaintext
    kReportAfter,      // `at` bytes of plaintext, then the report
    kPlaintextWithout  // the plaintext without the `count` bytes at `at`, which a write claimed
                       // to have written but did not
  } expect = Expect::kPlaintext;
  std::size_t at = 0;
  std::size_t count = 0;

  friend void PrintTo(const InjectionCase& c, std::ostream* out) { *out << c.name; }
};

struct TracedCall {
  std::string name;
  int fd = -1;
  bool injected = false;
};

std::vector<TracedCall> ReadTrace(const std::string& path) {
  static const std::regex call_line(R"(^(?:\d+\s+)?(read|write)\((\d+),.*)");
  std::ifstream in(path);
  std::vector<TracedCall> calls;
  std::smatch match;
  for (std::string line; std::getline(in, line);) {
    if (!std::regex_match(line, match, call_line)) continue;
    calls.push_back({match[1], std::stoi(match[2]), line.find("(INJECTED)") != std::string::npos});
  }
  return calls;
}

class InjectionTest : public FilterFaultTest, public ::testing::WithParamInterface<InjectionCase> {
 protected:
  void SetUp() override {
    FilterFaultTest::SetUp();
    strace_ = FindProgram("strace");
    if (strace_.empty()) GTEST_SKIP() << "strace is not installed: it injects the faults";
  }

  // The run under strace, which writes its trace to `trace` and adds `options`.
  ProcessSetup Traced(ProcessSetup setup, const std::string& trace,
                      const std::vector<std::string>& options) {
    setup.wrapper = {strace_, "-f", "-o", trace, "-e", "trace=read,write"};
    setup.wrapper.insert(setup.wrapper.end(), options.begin(), options.end());
    setup.wrapper.push_back("--");
    // The plain run counts the calls for the injected run: both must make the same ones.
    setup.fixed_address_layout = true;
    if (kBuiltWithSanitizer) {
      // The leak checker stops the world with ptrace, which a traced process cannot.
      const char* options_now = std::getenv("ASAN_OPTIONS");
      SetVariable(setup.environment, "ASAN_OPTIONS",
                  std::string(options_now != nullptr ? options_now : "") + ":detect_leaks=0");
    }
    return setup;
  }

  std::string strace_;
};

TEST_P(InjectionTest, RecoversOrReports) {
  const InjectionCase& c = GetParam();
  const int fd = c.call == "read" ? STDIN_FILENO : STDOUT_FILENO;
  const Bytes plain = RandomBytes(1000, 16);
  const ProcessSetup run = FilterRun(KeyText(kKey), EncryptForFilter(kKey, plain));

  // The loader's and the key file's reads come first: count the calls up to the filter's own.
  const std::string plain_trace = scratch_.Path() + "/plain.trace";
  const ProcessResult traced = RunProcess(Traced(run, plain_trace, {}));
  const std::vector<TracedCall> calls = ReadTrace(plain_trace);
  if (calls.empty()) GTEST_SKIP() << "strace cannot trace here: " << traced.Describe();
  ASSERT_EQ(traced.exit_status, 0) << traced.Describe();
  ASSERT_EQ(ToHex(traced.output), ToHex(plain));
  std::size_t first = 0;  // 1-based index of the first call on `fd` among calls of its name
  std::size_t index = 0;
  for (const TracedCall& call : calls) {
    if (call.name != c.call) continue;
    ++index;
    if (call.fd == fd && first == 0) first = index;
  }
  ASSERT_NE(first, 0u) << "no " << c.call << " on descriptor " << fd << " in the trace";

  // Every call: the first meets the fault, its repeat does not, the next call does...
  const std::size_t target = first + c.faulty_call;
  const std::string when = c.every_call ? std::to_string(first) + "+2"
                                        : std::to_string(target) + ".." + std::to_string(target);
  const std::string trace = scratch_.Path() + "/injected.trace";
  const ProcessResult result =
      RunProcess(Traced(run, trace, {"-e", "inject=" + c.call + ":" + c.fault + ":when=" + when}));

  int injected = 0;
  for (const TracedCall& call : ReadTrace(trace)) {
    if (!call.injected) continue;
    ++injected;
    EXPECT_EQ(call.fd, fd) << "a fault landed on another descriptor";
  }
  EXPECT_GT(injected, 0) << "no fault was injected";
  ASSERT_TRUE(result.exited) << result.Describe();
  using Expect = InjectionCase::Expect;
  if (c.expect == Expect::kReportAfter) {
    EXPECT_EQ(result.exit_status, kReportExitStatus);
    ASSERT_GE(result.output.size(), c.at) << result.Describe();
    const auto report_start = result.output.begin() + static_cast<std::ptrdiff_t>(c.at);
    EXPECT_EQ(ToHex(Bytes(result.output.begin(), report_start)),
              ToHex(Bytes(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(c.at))));
    EXPECT_TRUE(
        IsTwoLineReport(Bytes(report_start, result.output.end()), "EInOutError : Disk Full"));
    return;
  }
  Bytes expected = plain;
  if (c.expect == Expect::kPlaintextWithout) {
    const auto lost = expected.begin() + static_cast<std::ptrdiff_t>(c.at);
    expected.erase(lost, lost + static_cast<std::ptrdiff_t>(c.count));
  }
  EXPECT_EQ(result.exit_status, 0) << result.Describe();
  EXPECT_EQ(ToHex(result.output), ToHex(expected));
}

using Expect = InjectionCase::Expect;
INSTANTIATE_TEST_SUITE_P(
    Cases, InjectionTest,
    ::testing::Values(InjectionCase{"read_eintr", "read", "error=EINTR"},
                      InjectionCase{"read_eagain", "read", "error=EAGAIN"},
                      InjectionCase{"write_eintr", "write", "error=EINTR"},
                      InjectionCase{"write_eagain", "write", "error=EAGAIN"},
                      // A write that fails for good, at the first and at the second block.
                      InjectionCase{"write_eio_first_block", "write", "error=EIO", false, 0,
                                    Expect::kReportAfter, 0},
                      InjectionCase{"write_enospc_second_block", "write", "error=ENOSPC", false, 1,
                                    Expect::kReportAfter, 256},
                      // A short write of the second block: the rest of that block follows, nothing
                      // more is lost than the 100 bytes the system said it took.
                      InjectionCase{"write_short_second_block", "write", "retval=100", false, 1,
                                    Expect::kPlaintextWithout, 256, 100}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace blowpipe::test
