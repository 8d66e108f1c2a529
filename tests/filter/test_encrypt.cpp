// blowpipe-encrypt as a process: the round trip through blowpipe, its options and usage errors,
// and its failures, each told on standard error with nothing on standard output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <blowpipe/version.h>

#include "spawn/process_runner.h"
#include "tests/support/filter_run.h"
#include "tests/support/vectors.h"

namespace blowpipe::test {
namespace {

constexpr std::uint8_t kKey = 0x5E;
constexpr char kTryHelp[] = "Try 'blowpipe-encrypt --help' for more information.\n";

class EncryptTest : public FilterProcessTest {
 protected:
  ProcessSetup EncryptRun(Bytes input = {}) {
    ProcessSetup setup = ProgramRun(kEncryptProgram, KeyText(kKey), std::move(input));
    setup.capture_error_output = true;
    return setup;
  }
};

// What blowpipe-encrypt writes is what the library's EncryptCFB8 makes under the filter's
// keying, and blowpipe gives the input back from it.
class EncryptRoundTripTest : public EncryptTest,
                             public ::testing::WithParamInterface<std::size_t> {};

TEST_P(EncryptRoundTripTest, BlowpipeGivesTheInputBack) {
  const Bytes plain = RandomBytes(GetParam(), static_cast<std::uint32_t>(GetParam()));
  const ProcessResult encrypted = RunProcess(EncryptRun(plain));
  ASSERT_EQ(encrypted.exit_status, 0) << encrypted.Describe() << encrypted.error_output;
  EXPECT_EQ(encrypted.error_output, "");
  EXPECT_EQ(encrypted.input_taken, plain.size());
  ASSERT_TRUE(encrypted.output == EncryptForFilter(kKey, plain)) << encrypted.Describe();

  const ProcessResult decrypted = RunProcess(FilterRun(KeyText(kKey), encrypted.output));
  EXPECT_EQ(decrypted.exit_status, 0) << decrypted.Describe();
  EXPECT_TRUE(decrypted.output == plain) << decrypted.Describe();
}

INSTANTIATE_TEST_SUITE_P(Sizes, EncryptRoundTripTest,
                         ::testing::Values(0, 1, 255, 256, 257, 65537, (1 << 20) + 3),
                         [](const auto& info) { return std::to_string(info.param); });

// It made the shipped sample.
TEST_F(EncryptTest, MakesTheShippedSample) {
  const std::string examples = std::string(BLOWPIPE_SOURCE_DIR) + "/examples/";
  ProcessSetup setup = EncryptRun();
  SetVariable(setup.environment, "BLOWPIPE_KEY_FILE", examples + "sample.key");
  setup.input = StdinSetup::Path(examples + "sample.txt");
  const ProcessResult result = RunProcess(setup);
  EXPECT_EQ(result.exit_status, 0) << result.Describe() << result.error_output;
  std::ifstream sample(examples + "sample.bin", std::ios::binary);
  const Bytes expected{std::istreambuf_iterator<char>(sample), std::istreambuf_iterator<char>()};
  ASSERT_FALSE(expected.empty());
  EXPECT_TRUE(result.output == expected) << result.Describe();
}

// The command line. None of these reads the key setting or the input.
struct OptionCase {
  std::string name;
  std::vector<std::string> arguments;
  std::string output_start;  // standard output starts with this...
  bool output_whole = true;  // ...and is nothing more
  std::string error_output;
  int exit_status = 0;

  friend void PrintTo(const OptionCase& c, std::ostream* out) { *out << c.name; }
};

class EncryptOptionTest : public EncryptTest, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(EncryptOptionTest, AnswersWithoutReadingInput) {
  const OptionCase& c = GetParam();
  ProcessSetup setup = EncryptRun(RandomBytes(100, 1));
  UnsetVariable(setup.environment, "BLOWPIPE_KEY_FILE");
  setup.argv.insert(setup.argv.end(), c.arguments.begin(), c.arguments.end());
  const ProcessResult result = RunProcess(setup);
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exit_status, c.exit_status) << result.error_output;
  EXPECT_EQ(result.error_output, c.error_output);
  EXPECT_EQ(result.input_taken, 0u);
  const std::string output = AsText(result.output);
  if (c.output_whole) {
    EXPECT_EQ(output, c.output_start);
  } else {
    EXPECT_TRUE(output.starts_with(c.output_start)) << output;
    EXPECT_TRUE(output.ends_with("\n")) << output;
  }
}

OptionCase Help(std::string name, std::vector<std::string> arguments) {
  return {
      std::move(name), std::move(arguments), "Usage: blowpipe-encrypt [OPTION]\n", false, "", 0};
}

OptionCase UsageError(std::string name, std::vector<std::string> arguments,
                      const std::string& message) {
  return {std::move(name),
          std::move(arguments),
          "",
          true,
          "blowpipe-encrypt: " + message + "\n" + kTryHelp,
          2};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EncryptOptionTest,
    ::testing::Values(
        Help("help", {"--help"}), Help("help_after_an_operand", {"x", "--help"}),
        Help("help_before_a_bad_option", {"--help", "--x"}),
        OptionCase{"version",
                   {"--version"},
                   std::string("blowpipe-encrypt (blowpipe) ") + Version() + "\n",
                   false,
                   "",
                   0},
        UsageError("unknown_long_option", {"--x"}, "unrecognized option '--x'"),
        OptionCase{"abbreviated_option",
                   {"--vers"},
                   std::string("blowpipe-encrypt (blowpipe) ") + Version() + "\n",
                   false,
                   "",
                   0},
        UsageError("unknown_short_option", {"-x"}, "invalid option -- 'x'"),
        UsageError("help_with_an_argument", {"--help=yes"},
                   "option '--help' doesn't allow an argument"),
        UsageError("bad_option_before_help", {"--x", "--help"}, "unrecognized option '--x'"),
        UsageError("operand", {"x"}, "extra operand 'x'"),
        UsageError("two_operands", {"a", "b"}, "extra operand 'a'"),
        UsageError("dash", {"-"}, "extra operand '-'"),
        UsageError("help_after_double_dash", {"--", "--help"}, "extra operand '--help'")),
    [](const auto& info) { return info.param.name; });

// A diagnostic too long for its line is cut, but the line still ends, and the hint follows.
TEST_F(EncryptTest, LongOperandIsCutInItsLine) {
  ProcessSetup setup = EncryptRun();
  setup.argv.push_back(std::string(10000, 'a'));
  const ProcessResult result = RunProcess(setup);
  EXPECT_EQ(result.exit_status, 2) << result.Describe();
  const std::size_t line_end = result.error_output.find('\n');
  ASSERT_NE(line_end, std::string::npos) << result.error_output;
  EXPECT_TRUE(result.error_output.starts_with("blowpipe-encrypt: extra operand 'aaaa"));
  EXPECT_EQ(line_end + 1, 4096u) << "the line, its line feed included, is not 4096 bytes";
  EXPECT_EQ(result.error_output.substr(line_end + 1), kTryHelp);
}

// The help and version texts are output like any other: a failed write is a failure.
TEST_F(EncryptTest, HelpAndVersionThatCannotBeWritten) {
  for (const char* option : {"--help", "--version"}) {
    ProcessSetup setup = EncryptRun();
    setup.argv.push_back(option);
    setup.output = StdoutSetup::Path("/dev/full");
    const ProcessResult result = RunProcess(setup);
    EXPECT_EQ(result.exit_status, 1) << option << ": " << result.Describe();
    EXPECT_EQ(result.error_output, "blowpipe-encrypt: standard output: No space left on device\n")
        << option;
  }
}

// Failures: one diagnostic line on standard error, status 1, and nothing on standard output.
struct FailureCase {
  std::string name;
  std::function<void(ProcessSetup&, const ScratchDirectory& scratch)> arrange;
  std::string diagnostic;  // after "blowpipe-encrypt: "; "{dir}" stands for the scratch folder
  bool input_read = true;  // false: the key setting fails before any input is read

  friend void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }
};

class EncryptFailureTest : public EncryptTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(EncryptFailureTest, TellsOnStandardError) {
  const FailureCase& c = GetParam();
  ProcessSetup setup = EncryptRun(RandomBytes(1000, 2));
  c.arrange(setup, scratch_);
  const ProcessResult result = RunProcess(setup);
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exit_status, 1);
  std::string diagnostic = c.diagnostic;
  if (const std::size_t at = diagnostic.find("{dir}"); at != std::string::npos) {
    diagnostic.replace(at, 5, scratch_.Path());
  }
  EXPECT_EQ(result.error_output, "blowpipe-encrypt: " + diagnostic + "\n");
  EXPECT_TRUE(result.output.empty()) << result.Describe();
  if (setup.input.kind == StdinSetup::Kind::kPipe) {
    EXPECT_EQ(result.input_taken, c.input_read ? 1000u : 0u);
  }
}

void KeySetting(ProcessSetup& setup, const std::string& value) {
  SetVariable(setup.environment, "BLOWPIPE_KEY_FILE", value);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EncryptFailureTest,
    ::testing::Values(
        FailureCase{"key_unset",
                    [](ProcessSetup& setup, const ScratchDirectory&) {
                      UnsetVariable(setup.environment, "BLOWPIPE_KEY_FILE");
                    },
                    "BLOWPIPE_KEY_FILE is not set", false},
        // The key file's path is named; its content never is, only what was found.
        FailureCase{"key_missing",
                    [](ProcessSetup& setup, const ScratchDirectory& scratch) {
                      KeySetting(setup, scratch.Path() + "/no-such-key");
                    },
                    "{dir}/no-such-key (BLOWPIPE_KEY_FILE): No such file or directory", false},
        FailureCase{"key_not_hex",
                    [](ProcessSetup& setup, const ScratchDirectory& scratch) {
                      KeySetting(setup, scratch.WriteFile("bad-key", "0123456789ABCDEG\n"));
                    },
                    "{dir}/bad-key (BLOWPIPE_KEY_FILE): holds 15 hexadecimal digits, then at "
                    "byte 16 a character that is not one; a key is exactly 16 digits",
                    false},
        FailureCase{"key_split_after_white_space",
                    [](ProcessSetup& setup, const ScratchDirectory& scratch) {
                      KeySetting(setup, scratch.WriteFile("bad-key", " \t01234567 89ABCDEF\n"));
                    },
                    "{dir}/bad-key (BLOWPIPE_KEY_FILE): holds 8 hexadecimal digits, then at "
                    "byte 11 a character that is not one; a key is exactly 16 digits",
                    false},
        FailureCase{"key_too_short",
                    [](ProcessSetup& setup, const ScratchDirectory& scratch) {
                      KeySetting(setup, scratch.WriteFile("short-key", "0123456789ABC\n"));
                    },
                    "{dir}/short-key (BLOWPIPE_KEY_FILE): holds 13 hexadecimal digits; a key is "
                    "exactly 16",
                    false},
        FailureCase{"key_empty_file",
                    [](ProcessSetup& setup, const ScratchDirectory& scratch) {
                      KeySetting(setup, scratch.WriteFile("empty-key", ""));
                    },
                    "{dir}/empty-key (BLOWPIPE_KEY_FILE): holds 0 hexadecimal digits; a key is "
                    "exactly 16",
                    false},
        FailureCase{"key_path_with_control_character",
                    [](ProcessSetup& setup, const ScratchDirectory& scratch) {
                      KeySetting(setup, scratch.Path() + "/no\nkey");
                    },
                    "{dir}/no?key (BLOWPIPE_KEY_FILE): No such file or directory", false},
        FailureCase{"key_directory",
                    [](ProcessSetup& setup, const ScratchDirectory& scratch) {
                      KeySetting(setup, scratch.Path());
                    },
                    "{dir} (BLOWPIPE_KEY_FILE): Is a directory", false},
        FailureCase{
            "key_is_standard_input",
            [](ProcessSetup& setup, const ScratchDirectory&) { KeySetting(setup, "/dev/stdin"); },
            "/dev/stdin (BLOWPIPE_KEY_FILE): is standard input: the key needs a file of its own",
            false},
        FailureCase{"input_directory",
                    [](ProcessSetup& setup, const ScratchDirectory& scratch) {
                      setup.input = StdinSetup::Path(scratch.Path());
                    },
                    "standard input: Is a directory"},
        FailureCase{"input_closed",
                    [](ProcessSetup& setup, const ScratchDirectory&) {
                      setup.input = StdinSetup::Closed();
                    },
                    "standard input: Bad file descriptor"},
        FailureCase{"output_dev_full",
                    [](ProcessSetup& setup, const ScratchDirectory&) {
                      setup.output = StdoutSetup::Path("/dev/full");
                    },
                    "standard output: No space left on device"},
        FailureCase{"output_closed",
                    [](ProcessSetup& setup, const ScratchDirectory&) {
                      setup.output = StdoutSetup::Closed();
                    },
                    "standard output: Bad file descriptor"},
        FailureCase{"broken_pipe_sigpipe_ignored",
                    [](ProcessSetup& setup, const ScratchDirectory&) {
                      setup.output = StdoutSetup::BrokenPipe();
                      setup.ignore_sigpipe = true;
                    },
                    "standard output: Broken pipe"}),
    [](const auto& info) { return info.param.name; });

// A program that waits on a terminal says so, once, and how to give it a file instead; the
// filter's output and status stay what its contract makes them (the read of the hung-up
// terminal fails).
struct TerminalInputCase {
  PipelineProgram program;
  std::string notice;

  friend void PrintTo(const TerminalInputCase& c, std::ostream* out) { *out << c.program.name; }
};

class TerminalInputTest : public EncryptTest,
                          public ::testing::WithParamInterface<TerminalInputCase> {};

TEST_P(TerminalInputTest, SaysThatItReadsTheTerminal) {
  const TerminalInputCase& c = GetParam();
  if (!CanWatchChildren()) GTEST_SKIP() << "cannot watch the child wait in read()";
  if (access("/dev/ptmx", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/ptmx to make a pty";
  ProcessSetup setup = ProgramRun(c.program, KeyText(kKey));
  setup.input = StdinSetup::PtyHangUp(Bytes{});
  setup.capture_error_output = true;
  const ProcessResult result = RunProcess(setup);
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_TRUE(result.error_output.starts_with(c.notice + "\n")) << result.error_output;
  EXPECT_EQ(result.error_output.find(c.notice, 1), std::string::npos) << result.error_output;
}

INSTANTIATE_TEST_SUITE_P(
    Programs, TerminalInputTest,
    ::testing::Values(TerminalInputCase{kFilterProgram,
                                        "blowpipe: reading standard input, a terminal (end it "
                                        "with Ctrl-D); to decrypt a file: blowpipe < FILE"},
                      TerminalInputCase{kEncryptProgram,
                                        "blowpipe-encrypt: reading standard input, a terminal "
                                        "(end it with Ctrl-D); to encrypt a file: "
                                        "blowpipe-encrypt < FILE"}),
    [](const auto& info) { return info.param.program.name; });

// Ciphertext is never written to a terminal: refused before the key or the input is read.
TEST_F(EncryptTest, RefusesATerminalForItsOutput) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) GTEST_SKIP() << "no pty: " << std::strerror(errno);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string terminal = ptsname(master);
  ProcessSetup setup = EncryptRun(RandomBytes(100, 3));
  setup.output = StdoutSetup::Path(terminal);
  const ProcessResult result = RunProcess(setup);
  close(master);
  EXPECT_EQ(result.exit_status, 1) << result.Describe();
  EXPECT_EQ(result.error_output,
            "blowpipe-encrypt: standard output is a terminal: ciphertext is not written to one; "
            "redirect it (blowpipe-encrypt < FILE > FILE.bin)\n");
  EXPECT_EQ(result.input_taken, 0u);
}

// A key file that others can read or write is warned of, and the run goes on; only the read
// and write bits of group and others count, and only for a regular file: a key handed over on
// a pipe is the caller's own. The filter keeps its contract and never warns.
struct KeyFileModeCase {
  std::string name;
  PipelineProgram program;
  mode_t mode = 0600;  // 0: the key comes through a pipe on descriptor 3
  bool warns = false;

  friend void PrintTo(const KeyFileModeCase& c, std::ostream* out) { *out << c.name; }
};

class KeyFileModeTest : public EncryptTest,
                        public ::testing::WithParamInterface<KeyFileModeCase> {};

TEST_P(KeyFileModeTest, WarnsWhenOthersMayReachTheKey) {
  const KeyFileModeCase& c = GetParam();
  const Bytes input = RandomBytes(500, 6);
  ProcessSetup setup = ProgramRunWithoutKey(c.program, input);
  setup.capture_error_output = true;
  int key_pipe[2] = {-1, -1};
  if (c.mode == 0) {
    ASSERT_EQ(pipe2(key_pipe, O_CLOEXEC), 0);
    const std::string key_text = KeyText(kKey);
    ASSERT_EQ(write(key_pipe[1], key_text.data(), key_text.size()),
              static_cast<ssize_t>(key_text.size()));
    close(key_pipe[1]);
    SetVariable(setup.environment, "BLOWPIPE_KEY_FILE", "/dev/fd/3");
    setup.extra_descriptors = {{key_pipe[0], 3}};
  } else {
    const std::string key_file = KeyFile(KeyText(kKey));
    ASSERT_EQ(chmod(key_file.c_str(), c.mode), 0);
    SetVariable(setup.environment, "BLOWPIPE_KEY_FILE", key_file);
  }
  const ProcessResult result = RunProcess(setup);
  if (key_pipe[0] >= 0) close(key_pipe[0]);
  EXPECT_EQ(result.exit_status, 0) << result.Describe() << result.error_output;
  EXPECT_TRUE(result.output == c.program.Expected(kKey, input)) << result.Describe();
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.mode));
  EXPECT_EQ(result.error_output,
            c.warns ? std::string("blowpipe-encrypt: warning: BLOWPIPE_KEY_FILE names a file that "
                                  "others can read or write (mode ") +
                          mode + "); keep it to its owner (chmod 600)\n"
                    : "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyFileModeTest,
    ::testing::Values(KeyFileModeCase{"owner_only", kEncryptProgram, 0600, false},
                      KeyFileModeCase{"owner_read_only", kEncryptProgram, 0400, false},
                      KeyFileModeCase{"execute_bits_only", kEncryptProgram, 0711, false},
                      KeyFileModeCase{"group_read", kEncryptProgram, 0640, true},
                      KeyFileModeCase{"group_write", kEncryptProgram, 0620, true},
                      KeyFileModeCase{"others_read", kEncryptProgram, 0604, true},
                      KeyFileModeCase{"others_write", kEncryptProgram, 0602, true},
                      KeyFileModeCase{"pipe", kEncryptProgram, 0, false},
                      KeyFileModeCase{"filter_never_warns", kFilterProgram, 0644, false}),
    [](const auto& info) { return info.param.name; });

// As for the filter, a reader that went away ends the program by the signal's default action.
TEST_F(EncryptTest, BrokenPipeKeepsTheSignalsDefault) {
  ProcessSetup setup = EncryptRun(RandomBytes(1000, 3));
  setup.output = StdoutSetup::BrokenPipe();
  const ProcessResult result = RunProcess(setup);
  EXPECT_FALSE(result.exited) << result.Describe();
  EXPECT_EQ(result.signal, SIGPIPE) << result.Describe();
}

// Output that stops at the file-size limit (SIGXFSZ ignored): what reached the file is the
// ciphertext's start, and the failure is told.
TEST_F(EncryptTest, WriteFailureAfterPartOfTheOutput) {
  const Bytes plain = RandomBytes(3000, 4);
  ProcessSetup setup = EncryptRun(plain);
  setup.output = StdoutSetup::Path(scratch_.Path() + "/out");
  setup.file_size_limit = 1000;
  setup.ignore_sigxfsz = true;
  const ProcessResult result = RunProcess(setup);
  EXPECT_EQ(result.exit_status, 1) << result.Describe();
  EXPECT_EQ(result.error_output, "blowpipe-encrypt: standard output: File too large\n");
  const Bytes written = scratch_.ReadFile("out");
  const Bytes cipher_text = EncryptForFilter(kKey, plain);
  EXPECT_EQ(written.size(), 1000u);
  EXPECT_TRUE(std::equal(written.begin(), written.end(), cipher_text.begin()));
}

TEST_F(EncryptTest, MemoryExhaustion) {
  if (kBuiltWithSanitizer) GTEST_SKIP() << "the sanitizer runtime cannot start under RLIMIT_AS";
  constexpr std::uint64_t kInputBytes = std::uint64_t{1} << 30;
  ProcessSetup setup = EncryptRun();
  setup.input = StdinSetup::RepeatedByte(kInputBytes, 0x5A);
  setup.address_space_limit = 128u << 20;
  // A budget the address space cannot hold: memory runs out before any spill would begin.
  SetVariable(setup.environment, "BLOWPIPE_MEMORY", "1G");
  const ProcessResult result = RunProcess(setup);
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.error_output, "blowpipe-encrypt: memory exhausted\n");
  EXPECT_TRUE(result.output.empty()) << result.Describe();
  EXPECT_LT(result.input_taken, kInputBytes);
}

}  // namespace
}  // namespace blowpipe::test
