// The blowpipe filter as a process: its main paths, its key setting and the failures of a run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/filter_run.h"
#include "tests/process_runner.h"
#include "tests/vectors.h"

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

// Key-setting errors: the report names the setting and never shows the file's content, and
// standard input is not read.
struct KeySettingCase {
  std::string name;
  enum class Setting { kUnset, kEmptyValue, kMissingFile, kDirectory, kFile } setting;
  std::string file_content;

  friend void PrintTo(const KeySettingCase& c, std::ostream* out) { *out << c.name; }
};

class KeySettingErrorTest : public FilterProcessTest,
                            public ::testing::WithParamInterface<KeySettingCase> {};

TEST_P(KeySettingErrorTest, ReportsTheSettingWithoutReadingInput) {
  using Setting = KeySettingCase::Setting;
  const KeySettingCase& c = GetParam();
  ProcessSetup setup = FilterRunWithoutKey(RandomBytes(1000, 3));
  switch (c.setting) {
    case Setting::kUnset:
      break;
    case Setting::kEmptyValue:
      SetVariable(setup.environment, "BLOWPIPE_KEY_FILE", "");
      break;
    case Setting::kMissingFile:
      SetVariable(setup.environment, "BLOWPIPE_KEY_FILE", scratch_.Path() + "/no-such-key");
      break;
    case Setting::kDirectory:
      SetVariable(setup.environment, "BLOWPIPE_KEY_FILE", scratch_.Path());
      break;
    case Setting::kFile:
      SetVariable(setup.environment, "BLOWPIPE_KEY_FILE", KeyFile(c.file_content));
      break;
  }
  const ProcessResult result = RunProcess(setup);
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exit_status, kReportExitStatus);
  EXPECT_EQ(result.input_taken, 0u);

  std::vector<std::string> lines;
  ASSERT_TRUE(SplitReport(result.output, lines));
  ASSERT_EQ(lines.size(), 2u) << result.Describe();
  EXPECT_TRUE(IsReportFirstLine(lines[0])) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("Exception : BLOWPIPE_KEY_FILE ")) << lines[1];
  // The key-like part of the content (a run of 8 characters or more) never shows.
  const std::string text = AsText(result.output);
  for (std::size_t at = 0; at + 8 <= c.file_content.size(); ++at) {
    const std::string piece = c.file_content.substr(at, 8);
    if (piece.find_first_of(" \t\n") != std::string::npos) continue;
    EXPECT_EQ(text.find(piece), std::string::npos) << "report shows \"" << piece << "\"";
  }
}

using Setting = KeySettingCase::Setting;
INSTANTIATE_TEST_SUITE_P(
    Cases, KeySettingErrorTest,
    ::testing::Values(KeySettingCase{"unset", Setting::kUnset, ""},
                      KeySettingCase{"empty_value", Setting::kEmptyValue, ""},
                      KeySettingCase{"missing_file", Setting::kMissingFile, ""},
                      KeySettingCase{"directory", Setting::kDirectory, ""},
                      KeySettingCase{"empty_file", Setting::kFile, ""},
                      KeySettingCase{"white_space_only", Setting::kFile, " \n\t\n"},
                      KeySettingCase{"15_digits", Setting::kFile, "0123456789ABCDE\n"},
                      KeySettingCase{"17_digits", Setting::kFile, "0123456789ABCDEF0\n"},
                      KeySettingCase{"not_hex", Setting::kFile, "0123456789ABCDEG"},
                      KeySettingCase{"inner_space", Setting::kFile, "01234567 89ABCDEF"},
                      KeySettingCase{"two_keys", Setting::kFile,
                                     "0123456789ABCDEF\nFEDCBA9876543210\n"},
                      KeySettingCase{"too_long", Setting::kFile, std::string(5000, 'A')}),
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

// Write failures. The report goes to the same failed output, so the exit status is what shows.
struct WriteFailureCase {
  std::string name;
  StdoutSetup output;
  bool ignore_sigpipe = false;
  int exit_status = kReportExitStatus;
  int signal = 0;

  friend void PrintTo(const WriteFailureCase& c, std::ostream* out) { *out << c.name; }
};

class WriteFailureTest : public FilterProcessTest,
                         public ::testing::WithParamInterface<WriteFailureCase> {};

TEST_P(WriteFailureTest, EndsWithTheFailureStatus) {
  const WriteFailureCase& c = GetParam();
  ProcessSetup setup = FilterRun(KeyText(0x41), RandomBytes(1000, 5));
  setup.output = c.output;
  setup.ignore_sigpipe = c.ignore_sigpipe;
  const ProcessResult result = RunProcess(setup);
  EXPECT_EQ(result.input_taken, 1000u);
  if (c.signal != 0) {
    EXPECT_FALSE(result.exited) << result.Describe();
    EXPECT_EQ(result.signal, c.signal) << result.Describe();
  } else {
    EXPECT_TRUE(result.exited) << result.Describe();
    EXPECT_EQ(result.exit_status, c.exit_status) << result.Describe();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteFailureTest,
    ::testing::Values(
        WriteFailureCase{"stdout_closed", StdoutSetup::Closed()},
        WriteFailureCase{"dev_full", StdoutSetup::Path("/dev/full")},
        // The broken pipe keeps the signal's default action: no report, no status.
        WriteFailureCase{"broken_pipe", StdoutSetup::BrokenPipe(), false, -1, SIGPIPE},
        WriteFailureCase{"broken_pipe_sigpipe_ignored", StdoutSetup::BrokenPipe(), true}),
    [](const auto& info) { return info.param.name; });

// Memory exhaustion while the input grows: the report with its call chain, no plaintext.
TEST_F(FilterProcessTest, MemoryExhaustion) {
  if (kBuiltWithSanitizer) GTEST_SKIP() << "the sanitizer runtime cannot start under RLIMIT_AS";
  constexpr std::uint64_t kInputBytes = std::uint64_t{1} << 30;
  std::uint64_t produced = 0;
  ProcessSetup setup = FilterRun(KeyText(0x41));
  setup.input = StdinSetup::Pipe([&produced](std::uint8_t* room, std::size_t size) {
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, kInputBytes - produced));
    std::fill_n(room, count, 0x5A);
    produced += count;
    return count;
  });
  setup.address_space_limit = 128u << 20;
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
  static const std::regex call_chain_line("  \\$[0-9A-F]{8}");
  for (std::size_t i = 2; i < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], call_chain_line)) << lines[i];
  }
  // The chain starts at the raising location that the first line names.
  EXPECT_EQ(lines[2].substr(3), lines[0].substr(lines[0].find('$') + 1, 8));
}

}  // namespace
}  // namespace blowpipe::test
