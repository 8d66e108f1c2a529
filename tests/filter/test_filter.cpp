// The blowpipe filter as a process: its main paths, its key setting and the failures of a run.
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "spawn/process_runner.h"
#include "tests/support/filter_run.h"
#include "tests/support/text_patterns.h"
#include "tests/support/vectors.h"

namespace blowpipe::test {
namespace {

struct FilterCase {
  std::string name;
  Bytes input;
  std::string key_text;
  Bytes expected_output;
  int exit_status = 0;

  friend void PrintTo(const FilterCase& c, std::ostream* out) { *out << c.name; }
};

std::vector<FilterCase> MainPathCases() {
  std::vector<FilterCase> cases;
  for (const Vector& vector : LoadVectors("cfb8_filter.txt", "kind", "cfb8")) {
    const std::uint8_t key = vector.Hex("key").at(0);
    const Bytes plain = vector.Hex("plain");
    const Bytes cipher = vector.Hex("cipher");
    const std::string name = "key" + vector.Text("key") + "_";
    cases.push_back({name + std::to_string(plain.size()), cipher, KeyText(key), plain});
    // A stream's prefixes are vectors too: these lengths meet the 256-byte read and write blocks.
    for (std::size_t length : {255, 256, 257}) {
      if (plain.size() <= length) continue;
      cases.push_back({name + std::to_string(length) + "_of_" + std::to_string(plain.size()),
                       Bytes(cipher.begin(), cipher.begin() + length), KeyText(key),
                       Bytes(plain.begin(), plain.begin() + length)});
    }
  }

  // The longest vector under key 41.
  Bytes cipher;
  Bytes plain;
  for (const Vector& vector : LoadVectors("cfb8_filter.txt", "key", "41")) {
    if (vector.Has("plain") && vector.Hex("plain").size() > plain.size()) {
      plain = vector.Hex("plain");
      cipher = vector.Hex("cipher");
    }
  }
  const std::string key = "41";
  // Only the first key byte keys the cipher, and the key text may be dressed in either case
  // and in white space.
  cases.push_back({"key_bytes_2_to_8_zero", cipher, key + "00000000000000", plain});
  cases.push_back({"key_bytes_2_to_8_ff", cipher, key + "FFFFFFFFFFFFFF", plain});
  cases.push_back({"key_lower_case", cipher, key + "abcdefabcdefab", plain});
  cases.push_back({"key_in_white_space", cipher, " \t\n" + key + "0123456789ABCD\r\n\n", plain});
  // The longest key file taken: 4096 bytes.
  cases.push_back({"key_file_of_4096_bytes", cipher,
                   key + "0123456789ABCD" + std::string(4096 - 16, '\n'), plain});

  const Bytes controls = [] {
    Bytes bytes;
    for (int i = 0; i < 300; ++i) {
      for (std::uint8_t byte : {0x00, 0x1A, 0x0D, 0x0A}) bytes.push_back(byte);
    }
    return bytes;
  }();
  cases.push_back(
      {"control_bytes_as_plaintext", EncryptForFilter(0x1A, controls), KeyText(0x1A), controls});
  cases.push_back(
      {"control_bytes_as_ciphertext", controls, KeyText(0x0D), DecryptLikeFilter(0x0D, controls)});

  for (std::size_t size : {512, 1 << 20}) {
    const Bytes round_trip = RandomBytes(size, static_cast<std::uint32_t>(size));
    cases.push_back({"round_trip_" + std::to_string(size), EncryptForFilter(0xC3, round_trip),
                     KeyText(0xC3), round_trip});
  }
  return cases;
}

class FilterMainPathTest : public FilterProcessTest,
                           public ::testing::WithParamInterface<FilterCase> {};

TEST_P(FilterMainPathTest, WritesExactlyThePlaintext) {
  const FilterCase& c = GetParam();
  const ProcessResult result = RunProcess(FilterRun(c.key_text, c.input));
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exit_status, c.exit_status) << result.Describe();
  EXPECT_EQ(result.input_taken, c.input.size());
  EXPECT_EQ(ToHex(result.output), ToHex(c.expected_output));
}

INSTANTIATE_TEST_SUITE_P(Cases, FilterMainPathTest, ::testing::ValuesIn(MainPathCases()),
                         [](const auto& info) { return info.param.name; });

// Every first key byte, written in upper and lower case: a one-byte input c gives c xor the
// first key-stream byte.
TEST_F(FilterProcessTest, EveryFirstKeyByte) {
  const std::vector<Vector> vectors = LoadVectors("cfb8_filter.txt", "kind", "iv");
  ASSERT_EQ(vectors.size(), 256u);
  for (const Vector& vector : vectors) {
    const std::uint8_t key = vector.Hex("key").at(0);
    std::string key_text = KeyText(key);
    if (key % 2 == 1) std::transform(key_text.begin(), key_text.end(), key_text.begin(), ::tolower);
    const std::uint8_t input = 0x5A;
    const ProcessResult result = RunProcess(FilterRun(key_text, {input}));
    ASSERT_EQ(result.exit_status, 0) << vector.Where() << ": " << result.Describe();
    ASSERT_EQ(ToHex(result.output),
              ToHex(Bytes{static_cast<std::uint8_t>(input ^ vector.Hex("ks0").at(0))}))
        << vector.Where();
  }
}

// The key may come from a descriptor the caller passes in, here a pipe.
TEST_F(FilterProcessTest, KeyThroughInheritedDescriptor) {
  int key_pipe[2];
  ASSERT_EQ(pipe2(key_pipe, O_CLOEXEC), 0);
  const std::string key_text = KeyText(0x41) + "\n";
  ASSERT_EQ(write(key_pipe[1], key_text.data(), key_text.size()),
            static_cast<ssize_t>(key_text.size()));
  close(key_pipe[1]);

  const Bytes plain = RandomBytes(700, 7);
  ProcessSetup setup = FilterRunWithoutKey(EncryptForFilter(0x41, plain));
  SetVariable(setup.environment, "BLOWPIPE_KEY_FILE", "/dev/fd/3");
  setup.extra_descriptors = {{key_pipe[0], 3}};
  const ProcessResult result = RunProcess(setup);
  close(key_pipe[0]);
  EXPECT_EQ(result.exit_status, 0) << result.Describe();
  EXPECT_EQ(ToHex(result.output), ToHex(plain));
}

// The process is marked non-dumpable only once the key file is open: /dev/fd/N is reached
// through /proc/self/fd, which some kernels close to a non-dumpable process that is not root.
// Run as a user who is not root: uid and gid 65534 when the tests run as root, and then a key
// file that only root may read shows that the filter did run as that user.
TEST_F(FilterProcessTest, KeyThroughInheritedDescriptorForUserNotRoot) {
  const bool dropping = geteuid() == 0;
  const Bytes plain = RandomBytes(300, 8);
  std::string start_failure;
  auto run_with_key_mode = [&](mode_t mode) {
    const std::string key_path = KeyFile(KeyText(0x41) + "\n");
    EXPECT_EQ(chmod(key_path.c_str(), mode), 0);
    const int key_fd = open(key_path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(key_fd, 0);
    ProcessSetup setup = FilterRunWithoutKey(EncryptForFilter(0x41, plain));
    SetVariable(setup.environment, "BLOWPIPE_KEY_FILE", "/dev/fd/3");
    setup.extra_descriptors = {{key_fd, 3}};
    if (dropping) setup.user = std::make_pair(uid_t{65534}, gid_t{65534});
    std::optional<ProcessResult> result;
    try {
      result = RunProcess(setup);
    } catch (const std::runtime_error& error) {
      start_failure = error.what();  // the program or its directory is closed to that user
    }
    close(key_fd);
    return result;
  };

  const std::optional<ProcessResult> result = run_with_key_mode(0644);
  if (!result) GTEST_SKIP() << "the filter cannot be started as uid 65534: " << start_failure;
  EXPECT_EQ(result->exit_status, 0) << result->Describe();
  EXPECT_EQ(ToHex(result->output), ToHex(plain));
  if (dropping) {
    const std::optional<ProcessResult> refused = run_with_key_mode(0600);
    ASSERT_TRUE(refused) << start_failure;
    EXPECT_TRUE(IsTwoLineReport(refused->output,
                                "Exception : BLOWPIPE_KEY_FILE names a file that cannot be "
                                "opened: Permission denied"));
  }
}

// The key file is compared with standard input and output by what it is, not by its name: the
// key file's own path given as either stream is refused before anything is read.
TEST_F(FilterProcessTest, KeyFileThatIsAStandardStreamByItsPath) {
  const std::string own = "the key needs a file of its own";
  {
    const std::string key_path = KeyFile(KeyText(0x41));
    ProcessSetup setup = FilterRunWithoutKey();
    SetVariable(setup.environment, "BLOWPIPE_KEY_FILE", key_path);
    setup.input = StdinSetup::Path(key_path);
    const ProcessResult result = RunProcess(setup);
    EXPECT_EQ(result.exit_status, kReportExitStatus) << result.Describe();
    EXPECT_TRUE(IsTwoLineReport(result.output,
                                "Exception : BLOWPIPE_KEY_FILE names standard input: " + own));
  }
  {
    const std::string key_path = KeyFile(KeyText(0x41));
    ProcessSetup setup = FilterRunWithoutKey(RandomBytes(100, 9));
    SetVariable(setup.environment, "BLOWPIPE_KEY_FILE", key_path);
    setup.output = StdoutSetup::Path(key_path);
    const ProcessResult result = RunProcess(setup);
    EXPECT_EQ(result.exit_status, kReportExitStatus) << result.Describe();
    EXPECT_EQ(result.input_taken, 0u);
    std::ifstream written(key_path, std::ios::binary);
    const std::string report((std::istreambuf_iterator<char>(written)),
                             std::istreambuf_iterator<char>());
    EXPECT_TRUE(IsTwoLineReport(Bytes(report.begin(), report.end()),
                                "Exception : BLOWPIPE_KEY_FILE names standard output: " + own));
  }
}

// While either program waits for its input, its cipher is keyed: a core dump then would carry
// the key schedule to disk. SIGQUIT at that moment, with core dumps allowed and a working
// directory of their own, must dump nothing; a control process (cat) shows that it would have
// been seen.
class DumpTest : public FilterProcessTest, public ::testing::WithParamInterface<PipelineProgram> {};

TEST_P(DumpTest, DumpsNoCoreWhileKeyed) {
  rlimit core_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_CORE, &core_limit), 0);
  if (core_limit.rlim_max == 0) GTEST_SKIP() << "RLIMIT_CORE's hard limit is 0 here";
  const std::string cat = FindProgram("cat");
  if (cat.empty()) GTEST_SKIP() << "no cat to serve as the control process";

  struct Outcome {
    ProcessResult result;
    bool core_file = false;
  };
  auto quit_while_waiting = [&](ProcessSetup setup, const std::string& directory) {
    const std::string path = scratch_.Path() + "/" + directory;
    EXPECT_EQ(mkdir(path.c_str(), 0700), 0);
    setup.input.signal_once_taken = SIGQUIT;
    setup.core_size_limit = RLIM_INFINITY;
    setup.working_directory = path;
    setup.timeout = std::chrono::seconds(60);
    Outcome outcome{RunProcess(setup)};
    outcome.core_file = !std::filesystem::is_empty(path);
    return outcome;
  };

  ProcessSetup control = FilterRun(KeyText(0x41), RandomBytes(100, 10));
  control.argv = {cat};
  const Outcome control_outcome = quit_while_waiting(control, "control");
  ASSERT_EQ(control_outcome.result.signal, SIGQUIT) << control_outcome.result.Describe();
  if (!control_outcome.result.core_dumped && !control_outcome.core_file) {
    std::ifstream pattern("/proc/sys/kernel/core_pattern");
    std::string core_pattern;
    std::getline(pattern, core_pattern);
    GTEST_SKIP() << "the control process dumps no core here either (core_pattern \"" << core_pattern
                 << "\")";
  }

  ProcessSetup filter = ProgramRun(GetParam(), KeyText(0x41), RandomBytes(100, 10));
  if (kBuiltWithSanitizer) {
    // The sanitizer runtime turns core dumps off by itself, which would hide a fault here.
    const char* options = std::getenv("ASAN_OPTIONS");
    SetVariable(filter.environment, "ASAN_OPTIONS",
                std::string(options != nullptr ? options : "") + ":disable_coredump=0");
  }
  const Outcome filter_outcome = quit_while_waiting(filter, "filter");
  EXPECT_EQ(filter_outcome.result.signal, SIGQUIT) << filter_outcome.result.Describe();
  EXPECT_EQ(filter_outcome.result.input_taken, 100u);
  EXPECT_FALSE(filter_outcome.result.core_dumped);
  EXPECT_FALSE(filter_outcome.core_file) << "the program left a core file";
}

INSTANTIATE_TEST_SUITE_P(Programs, DumpTest, ::testing::Values(kFilterProgram, kEncryptProgram),
                         [](const auto& info) { return info.param.name; });

// Key-setting errors: the report names the setting and says what is wrong, never shows the
// file's content, and standard input is not read, even when it carries a key of its own.
struct KeySettingCase {
  std::string name;
  enum class Setting { kUnset, kEmptyValue, kMissingFile, kDirectory, kFile, kPath } setting;
  std::string file_content;  // kFile: the key file's text; kPath: the setting's value
  std::string message;       // line 2 after "Exception : "

  friend void PrintTo(const KeySettingCase& c, std::ostream* out) { *out << c.name; }
};

class KeySettingErrorTest : public FilterProcessTest,
                            public ::testing::WithParamInterface<KeySettingCase> {};

TEST_P(KeySettingErrorTest, ReportsTheSettingWithoutReadingInput) {
  using Setting = KeySettingCase::Setting;
  const KeySettingCase& c = GetParam();
  const std::string input_text = KeyText(0x41) + "\n" + AsText(RandomBytes(1000, 3));
  ProcessSetup setup = FilterRunWithoutKey(Bytes(input_text.begin(), input_text.end()));
  // A filter that waited for its own output would wait for ever.
  setup.timeout = std::chrono::seconds(60);
  std::string key_path;  // the file named, which standard error names too
  switch (c.setting) {
    case Setting::kUnset:
      break;
    case Setting::kEmptyValue:
      SetVariable(setup.environment, "BLOWPIPE_KEY_FILE", "");
      break;
    case Setting::kMissingFile:
      key_path = scratch_.Path() + "/no-such-key";
      break;
    case Setting::kDirectory:
      key_path = scratch_.Path();
      break;
    case Setting::kFile:
      key_path = KeyFile(c.file_content);
      break;
    case Setting::kPath:
      key_path = c.file_content;
      break;
  }
  if (!key_path.empty()) SetVariable(setup.environment, "BLOWPIPE_KEY_FILE", key_path);
  setup.capture_error_output = true;
  const ProcessResult result = RunProcess(setup);
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exit_status, kReportExitStatus);
  EXPECT_EQ(result.input_taken, 0u);
  EXPECT_TRUE(IsTwoLineReport(result.output, "Exception : " + c.message));
  // Standard output may lead into the next program of a pipeline: the failure is also told
  // where the user sees it, with the key file's path, which is no secret.
  EXPECT_EQ(result.error_output, "blowpipe: Exception : " + c.message +
                                     (key_path.empty() ? "" : " (" + key_path + ")") + "\n");

  // The key-like part of the content (a run of 8 characters or more) never shows.
  const std::string text = AsText(result.output) + result.error_output;
  for (std::size_t at = 0; c.setting == Setting::kFile && at + 8 <= c.file_content.size(); ++at) {
    const std::string piece = c.file_content.substr(at, 8);
    if (piece.find_first_of(" \t\n") != std::string::npos) continue;
    EXPECT_EQ(text.find(piece), std::string::npos) << "report shows \"" << piece << "\"";
  }
}

using Setting = KeySettingCase::Setting;
constexpr char kNotSixteenDigits[] =
    "BLOWPIPE_KEY_FILE does not hold exactly 16 hexadecimal digits";
INSTANTIATE_TEST_SUITE_P(
    Cases, KeySettingErrorTest,
    ::testing::Values(
        KeySettingCase{"unset", Setting::kUnset, "", "BLOWPIPE_KEY_FILE is not set"},
        KeySettingCase{"empty_value", Setting::kEmptyValue, "", "BLOWPIPE_KEY_FILE is empty"},
        KeySettingCase{"missing_file", Setting::kMissingFile, "",
                       "BLOWPIPE_KEY_FILE names a file that cannot be opened: "
                       "No such file or directory"},
        KeySettingCase{"directory", Setting::kDirectory, "",
                       "BLOWPIPE_KEY_FILE names a file that cannot be read: Is a directory"},
        KeySettingCase{"empty_file", Setting::kFile, "", kNotSixteenDigits},
        KeySettingCase{"white_space_only", Setting::kFile, " \n\t\n", kNotSixteenDigits},
        KeySettingCase{"15_digits", Setting::kFile, "0123456789ABCDE\n", kNotSixteenDigits},
        KeySettingCase{"17_digits", Setting::kFile, "0123456789ABCDEF0\n", kNotSixteenDigits},
        KeySettingCase{"not_hex", Setting::kFile, "0123456789ABCDEG", kNotSixteenDigits},
        KeySettingCase{"inner_space", Setting::kFile, "01234567 89ABCDEF", kNotSixteenDigits},
        KeySettingCase{"two_keys", Setting::kFile, "0123456789ABCDEF\nFEDCBA9876543210\n",
                       kNotSixteenDigits},
        // The message names the bound.
        KeySettingCase{"too_long", Setting::kFile, std::string(5000, 'A'),
                       "BLOWPIPE_KEY_FILE names a file of more than 4096 bytes"},
        // The filter's own streams: standard input would give its first bytes to the key, and
        // standard output would be waited on for ever.
        KeySettingCase{"dev_stdin", Setting::kPath, "/dev/stdin",
                       "BLOWPIPE_KEY_FILE names standard input: the key needs a file of its own"},
        KeySettingCase{"dev_fd_0", Setting::kPath, "/dev/fd/0",
                       "BLOWPIPE_KEY_FILE names standard input: the key needs a file of its own"},
        KeySettingCase{"dev_stdout", Setting::kPath, "/dev/stdout",
                       "BLOWPIPE_KEY_FILE names standard output: the key needs a file of its "
                       "own"}),
    [](const auto& info) { return info.param.name; });

// Read failures: the report alone, no plaintext, whatever the input so far.
TEST_F(FilterProcessTest, StandardInputIsADirectory) {
  ProcessSetup setup = FilterRun(KeyText(0x41));
  setup.input = StdinSetup::Path(scratch_.Path());
  const ProcessResult result = RunProcess(setup);
  EXPECT_EQ(result.exit_status, kReportExitStatus) << result.Describe();
  EXPECT_TRUE(IsTwoLineReport(result.output, "EInOutError : Access denied"));
}

// The key file is opened while descriptor 0 is free: it must not become standard input.
TEST_F(FilterProcessTest, StandardInputClosed) {
  ProcessSetup setup = FilterRun(KeyText(0x41));
  setup.input = StdinSetup::Closed();
  const ProcessResult result = RunProcess(setup);
  EXPECT_EQ(result.exit_status, kReportExitStatus) << result.Describe();
  EXPECT_TRUE(IsTwoLineReport(result.output, "EInOutError : Invalid file handle"));
}

// Write failures. The report cannot go to the failed output: it goes to standard error, whole
// and alone, and the status stays the failure status.
struct WriteFailureCase {
  std::string name;
  StdoutSetup output;
  bool ignore_sigpipe = false;
  int signal = 0;

  friend void PrintTo(const WriteFailureCase& c, std::ostream* out) { *out << c.name; }
};

class WriteFailureTest : public FilterProcessTest,
                         public ::testing::WithParamInterface<WriteFailureCase> {};

TEST_P(WriteFailureTest, ReportsOnStandardError) {
  const WriteFailureCase& c = GetParam();
  ProcessSetup setup = FilterRun(KeyText(0x41), RandomBytes(1000, 5));
  setup.output = c.output;
  setup.ignore_sigpipe = c.ignore_sigpipe;
  setup.capture_error_output = true;
  const ProcessResult result = RunProcess(setup);
  EXPECT_EQ(result.input_taken, 1000u);
  if (c.signal != 0) {
    EXPECT_FALSE(result.exited) << result.Describe();
    EXPECT_EQ(result.signal, c.signal) << result.Describe();
    EXPECT_EQ(result.error_output, "");
  } else {
    EXPECT_TRUE(result.exited) << result.Describe();
    EXPECT_EQ(result.exit_status, kReportExitStatus) << result.Describe();
    const std::string& error = result.error_output;
    EXPECT_TRUE(IsTwoLineReport(Bytes(error.begin(), error.end()), "EInOutError : Disk Full"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteFailureTest,
    ::testing::Values(WriteFailureCase{"stdout_closed", StdoutSetup::Closed()},
                      WriteFailureCase{"dev_full", StdoutSetup::Path("/dev/full")},
                      // The broken pipe keeps the signal's default action: no report, no status.
                      WriteFailureCase{"broken_pipe", StdoutSetup::BrokenPipe(), false, SIGPIPE},
                      WriteFailureCase{"broken_pipe_sigpipe_ignored", StdoutSetup::BrokenPipe(),
                                       true}),
    [](const auto& info) { return info.param.name; });

// With standard error on the same file as standard output (2>&1), the report there is already
// in view: nothing is added to it.
TEST_F(FilterProcessTest, StandardErrorOnStandardOutputGetsTheReportOnce) {
  const std::string shell = FindProgram("sh");
  if (shell.empty()) GTEST_SKIP() << "no sh to join standard error to standard output";
  ProcessSetup setup = FilterRunWithoutKey();
  setup.wrapper = {shell, "-c", "exec \"$@\" 2>&1", "sh"};
  const ProcessResult result = RunProcess(setup);
  EXPECT_EQ(result.exit_status, kReportExitStatus) << result.Describe();
  EXPECT_TRUE(IsTwoLineReport(result.output, "Exception : BLOWPIPE_KEY_FILE is not set"));
}

// --help and --version, each as the only argument, answer as the project's tools do, without
// the key setting. Every other command line is ignored: the filter runs as without one.
struct ArgumentCase {
  std::string name;
  std::vector<std::string> arguments;
  std::string output_start;  // "": the filter ran

  friend void PrintTo(const ArgumentCase& c, std::ostream* out) { *out << c.name; }
};

class ArgumentTest : public FilterProcessTest,
                     public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(ArgumentTest, OnlyHelpOrVersionAloneIsAnswered) {
  const ArgumentCase& c = GetParam();
  const Bytes plain = RandomBytes(300, 9);
  ProcessSetup setup = FilterRun(KeyText(0x41), EncryptForFilter(0x41, plain));
  setup.argv.insert(setup.argv.end(), c.arguments.begin(), c.arguments.end());
  setup.capture_error_output = true;
  const ProcessResult result = RunProcess(setup);
  EXPECT_EQ(result.exit_status, 0) << result.Describe() << result.error_output;
  // Arguments that are ignored are said to be, on standard error alone.
  EXPECT_EQ(result.error_output, c.output_start.empty()
                                     ? "blowpipe: arguments are ignored: the ciphertext is read "
                                       "from standard input (blowpipe < FILE)\n"
                                     : "");
  if (c.output_start.empty()) {
    EXPECT_TRUE(result.output == plain) << result.Describe();
  } else {
    EXPECT_EQ(result.input_taken, 0u);
    const std::string text = AsText(result.output);
    EXPECT_TRUE(text.starts_with(c.output_start) && text.ends_with("\n")) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentTest,
    ::testing::Values(ArgumentCase{"help", {"--help"}, "Usage: "},
                      ArgumentCase{"version", {"--version"}, "blowpipe (blowpipe) "},
                      ArgumentCase{"help_and_more", {"--help", "x"}, ""},
                      ArgumentCase{"version_twice", {"--version", "--version"}, ""},
                      ArgumentCase{"short_help", {"-h"}, ""},
                      ArgumentCase{"unknown_option", {"--verbose"}, ""},
                      ArgumentCase{"operand", {"note.bin"}, ""}),
    [](const auto& info) { return info.param.name; });

// Memory exhaustion while the input grows: the report with its call chain, no plaintext.
TEST_F(FilterProcessTest, MemoryExhaustion) {
  if (kBuiltWithSanitizer) GTEST_SKIP() << "the sanitizer runtime cannot start under RLIMIT_AS";
  constexpr std::uint64_t kInputBytes = std::uint64_t{1} << 30;
  ProcessSetup setup = FilterRun(KeyText(0x41));
  setup.input = StdinSetup::RepeatedByte(kInputBytes, 0x5A);
  setup.address_space_limit = 128u << 20;
  // A budget the address space cannot hold: memory runs out before any spill would begin.
  SetVariable(setup.environment, "BLOWPIPE_MEMORY", "1G");
  const ProcessResult result = RunProcess(setup);
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exit_status, kReportExitStatus);
  EXPECT_LT(result.input_taken, kInputBytes);

  std::vector<std::string> lines;
  ASSERT_TRUE(SplitReport(result.output, lines));
  ASSERT_GE(lines.size(), 3u) << result.Describe();
  ASSERT_LE(lines.size(), 2u + 17u) << result.Describe();
  EXPECT_TRUE(IsReportFirstLine(lines[0])) << lines[0];
  EXPECT_EQ(lines[1], "EOutOfMemory : Out of memory");
  for (std::size_t i = 2; i < lines.size(); ++i) {
    EXPECT_TRUE(IsCallChainLine(lines[i])) << lines[i];
  }
  // The chain starts at the raising location that the first line names.
  EXPECT_EQ(lines[2].substr(3), lines[0].substr(lines[0].find('$') + 1, 8));
}

// The report's locations are addresses in the program file: the same failure gives the same
// report in every run, whatever the address-space layout, and addr2line names the function
// that raised it.
struct LocationCase {
  std::string name;
  bool key_unset = false;  // otherwise standard input is a directory
  std::string raised_in;

  friend void PrintTo(const LocationCase& c, std::ostream* out) { *out << c.name; }
};

class FailureLocationTest : public FilterProcessTest,
                            public ::testing::WithParamInterface<LocationCase> {};

TEST_P(FailureLocationTest, SameInEveryRunAndResolvable) {
  const LocationCase& c = GetParam();
  const std::string addr2line = FindProgram("addr2line");
  ProcessSetup setup = c.key_unset ? FilterRunWithoutKey() : FilterRun(KeyText(0x41));
  if (!c.key_unset) setup.input = StdinSetup::Path(scratch_.Path());
  const ProcessResult first = RunProcess(setup);
  const ProcessResult second = RunProcess(setup);
  EXPECT_EQ(first.exit_status, kReportExitStatus) << first.Describe();
  EXPECT_EQ(AsText(first.output), AsText(second.output));

  std::vector<std::string> lines;
  ASSERT_TRUE(SplitReport(first.output, lines));
  ASSERT_TRUE(!lines.empty() && IsReportFirstLine(lines[0])) << first.Describe();
  if (addr2line.empty()) GTEST_SKIP() << "addr2line (binutils) is not installed";
  const std::string offset = "0x" + lines[0].substr(lines[0].find('$') + 1, 8);
  ProcessSetup lookup;
  lookup.argv = {addr2line, "-f", "-C", "-e", BLOWPIPE_PROGRAM, offset};
  lookup.environment = CurrentEnvironment();
  const ProcessResult resolved = RunProcess(lookup);
  ASSERT_EQ(resolved.exit_status, 0) << resolved.Describe();
  const std::string function = AsText(resolved.output);
  EXPECT_TRUE(function.starts_with(c.raised_in + "(")) << offset << " is in " << function;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailureLocationTest,
    ::testing::Values(LocationCase{"read_failure", false, "blowpipe::RunFilter"},
                      LocationCase{"key_setting", true, "blowpipe::ReadFilterKey"}),
    [](const auto& info) { return info.param.name; });

// Where a program carries the C library, the kernel maps it alone, with no program interpreter,
// and it stays position-independent, so that its address space is still randomised. The build
// says which programs do.
TEST(ProgramFileTest, SelfContainedAndPositionIndependentWhereBuiltSo) {
  struct Program {
    const char* path;
    bool self_contained;
  };
  for (const Program program :
       {Program{BLOWPIPE_PROGRAM, BLOWPIPE_SELF_CONTAINED_PROGRAMS},
        Program{BLOWPIPE_ENCRYPT_PROGRAM, BLOWPIPE_SELF_CONTAINED_PROGRAMS},
        Program{BLOWPIPE_FINDKEY_PROGRAM, BLOWPIPE_SELF_CONTAINED_FINDKEY}}) {
    SCOPED_TRACE(program.path);
    std::ifstream file(program.path, std::ios::binary);
    Elf64_Ehdr header{};
    ASSERT_TRUE(file.read(reinterpret_cast<char*>(&header), sizeof header));
    bool interpreted = false;
    for (int i = 0; i < header.e_phnum; ++i) {
      Elf64_Phdr segment{};
      file.seekg(static_cast<std::streamoff>(header.e_phoff + i * header.e_phentsize));
      ASSERT_TRUE(file.read(reinterpret_cast<char*>(&segment), sizeof segment));
      interpreted = interpreted || segment.p_type == PT_INTERP;
    }
    EXPECT_EQ(interpreted, !program.self_contained);
    if (program.self_contained) {
      EXPECT_EQ(header.e_type, ET_DYN) << "not position-independent";
    }
  }
}

}  // namespace
}  // namespace blowpipe::test
