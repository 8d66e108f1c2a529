// Input past the memory budget: the budget's setting, the spill file that takes the rest, what
// it leaves behind (nothing) and what it holds (nothing in the clear), its failures, the
// progress line of a long run, and the recipe for one byte range of a large ciphertext.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "program_support/memory_budget.h"
#include "spawn/process_runner.h"
#include "tests/support/filter_run.h"
#include "tests/support/spill_run.h"

namespace blowpipe::test {
namespace {

constexpr std::uint8_t kKey = 0x6C;

struct ByteCountCase {
  const char* text;
  std::optional<std::uint64_t> value;
};

TEST(MemoryBudgetTest, ParsesByteCounts) {
  const ByteCountCase cases[] = {
      {"0", 0},
      {"4096", 4096},
      {"64K", 64 << 10},
      {"64k", 64 << 10},
      {"3M", 3 << 20},
      {"2G", std::uint64_t{2} << 30},
      {"18446744073709551615", UINT64_MAX},
      {"17179869183G", std::uint64_t{17179869183} << 30},
      {"", std::nullopt},
      {"M", std::nullopt},
      {"-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1KB", std::nullopt},
      {"1T", std::nullopt},
      {"0x10", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"17179869184G", std::nullopt},
  };
  for (const ByteCountCase& c : cases) {
    EXPECT_EQ(ParseByteCount(c.text), c.value) << '"' << c.text << '"';
  }
}

TEST(MemoryBudgetTest, MachineBudgetLeavesHalfOfTheAvailableMemory) {
  const std::uint64_t available = AvailableMemoryBytes();
  if (available == 0) GTEST_SKIP() << "no MemAvailable in /proc/meminfo";
  const std::uint64_t budget = MachineMemoryBudget();
  EXPECT_GE(budget, kMinimumMachineBudget);
  // Other processes move the figure between the two readings: a tenth either way.
  EXPECT_LE(budget, std::max(available / 2 + available / 10, kMinimumMachineBudget));
}

class SpillTest : public FilterProcessTest {
 protected:
  void SetUp() override {
    FilterProcessTest::SetUp();
    spill_directory_ = scratch_.Path() + "/spill";
    ASSERT_EQ(mkdir(spill_directory_.c_str(), 0700), 0);
  }

  ProcessSetup Run(const PipelineProgram& program, const std::string& budget) {
    ProcessSetup setup = ProgramRun(program, KeyText(kKey));
    SetVariable(setup.environment, "BLOWPIPE_MEMORY", budget);
    SetVariable(setup.environment, "TMPDIR", spill_directory_);
    return setup;
  }

  std::string spill_directory_;
};

// Through both programs and back, from pipes and from regular files, with a budget an eighth of
// the input: the text comes back byte for byte, the memory held stays within the budget and the
// spill's chunk, and the spill directory is left as it was.
class SpillRoundTripTest : public SpillTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SpillRoundTripTest, ByteExactWithinTheBudget) {
  const bool from_files = GetParam();
  constexpr std::uint64_t kBudget = 1 << 20;
  const RepeatingText text((std::uint64_t{24} << 20) + 4099, 31);
  const RoundTripRuns runs =
      RoundTripThroughBoth(text, from_files, scratch_.Path(),
                           [this](const PipelineProgram& program) { return Run(program, "1M"); });
  const ProcessResult& encrypted = runs.encrypted;
  const ProcessResult& decrypted = runs.decrypted;
  ASSERT_EQ(encrypted.exit_status, 0) << encrypted.Describe();
  ASSERT_EQ(decrypted.exit_status, 0) << decrypted.Describe();
  EXPECT_TRUE(runs.whole);

  if (!kBuiltWithSanitizer) {
    for (const ProcessResult* run : {&encrypted, &decrypted}) {
      EXPECT_LE(run->peak_resident_bytes, kBudget + (16 << 20));
    }
  }
  EXPECT_EQ(DirectoryEntries(spill_directory_), "");
}

INSTANTIATE_TEST_SUITE_P(Inputs, SpillRoundTripTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "files" : "pipes"; });

// BLOWPIPE_MEMORY that is not a byte count: the filter's report before any input is read, and
// a usage error of blowpipe-encrypt.
TEST_F(SpillTest, UnreadableBudget) {
  const std::string problem =
      "BLOWPIPE_MEMORY is not a byte count: give decimal digits, optionally followed by K, M or G, "
      "such as 512M";
  for (const PipelineProgram& program : {kFilterProgram, kEncryptProgram}) {
    ProcessSetup setup = Run(program, "64MB");
    setup.input = StdinSetup::Pipe(RandomBytes(1000, 67));
    setup.capture_error_output = true;
    const ProcessResult result = RunProcess(setup);
    ASSERT_TRUE(result.exited) << result.Describe();
    EXPECT_EQ(result.input_taken, 0u) << program.name;
    if (program.encrypts) {
      EXPECT_EQ(result.exit_status, 2);
      EXPECT_TRUE(result.output.empty());
      EXPECT_EQ(result.error_output, "blowpipe-encrypt: " + problem +
                                         "\nTry 'blowpipe-encrypt --help' for more information.\n");
    } else {
      EXPECT_EQ(result.exit_status, kReportExitStatus);
      EXPECT_TRUE(IsTwoLineReport(result.output, "Exception : " + problem));
    }
  }
}

// Regular files about as large as the budget: held, or spilled by a few bytes, but never
// refused.
TEST_F(SpillTest, RegularFilesAroundTheBudget) {
  for (const std::size_t size : {(1u << 20) - 100, 1u << 20, (1u << 20) + 100}) {
    const Bytes plain = RandomBytes(size, 61);
    const std::string path =
        scratch_.WriteFile("around" + std::to_string(size), AsText(EncryptForFilter(kKey, plain)));
    ProcessSetup setup = Run(kFilterProgram, "1M");
    setup.input = StdinSetup::Path(path);
    const ProcessResult result = RunProcess(setup);
    EXPECT_EQ(result.exit_status, 0) << size << ": " << result.Describe();
    EXPECT_EQ(result.output, plain) << size;
  }
}

// A spill that cannot be made or written, and a regular file too large for the budget and the
// free space, are failures before anything of the plaintext is written.
struct SpillFailureCase {
  std::string name;
  bool missing_directory = false;
  std::optional<rlim_t> file_size_limit;
  bool huge_sparse_file = false;
  std::string filter_line;    // line 2 of the filter's report
  std::string encrypt_error;  // what blowpipe-encrypt says after "spill file in <dir>: "
  friend void PrintTo(const SpillFailureCase& c, std::ostream* out) { *out << c.name; }
};

class SpillFailureTest
    : public SpillTest,
      public ::testing::WithParamInterface<std::tuple<SpillFailureCase, PipelineProgram>> {};

TEST_P(SpillFailureTest, FailsWithNothingWritten) {
  const auto& [c, program] = GetParam();
  ProcessSetup setup = Run(program, "64K");
  std::string directory = spill_directory_;
  if (c.missing_directory) {
    directory += "/missing";
    SetVariable(setup.environment, "TMPDIR", directory);
  }
  setup.file_size_limit = c.file_size_limit;
  setup.capture_error_output = true;
  int input_fd = -1;
  if (c.huge_sparse_file) {
    const std::string path = scratch_.Path() + "/sparse";
    input_fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(input_fd, 0);
    ASSERT_EQ(ftruncate(input_fd, off_t{1} << 43), 0) << "a sparse file of 8 TiB";
    setup.input = StdinSetup::Descriptor(input_fd);
  } else {
    setup.input = StdinSetup::Pipe(RandomBytes(3 << 20, 41));
  }
  const ProcessResult result = RunProcess(setup);
  ASSERT_TRUE(result.exited) << result.Describe();
  if (program.encrypts) {
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(result.output.empty()) << result.Describe();
    EXPECT_EQ(result.error_output,
              "blowpipe-encrypt: spill file in " + directory + ": " + c.encrypt_error + "\n");
  } else {
    EXPECT_EQ(result.exit_status, kReportExitStatus);
    EXPECT_TRUE(IsTwoLineReport(result.output, c.filter_line));
  }
  if (input_fd >= 0) {
    // Refused before a byte was read: the shared offset has not moved.
    EXPECT_EQ(lseek(input_fd, 0, SEEK_CUR), 0);
    close(input_fd);
  }
  EXPECT_EQ(DirectoryEntries(spill_directory_), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpillFailureTest,
    ::testing::Combine(
        ::testing::Values(SpillFailureCase{"missing_directory", true, std::nullopt, false,
                                           "EInOutError : File not found",
                                           "No such file or directory"},
                          SpillFailureCase{"file_size_limit", false, rlim_t{1} << 20, false,
                                           "EInOutError : Disk Full", "File too large"},
                          SpillFailureCase{"huge_sparse_file", false, std::nullopt, true,
                                           "EInOutError : Disk Full", "No space left on device"}),
        ::testing::Values(kFilterProgram, kEncryptProgram)),
    [](const auto& info) {
      return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
    });

// A read that fails once the spill has begun still gives the report and no plaintext.
TEST_F(SpillTest, ReadFailureAfterTheSpillBegan) {
  if (!CanWatchChildren()) GTEST_SKIP() << "cannot watch the child's reads here";
  if (access("/dev/ptmx", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/ptmx to make a pty";
  ProcessSetup setup = Run(kFilterProgram, "64K");
  setup.input = StdinSetup::PtyHangUp(RandomBytes((64 << 10) + (3 << 20), 43));
  const ProcessResult result = RunProcess(setup);
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exit_status, kReportExitStatus);
  EXPECT_TRUE(IsTwoLineReport(result.output, "EInOutError : Disk Full"));
  EXPECT_EQ(DirectoryEntries(spill_directory_), "");
}

// Starts `setup`'s program with a pipe on standard input, `output_path` (created or truncated)
// on standard output and, unless `error_fd` is -1, that descriptor on standard error. Returns
// the child's pid, with the pipe's write end in `input`; -1 when it cannot start.
pid_t StartFedThroughAPipe(ProcessSetup& setup, const std::string& output_path, int error_fd,
                           int& input) {
  std::vector<char*> argv{setup.argv[0].data(), nullptr};
  std::vector<char*> environment;
  for (std::string& entry : setup.environment) environment.push_back(entry.data());
  environment.push_back(nullptr);
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (error_fd != -1) posix_spawn_file_actions_adddup2(&actions, error_fd, STDERR_FILENO);
  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environment.data());
  posix_spawn_file_actions_destroy(&actions);
  close(ends[0]);
  if (spawned != 0) {
    close(ends[1]);
    errno = spawned;
    return -1;
  }
  input = ends[1];
  return pid;
}

// While a spilled run waits for more input, its spill holds none of the plaintext; however the
// run ends, the spill directory is left as it was.
enum class Ending { kSuccess, kFailure, kKilled };

class SpillContentTest : public SpillTest, public ::testing::WithParamInterface<Ending> {
 protected:
  // The spill file's descriptor in `pid`, as /proc/<pid>/fd/<n>, once it holds `size` bytes.
  std::string WaitForSpill(pid_t pid, off_t size) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    while (std::chrono::steady_clock::now() < deadline) {
      std::error_code ignored;
      for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), ignored).string();
        struct stat file {};
        if (target.starts_with(spill_directory_ + "/") && stat(entry.path().c_str(), &file) == 0 &&
            file.st_size == size) {
          return entry.path().string();
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
  }
};

TEST_P(SpillContentTest, HoldsNoPlaintextAndLeavesNothing) {
  if (!CanWatchChildren()) GTEST_SKIP() << "cannot reach the child's descriptors here";
  const Ending ending = GetParam();
  constexpr std::string_view kMarker = "plaintext-marker-Qz7k";
  Bytes plain = RandomBytes((64 << 10) + (4 << 20) + 100, 47);
  for (std::size_t at = 0; at + kMarker.size() <= plain.size(); at += 4096) {
    std::memcpy(plain.data() + at, kMarker.data(), kMarker.size());
  }
  const Bytes cipher_text = EncryptForFilter(kKey, plain);

  ProcessSetup setup = Run(kFilterProgram, "64K");
  const std::string output_path =
      ending == Ending::kFailure ? std::string("/dev/full") : scratch_.Path() + "/output";
  int input = -1;
  const pid_t pid = StartFedThroughAPipe(setup, output_path, -1, input);
  ASSERT_GT(pid, 0) << std::strerror(errno);

  // All but the last 100 bytes: four whole chunks reach the spill, and the run waits.
  const std::size_t fed = cipher_text.size() - 100;
  bool written = true;
  for (std::size_t done = 0; written && done < fed;) {
    const ssize_t put = write(input, cipher_text.data() + done, fed - done);
    written = put > 0;
    done += written ? static_cast<std::size_t>(put) : 0;
  }
  const std::string spill = WaitForSpill(pid, 4 << 20);
  Bytes held;
  if (!spill.empty()) {
    std::ifstream file(spill, std::ios::binary);
    held.assign(std::istreambuf_iterator<char>(file), {});
  }
  if (ending == Ending::kKilled) {
    kill(pid, SIGKILL);
  } else {
    EXPECT_EQ(write(input, cipher_text.data() + fed, 100), 100);
  }
  close(input);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);

  EXPECT_TRUE(written);
  ASSERT_FALSE(spill.empty()) << "no spill of 4 MiB appeared";
  EXPECT_EQ(held.size(), std::size_t{4} << 20);
  EXPECT_EQ(std::search(held.begin(), held.end(), kMarker.begin(), kMarker.end()), held.end())
      << "the spill holds plaintext";
  switch (ending) {
    case Ending::kSuccess:
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      EXPECT_EQ(scratch_.ReadFile("output"), plain);
      break;
    case Ending::kFailure:
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kReportExitStatus) << status;
      break;
    case Ending::kKilled:
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
      break;
  }
  EXPECT_EQ(DirectoryEntries(spill_directory_), "");
}

INSTANTIATE_TEST_SUITE_P(Endings, SpillContentTest,
                         ::testing::Values(Ending::kSuccess, Ending::kFailure, Ending::kKilled),
                         [](const auto& info) {
                           switch (info.param) {
                             case Ending::kSuccess:
                               return "success";
                             case Ending::kFailure:
                               return "failure";
                             case Ending::kKilled:
                               return "killed";
                           }
                           return "";
                         });

// A buffer that doubles past what the address space has left grows in smaller steps instead:
// an input that fits is held, from a pipe as from a file.
class GrowthTest : public SpillTest, public ::testing::WithParamInterface<PipelineProgram> {};

TEST_P(GrowthTest, FallsBackToSmallerSteps) {
  if (kBuiltWithSanitizer) GTEST_SKIP() << "the sanitizer runtime cannot start under RLIMIT_AS";
  constexpr std::uint64_t kInputBytes = 80 << 20;
  // Doubling from 64 MiB asks for 128 MiB, which the limit cannot give.
  ProcessSetup setup = Run(GetParam(), "1G");
  setup.input = StdinSetup::RepeatedByte(kInputBytes, 0);
  setup.address_space_limit = 128u << 20;
  std::uint64_t received = 0;
  setup.output.sink = [&](const std::uint8_t*, std::size_t size) { received += size; };
  const ProcessResult result = RunProcess(setup);
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exit_status, 0) << result.Describe();
  EXPECT_EQ(received, kInputBytes);
  EXPECT_EQ(DirectoryEntries(spill_directory_), "") << "held in memory, not spilled";
}

// Without BLOWPIPE_MEMORY the budget follows the address-space limit: an input that could never
// be held under it goes through, past a spill, rather than exhausting memory.
TEST_P(GrowthTest, MachineBudgetFollowsTheAddressSpaceLimit) {
  if (kBuiltWithSanitizer) GTEST_SKIP() << "the sanitizer runtime cannot start under RLIMIT_AS";
  constexpr std::uint64_t kInputBytes = 112 << 20;
  ProcessSetup setup = Run(GetParam(), "");
  UnsetVariable(setup.environment, "BLOWPIPE_MEMORY");
  setup.input = StdinSetup::RepeatedByte(kInputBytes, 0x5A);
  setup.address_space_limit = 96u << 20;
  std::uint64_t received = 0;
  setup.output.sink = [&](const std::uint8_t*, std::size_t size) { received += size; };
  const ProcessResult result = RunProcess(setup);
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exit_status, 0) << result.Describe();
  EXPECT_EQ(received, kInputBytes);
  EXPECT_EQ(DirectoryEntries(spill_directory_), "");
}

INSTANTIATE_TEST_SUITE_P(Programs, GrowthTest, ::testing::Values(kFilterProgram, kEncryptProgram),
                         [](const auto& info) { return info.param.name; });

// A run of more than a second shows its progress on a terminal, in place, and erases it before
// it ends; on standard error that is a file it shows nothing.
class ProgressTest : public SpillTest,
                     public ::testing::WithParamInterface<std::tuple<PipelineProgram, bool>> {};

TEST_P(ProgressTest, OnATerminalOnly) {
  const auto& [program, on_terminal] = GetParam();
  if (on_terminal && access("/dev/ptmx", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/ptmx";
  ProcessSetup setup = Run(program, "1G");
  int error_fd = -1;
  int master = -1;
  if (on_terminal) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    error_fd = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  } else {
    error_fd = open((scratch_.Path() + "/errors").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  }
  ASSERT_GE(error_fd, 0);

  int input = -1;
  const pid_t pid = StartFedThroughAPipe(setup, "/dev/null", error_fd, input);
  if (on_terminal) close(error_fd);
  ASSERT_GT(pid, 0) << std::strerror(errno);

  // 64 KiB pieces for 1.6 s: long enough for the line to appear and be redrawn.
  const Bytes piece = RandomBytes(64 << 10, 53);
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1600)) {
    ASSERT_EQ(write(input, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  close(input);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  std::string shown;
  const int fd = on_terminal ? master : error_fd;
  if (!on_terminal) lseek(fd, 0, SEEK_SET);
  char room[4096];
  for (ssize_t got; (got = read(fd, room, sizeof room)) > 0;) shown.append(room, got);
  close(fd);
  if (!on_terminal) {
    EXPECT_EQ(shown, "");
    return;
  }
  const std::string line_start =
      "\r" + std::string(program.encrypts ? "blowpipe-encrypt" : "blowpipe") + ": read ";
  EXPECT_NE(shown.find(line_start), std::string::npos) << shown;
  EXPECT_EQ(shown.find('\n'), std::string::npos) << "redrawn in place: " << shown;
  EXPECT_TRUE(shown.ends_with("\r\033[K")) << "erased at the end: " << shown;
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgressTest,
                         ::testing::Combine(::testing::Values(kFilterProgram, kEncryptProgram),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           return std::get<0>(info.param).name +
                                  (std::get<1>(info.param) ? "_terminal" : "_file");
                         });

// The recipe of doc/guide.md and the manual page for one byte range: start 8 bytes early (or at
// the start) and drop what comes before the range. Near the start, where fewer than 8 bytes come
// before, and inside the file; dd seeks, so no broken pipe ends the pipeline early.
TEST_F(SpillTest, ByteRangeRecipe) {
  if (FindProgram("dd").empty() || FindProgram("bash").empty()) GTEST_SKIP() << "no dd or bash";
  const Bytes plain = RandomBytes(200000, 59);
  const std::string cipher_path =
      scratch_.WriteFile("range.bin", AsText(EncryptForFilter(kKey, plain)));
  const std::string key_path = KeyFile(KeyText(kKey));
  const std::string recipe =
      "from=$(( start >= 8 ? start - 8 : 0 ))\n"
      "dd if=\"$1\" iflag=skip_bytes,count_bytes skip=$from count=$(( start - from + count )) "
      "status=none |\n"
      "  \"$2\" | tail -c +$(( start - from + 1 ))\n";
  for (const std::size_t start : {0, 3, 8, 9, 150001}) {
    constexpr std::size_t kCount = 4099;
    ProcessSetup setup;
    setup.argv = {FindProgram("bash"), "-euo",          "pipefail", "-c", recipe, "recipe",
                  cipher_path,         BLOWPIPE_PROGRAM};
    setup.environment = CurrentEnvironment();
    SetVariable(setup.environment, "BLOWPIPE_KEY_FILE", key_path);
    SetVariable(setup.environment, "start", std::to_string(start));
    SetVariable(setup.environment, "count", std::to_string(kCount));
    const ProcessResult result = RunProcess(setup);
    EXPECT_EQ(result.exit_status, 0) << start << ": " << result.Describe();
    EXPECT_EQ(result.output, Bytes(plain.begin() + start, plain.begin() + start + kCount))
        << "the range from " << start;
  }
}

}  // namespace
}  // namespace blowpipe::test
