// The faults a real run of the filter meets, provoked for real: a terminal that hangs up in the
// middle of the input, interrupted and refused system calls, non-blocking and slow pipes, an
// output file that reaches its size limit, and read errors and partial writes of every kind
// made by a preloaded shim.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "spawn/process_runner.h"
#include "tests/support/filter_run.h"
#include "tests/support/text_patterns.h"
#include "tests/support/vectors.h"

namespace blowpipe::test {
namespace {

constexpr std::uint8_t kKey = 0x6B;

// Paced and pty runs watch the child's state through /proc.
constexpr char kCannotWatch[] =
    "/proc/<pid>/syscall or /proc/<pid>/io of a non-dumpable child cannot be read here "
    "(that takes CAP_SYS_PTRACE)";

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

// The last case fails after the filter has decrypted three pieces while waiting for more.
INSTANTIATE_TEST_SUITE_P(Cases, ReadFailureTest,
                         ::testing::Values(0, 1, 255, 256, 257, 4096, 3 * 65536 + 1),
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

// Standard output is a file that reaches RLIMIT_FSIZE in the middle of a 256-byte block. With
// SIGXFSZ ignored the write comes back short and the next one fails: the failure report. With
// the signal's default action, as the filter leaves it, the signal ends the process there.
class FileSizeLimitTest : public FilterFaultTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FileSizeLimitTest, StopsAtTheLimit) {
  const bool sigxfsz_ignored = GetParam();
  constexpr std::size_t kLimit = 1000;
  const Bytes plain = RandomBytes(3000, 15);
  ProcessSetup setup = FilterRun(KeyText(kKey), EncryptForFilter(kKey, plain));
  setup.output = StdoutSetup::Path(scratch_.Path() + "/out");
  setup.file_size_limit = kLimit;
  setup.ignore_sigxfsz = sigxfsz_ignored;
  const ProcessResult result = RunProcess(setup);
  if (sigxfsz_ignored) {
    ASSERT_TRUE(result.exited) << result.Describe();
    EXPECT_EQ(result.exit_status, kReportExitStatus);
  } else {
    ASSERT_FALSE(result.exited) << result.Describe();
    EXPECT_EQ(result.signal, SIGXFSZ) << result.Describe();
  }
  // What did reach the file is plaintext, in order.
  const Bytes written = scratch_.ReadFile("out");
  ASSERT_LE(written.size(), kLimit);
  EXPECT_TRUE(std::equal(written.begin(), written.end(), plain.begin()));
}

INSTANTIATE_TEST_SUITE_P(Cases, FileSizeLimitTest, ::testing::Bool(), [](const auto& info) {
  return info.param ? "sigxfsz_ignored" : "sigxfsz_default";
});

// Faults made by a shared object preloaded into the filter (tests/support/shims/fault_shim.cpp),
// which needs neither strace nor /proc: the n-th read of standard input fails with a chosen error
// number, or every write to standard output is cut short.
class PreloadedFaultTest : public FilterFaultTest {
 protected:
  ProcessSetup WithShim(ProcessSetup setup, const std::string& name, const std::string& value) {
    return WithFaultShim(std::move(setup), BLOWPIPE_FAULT_SHIM, tally_path_, {{name, value}});
  }

  // The faults the shim made, one line each.
  std::vector<std::string> Tally() const { return FileLines(tally_path_); }

  const std::string tally_path_ = scratch_.Path() + "/tally";
};

struct ReadErrorCase {
  std::string name;
  int error_number;
  int failing_read;  // counted from 1 among the reads of standard input
  std::string second_line;

  friend void PrintTo(const ReadErrorCase& c, std::ostream* out) { *out << c.name; }
};

class InjectedReadErrorTest : public PreloadedFaultTest,
                              public ::testing::WithParamInterface<ReadErrorCase> {};

// 1000 bytes of input take four reads of 256 bytes at most and a fifth that finds the end. A
// failed read ends the input; the report alone follows, with no plaintext, whatever had arrived.
TEST_P(InjectedReadErrorTest, ReportsTheErrorsClassAndMessage) {
  const ReadErrorCase& c = GetParam();
  const Bytes plain = RandomBytes(1000, 17);
  const ProcessResult result = RunProcess(WithShim(
      FilterRun(KeyText(kKey), EncryptForFilter(kKey, plain)), "BLOWPIPE_SHIM_READ_FAILURE",
      std::to_string(c.failing_read) + ":" + std::to_string(c.error_number)));
  ASSERT_EQ(Tally().size(), 1u) << "the shim made no fault: " << result.Describe();
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exit_status, kReportExitStatus);
  EXPECT_TRUE(IsTwoLineReport(result.output, c.second_line));
  // Input is still read to the failure, not beyond it.
  EXPECT_EQ(result.input_taken, std::min<std::uint64_t>(256u * (c.failing_read - 1), 1000u));
}

constexpr char kDiskFull[] = "EInOutError : Disk Full";
constexpr char kAccessDenied[] = "EInOutError : Access denied";
constexpr char kPrivileged[] = "EPrivilege : Privileged instruction";
constexpr char kTooManyFiles[] = "EInOutError : Too many open files";

// Each error number of the table, and numbers without an entry, which keep their own value.
INSTANTIATE_TEST_SUITE_P(
    Cases, InjectedReadErrorTest,
    ::testing::Values(
        ReadErrorCase{"ENOENT_first_read", ENOENT, 1, "EInOutError : File not found"},
        ReadErrorCase{"EIO", EIO, 3, kDiskFull}, ReadErrorCase{"EIO_at_the_end", EIO, 5, kDiskFull},
        ReadErrorCase{"ENOSPC", ENOSPC, 3, kDiskFull}, ReadErrorCase{"EPIPE", EPIPE, 3, kDiskFull},
        ReadErrorCase{"EBADF", EBADF, 3, "EInOutError : Invalid file handle"},
        ReadErrorCase{"ENOMEM", ENOMEM, 3, kPrivileged},
        ReadErrorCase{"EFAULT", EFAULT, 3, kPrivileged},
        ReadErrorCase{"EACCES", EACCES, 3, kAccessDenied},
        ReadErrorCase{"EEXIST", EEXIST, 3, kAccessDenied},
        ReadErrorCase{"EISDIR", EISDIR, 3, kAccessDenied},
        ReadErrorCase{"EROFS", EROFS, 3, kAccessDenied},
        ReadErrorCase{"ENOTEMPTY", ENOTEMPTY, 3, kAccessDenied},
        ReadErrorCase{"EINVAL", EINVAL, 3, "EControlC : Control-C hit"},
        ReadErrorCase{"ENFILE", ENFILE, 3, kTooManyFiles},
        ReadErrorCase{"EMFILE", EMFILE, 3, kTooManyFiles},
        ReadErrorCase{"ENAMETOOLONG", ENAMETOOLONG, 3, "EInOutError : Invalid filename"},
        ReadErrorCase{"EPERM_is_code_1", EPERM, 3, "EOutOfMemory : Out of memory"},
        ReadErrorCase{"E2BIG_unknown", E2BIG, 3, "Exception : Unknown Run-Time error : 007"},
        ReadErrorCase{"ENOTTY_unknown", ENOTTY, 3, "Exception : Unknown Run-Time error : 025"},
        ReadErrorCase{"ENETDOWN_is_code_100", ENETDOWN, 3, "EInOutError : Read past end of file"},
        ReadErrorCase{"ECONNRESET_unknown", ECONNRESET, 3,
                      "Exception : Unknown Run-Time error : 104"},
        ReadErrorCase{"EISCONN_is_code_106", EISCONN, 3, "EInOutError : Invalid input"}),
    [](const auto& info) { return info.param.name; });

// Interrupted and refused reads are repeated: all of the plaintext, status 0.
TEST_F(PreloadedFaultTest, RetriedReadErrors) {
  for (const int error_number : {EINTR, EAGAIN}) {
    std::filesystem::remove(tally_path_);
    const Bytes plain = RandomBytes(1000, 18);
    const ProcessResult result =
        RunProcess(WithShim(FilterRun(KeyText(kKey), EncryptForFilter(kKey, plain)),
                            "BLOWPIPE_SHIM_READ_FAILURE", "2:" + std::to_string(error_number)));
    ASSERT_EQ(Tally().size(), 1u) << "the shim made no fault: " << result.Describe();
    EXPECT_EQ(result.exit_status, 0) << "errno " << error_number << ": " << result.Describe();
    EXPECT_EQ(ToHex(result.output), ToHex(plain)) << "errno " << error_number;
  }
}

// Writes that the system takes only in part are continued where they stopped: nothing is lost,
// down to a system that takes one byte at a time.
TEST_F(PreloadedFaultTest, PartialWritesAreContinued) {
  for (const std::size_t limit : {100, 1}) {
    std::filesystem::remove(tally_path_);
    const Bytes plain = RandomBytes(1000, 19);
    const ProcessResult result =
        RunProcess(WithShim(FilterRun(KeyText(kKey), EncryptForFilter(kKey, plain)),
                            "BLOWPIPE_SHIM_WRITE_LIMIT", std::to_string(limit)));
    EXPECT_FALSE(Tally().empty()) << "no write was cut short: " << result.Describe();
    EXPECT_EQ(result.exit_status, 0) << "limit " << limit << ": " << result.Describe();
    EXPECT_EQ(ToHex(result.output), ToHex(plain)) << "limit " << limit;
  }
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
  std::ifstream in(path);
  std::vector<TracedCall> calls;
  for (std::string line; std::getline(in, line);) {
    const std::optional<TracedCallLine> call = ParseTracedCallLine(line);
    if (!call) continue;
    calls.push_back({call->name, call->fd, line.find("(INJECTED)") != std::string::npos});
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
