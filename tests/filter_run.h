// Running the blowpipe filter and blowpipe-encrypt in the tests: key files, ciphertext, the
// failure report and the fault shim.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <blowpipe/blowfish.h>

#include "tests/process_runner.h"
#include "tests/vectors.h"

namespace blowpipe::test {

inline constexpr int kReportExitStatus = 217;

// Key bytes 2 to 8 of every key text the tests make; the filter must never read them.
inline constexpr char kIgnoredKeyBytes[] = "A1B2C3D4E5F607";

// A key file's text whose first key byte is `first`.
inline std::string KeyText(std::uint8_t first, const std::string& ignored = kIgnoredKeyBytes) {
  return ToHex(&first, 1) + ignored;
}

// Ciphertext that the filter decrypts to `plain` under the one-byte key `key`.
inline Bytes EncryptForFilter(std::uint8_t key, const Bytes& plain) {
  Blowfish cipher;
  cipher.Init(&key, 8, nullptr);
  Bytes cipher_text = plain;
  cipher.EncryptCFB8(cipher_text.data(), cipher_text.data(),
                     static_cast<std::int32_t>(cipher_text.size()));
  return cipher_text;
}

inline Bytes DecryptLikeFilter(std::uint8_t key, const Bytes& cipher_text) {
  Blowfish cipher;
  cipher.Init(&key, 8, nullptr);
  Bytes plain = cipher_text;
  cipher.DecryptCFB8(plain.data(), plain.data(), static_cast<std::int32_t>(plain.size()));
  return plain;
}

inline Bytes RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 generator(seed);
  Bytes bytes(size);
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(generator());
  return bytes;
}

// The memory the system could give a new process now, from /proc/meminfo; 0 when unknown.
inline std::uint64_t AvailableMemoryBytes() {
  std::ifstream in("/proc/meminfo");
  std::string field;
  std::uint64_t kib = 0;
  std::string unit;
  while (in >> field >> kib >> unit) {
    if (field == "MemAvailable:") return kib * 1024;
  }
  return 0;
}

inline std::string AsText(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The report's lines, each without its line feed. Fails when the output does not end with one.
inline ::testing::AssertionResult SplitReport(const Bytes& output,
                                              std::vector<std::string>& lines) {
  const std::string text = AsText(output);
  if (text.empty() || text.back() != '\n') {
    return ::testing::AssertionFailure()
           << "output does not end with a line feed: \"" << text << "\"";
  }
  lines.clear();
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return ::testing::AssertionSuccess();
}

inline bool IsReportFirstLine(const std::string& line) {
  static const std::regex first_line("An unhandled exception occurred at \\$[0-9A-F]{8} :");
  return std::regex_match(line, first_line);
}

// The output is exactly a two-line failure report whose second line is `second_line`: no
// plaintext before it, nothing after it.
inline ::testing::AssertionResult IsTwoLineReport(const Bytes& output,
                                                  const std::string& second_line) {
  std::vector<std::string> lines;
  if (auto split = SplitReport(output, lines); !split) return split;
  if (lines.size() != 2 || !IsReportFirstLine(lines[0]) || lines[1] != second_line) {
    return ::testing::AssertionFailure() << "expected the report with \"" << second_line
                                         << "\", got \"" << AsText(output) << "\"";
  }
  return ::testing::AssertionSuccess();
}

// The two programs that share the filter's cipher pass, and what each makes of its input.
struct PipelineProgram {
  std::string name;  // as a test name may carry it
  std::string path;
  bool encrypts = false;

  Bytes Expected(std::uint8_t key, const Bytes& input) const {
    return encrypts ? EncryptForFilter(key, input) : DecryptLikeFilter(key, input);
  }
  friend void PrintTo(const PipelineProgram& p, std::ostream* out) { *out << p.name; }
};

inline const PipelineProgram kFilterProgram{"blowpipe", BLOWPIPE_PROGRAM, false};
inline const PipelineProgram kEncryptProgram{"blowpipe_encrypt", BLOWPIPE_ENCRYPT_PROGRAM, true};

// `setup` with the fault shim (tests/fault_shim.cpp) at `shim` preloaded, set by `variables`
// and tallying the faults it makes into `tally_path`.
inline ProcessSetup WithFaultShim(
    ProcessSetup setup, const std::string& shim, const std::string& tally_path,
    const std::vector<std::pair<std::string, std::string>>& variables) {
  SetVariable(setup.environment, "LD_PRELOAD", shim);
  for (const auto& [name, value] : variables) SetVariable(setup.environment, name, value);
  SetVariable(setup.environment, "BLOWPIPE_SHIM_TALLY", tally_path);
  if (kBuiltWithSanitizer) {
    const char* options = std::getenv("ASAN_OPTIONS");
    SetVariable(setup.environment, "ASAN_OPTIONS",
                std::string(options != nullptr ? options : "") + ":verify_asan_link_order=0");
  }
  return setup;
}

// The lines of a file, such as the shim's tally.
inline std::vector<std::string> FileLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs of the filter, each with its own key file in a scratch directory. Every test also
// shows that its runs leave no descriptor open.
class FilterProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { descriptors_at_start_ = OpenDescriptorCount(); }
  void TearDown() override {
    EXPECT_EQ(OpenDescriptorCount(), descriptors_at_start_) << "descriptors leaked";
  }

  // Readable by its owner only, as a user keeps a key file (blowpipe-encrypt warns otherwise).
  std::string KeyFile(const std::string& text) {
    const std::string path = scratch_.WriteFile("key" + std::to_string(++key_files_), text);
    EXPECT_EQ(chmod(path.c_str(), 0600), 0) << path;
    return path;
  }

  // The filter with a key file holding `key_text`, fed `input` through a pipe.
  ProcessSetup FilterRun(const std::string& key_text, Bytes input = {}) {
    return ProgramRun(kFilterProgram, key_text, std::move(input));
  }

  ProcessSetup FilterRunWithoutKey(Bytes input = {}) {
    return ProgramRunWithoutKey(kFilterProgram, std::move(input));
  }

  // The same for either program.
  ProcessSetup ProgramRun(const PipelineProgram& program, const std::string& key_text,
                          Bytes input = {}) {
    ProcessSetup setup = ProgramRunWithoutKey(program, std::move(input));
    SetVariable(setup.environment, "BLOWPIPE_KEY_FILE", KeyFile(key_text));
    return setup;
  }

  ProcessSetup ProgramRunWithoutKey(const PipelineProgram& program, Bytes input = {}) {
    ProcessSetup setup;
    setup.argv = {program.path};
    setup.environment = CurrentEnvironment();
    UnsetVariable(setup.environment, "BLOWPIPE_KEY_FILE");
    setup.input = StdinSetup::Pipe(std::move(input));
    return setup;
  }

  ScratchDirectory scratch_;

 private:
  int descriptors_at_start_ = 0;
  int key_files_ = 0;
};

}  // namespace blowpipe::test
