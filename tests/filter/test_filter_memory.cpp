// Both programs hold their plaintext once: no copy of it is left anywhere in the process but the
// live buffer while the output is written, and none at all at exit, also when a read fails. A
// preloaded shim (tests/support/shims/plaintext_scan_shim.cpp) searches the program's memory for a
// marker that each piece of the plaintext carries, at its first write and at exit, and inside every
// mapping the program unmaps.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "filter/cipher_pass.h"
#include "spawn/process_runner.h"
#include "tests/support/filter_run.h"

namespace blowpipe::test {
namespace {

constexpr std::uint8_t kKey = 0x3C;
constexpr char kMarker[] = "plaintext marker 5d1e0b7a";
constexpr std::size_t kMarkerBytes = sizeof kMarker - 1;
// Far from a piece's start, where an allocator would keep its own words in a freed block.
constexpr std::size_t kMarkerOffset = 1000;
// Several pieces and part of one more, as a pipe delivers them: the buffer grows four times.
constexpr std::size_t kPieces = 5;
constexpr std::size_t kInputBytes = kPieces * kPieceBytes + 2000;
constexpr std::size_t kMarkers = kPieces + 1;

// The plaintext: random bytes with the marker at kMarkerOffset of every piece.
Bytes MarkedPlaintext() {
  Bytes plain = RandomBytes(kInputBytes, 41);
  for (std::size_t at = kMarkerOffset; at + kMarkerBytes <= plain.size(); at += kPieceBytes) {
    std::memcpy(plain.data() + at, kMarker, kMarkerBytes);
  }
  return plain;
}

std::string ComplementedHex(const char* text, std::size_t size) {
  std::string hex;
  for (std::size_t i = 0; i < size; ++i) {
    const auto complemented = static_cast<std::uint8_t>(~static_cast<std::uint8_t>(text[i]));
    hex += ToHex(&complemented, 1);
  }
  return hex;
}

struct MemoryCase {
  std::string name;
  PipelineProgram program;
  bool read_fails = false;
  // The tally the shim leaves: what it found, in order.
  std::vector<std::string> tally;
  // BLOWPIPE_MEMORY, when the run is to spill, and the live buffer's size at the first write
  // (the memory part, written first).
  std::string budget = {};
  std::size_t live_bytes = kInputBytes;

  friend void PrintTo(const MemoryCase& c, std::ostream* out) { *out << c.name; }
};

class PlaintextMemoryTest : public FilterProcessTest,
                            public ::testing::WithParamInterface<MemoryCase> {};

TEST_P(PlaintextMemoryTest, NoCopyOutsideTheLiveBufferAndNoneAtExit) {
  if (kBuiltWithSanitizer) {
    GTEST_SKIP() << "a sanitizer's shadow memory is too large to search, and its allocator "
                    "keeps freed blocks in quarantine";
  }
  const MemoryCase& c = GetParam();
  const Bytes plain = MarkedPlaintext();
  const Bytes input = c.program.encrypts ? plain : EncryptForFilter(kKey, plain);
  ProcessSetup setup = ProgramRun(c.program, KeyText(kKey), input);
  setup.capture_error_output = true;
  if (!c.budget.empty()) {
    SetVariable(setup.environment, "BLOWPIPE_MEMORY", c.budget);
    SetVariable(setup.environment, "TMPDIR", scratch_.Path());
  }
  const std::string tally = scratch_.Path() + "/scan";
  std::string preload = BLOWPIPE_SCAN_SHIM;
  if (c.read_fails) {
    // After four pieces have been run through the cipher and part of the fifth has arrived.
    const long failing_read = 4 * kPieceBytes / kIoBlockBytes + 3;
    SetVariable(setup.environment, "BLOWPIPE_SHIM_READ_FAILURE",
                std::to_string(failing_read) + ":" + std::to_string(EIO));
    preload += std::string(":") + BLOWPIPE_FAULT_SHIM;
  }
  setup = WithFaultShim(std::move(setup), preload, scratch_.Path() + "/faults", {});
  SetVariable(setup.environment, "BLOWPIPE_SCAN_MARKER", ComplementedHex(kMarker, kMarkerBytes));
  SetVariable(setup.environment, "BLOWPIPE_SCAN_LIVE_BYTES", std::to_string(c.live_bytes));
  SetVariable(setup.environment, "BLOWPIPE_SCAN_TALLY", tally);

  const ProcessResult result = RunProcess(setup);
  ASSERT_TRUE(result.exited) << result.Describe() << result.error_output;
  if (c.read_fails) {
    EXPECT_EQ(FileLines(scratch_.Path() + "/faults").size(), 1u) << "the read did not fail";
    EXPECT_NE(result.exit_status, 0) << result.Describe();
  } else {
    EXPECT_EQ(result.exit_status, 0) << result.Describe() << result.error_output;
    EXPECT_TRUE(result.output == c.program.Expected(kKey, input)) << result.Describe();
  }
  EXPECT_EQ(FileLines(tally), c.tally);
}

const std::string kLiveCopiesOnly =
    "first write: " + std::to_string(kMarkers) + " inside, 0 outside";

INSTANTIATE_TEST_SUITE_P(
    Cases, PlaintextMemoryTest,
    ::testing::Values(MemoryCase{"blowpipe", kFilterProgram, false, {kLiveCopiesOnly, "exit: 0"}},
                      // The report is the first write; the plaintext is gone by then.
                      MemoryCase{"blowpipe_read_failure",
                                 kFilterProgram,
                                 true,
                                 {"first write: 0 inside, 0 outside", "exit: 0"}},
                      // The input is the plaintext, encrypted in place piece by piece.
                      MemoryCase{"blowpipe_encrypt",
                                 kEncryptProgram,
                                 false,
                                 {"first write: 0 inside, 0 outside", "exit: 0"}},
                      MemoryCase{
                          "blowpipe_encrypt_read_failure", kEncryptProgram, true, {"exit: 0"}},
                      // Past a budget of one piece: the rest goes to the spill and comes back
                      // through its chunk, which holds it encrypted when the output begins.
                      MemoryCase{"blowpipe_spilled",
                                 kFilterProgram,
                                 false,
                                 {"first write: 1 inside, 0 outside", "exit: 0"},
                                 "64K",
                                 kPieceBytes},
                      MemoryCase{"blowpipe_encrypt_spilled",
                                 kEncryptProgram,
                                 false,
                                 {"first write: 0 inside, 0 outside", "exit: 0"},
                                 "64K",
                                 kPieceBytes}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace blowpipe::test
