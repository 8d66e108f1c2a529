// Running the blowpipe filter and blowpipe-encrypt in the tests: key files, ciphertext, the
// failure report and the fault shim.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <blowpipe/blowfish.h>

#include "spawn/process_runner.h"
#include "tests/support/vectors.h"

namespace blowpipe::test {

inline constexpr int kReportExitStatus = 217;

// Key bytes 2 to 8 of every key text the tests make; the filter must never read them.
inline constexpr char kIgnoredKeyBytes[] = "A1B2C3D4E5F607";

// A key file's text whose first key byte is `first`.
std::string KeyText(std::uint8_t first, const std::string& ignored = kIgnoredKeyBytes);

// Ciphertext that the filter decrypts to `plain` under the one-byte key `key`.
Bytes EncryptForFilter(std::uint8_t key, const Bytes& plain);

Bytes DecryptLikeFilter(std::uint8_t key, const Bytes& cipher_text);

Bytes RandomBytes(std::size_t size, std::uint32_t seed);

// The seed of a randomised test: BLOWPIPE_TEST_SEED when it is set, a fresh one otherwise;
// printed once, so that a failing run can be repeated.
std::uint64_t TestSeed();

// The memory the system could give a new process now, from /proc/meminfo; 0 when unknown.
std::uint64_t AvailableMemoryBytes();

std::string AsText(const Bytes& bytes);

// The report's lines, each without its line feed. Fails when the output does not end with one.
::testing::AssertionResult SplitReport(const Bytes& output, std::vector<std::string>& lines);

// "An unhandled exception occurred at $XXXXXXXX :", eight upper-case hex digits.
bool IsReportFirstLine(const std::string& line);

// The output is exactly a two-line failure report whose second line is `second_line`: no
// plaintext before it, nothing after it.
::testing::AssertionResult IsTwoLineReport(const Bytes& output, const std::string& second_line);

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

// `setup` with the fault shim (tests/support/shims/fault_shim.cpp) at `shim` preloaded, set by
// `variables` and tallying the faults it makes into `tally_path`. A static program preloads
// nothing, so a filter that carries the C library is run as its twin, linked from the same objects
// with the C library shared (in a build whose filters share it, the twin is the filter itself).
ProcessSetup WithFaultShim(ProcessSetup setup, const std::string& shim,
                           const std::string& tally_path,
                           const std::vector<std::pair<std::string, std::string>>& variables);

// The lines of a file, such as the shim's tally.
std::vector<std::string> FileLines(const std::string& path);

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
