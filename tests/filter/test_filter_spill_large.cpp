// A GiB through both programs with a budget of 64 MiB, from pipes and from regular files, and
// a pipe input near the address-space limit. Takes a minute or more: labelled "slow".
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>

#include "spawn/process_runner.h"
#include "tests/support/filter_run.h"
#include "tests/support/spill_run.h"

namespace blowpipe::test {
namespace {

constexpr std::uint8_t kKey = 0x3B;

class LargeSpillTest : public FilterProcessTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LargeSpillTest, GibibyteWithin64MiB) {
  if (kBuiltWithSanitizer) GTEST_SKIP() << "a GiB under a sanitizer takes too long";
  const bool from_files = GetParam();
  constexpr std::uint64_t kBudget = 64 << 20;
  const RepeatingText text((std::uint64_t{1} << 30) + 4099, 37);
  const std::string spill = scratch_.Path() + "/spill";
  ASSERT_EQ(mkdir(spill.c_str(), 0700), 0);
  const auto run = [&](const PipelineProgram& program) {
    ProcessSetup setup = ProgramRun(program, KeyText(kKey));
    SetVariable(setup.environment, "BLOWPIPE_MEMORY", "64M");
    SetVariable(setup.environment, "TMPDIR", spill);
    setup.timeout = std::chrono::seconds(1800);
    return setup;
  };
  const RoundTripRuns runs = RoundTripThroughBoth(text, from_files, scratch_.Path(), run);
  const ProcessResult& encrypted = runs.encrypted;
  const ProcessResult& decrypted = runs.decrypted;
  ASSERT_EQ(encrypted.exit_status, 0) << encrypted.Describe();
  ASSERT_EQ(decrypted.exit_status, 0) << decrypted.Describe();
  EXPECT_TRUE(runs.whole);
  EXPECT_LE(encrypted.peak_resident_bytes, kBudget + (16 << 20));
  EXPECT_LE(decrypted.peak_resident_bytes, kBudget + (16 << 20));
  EXPECT_EQ(DirectoryEntries(spill), "");
}

INSTANTIATE_TEST_SUITE_P(Inputs, LargeSpillTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "files" : "pipes"; });

// 1.18 GB of zeros through a pipe under a 1.5 GiB address space: held in memory when the budget
// says so (the doubling to 2 GiB falls back to smaller steps), spilled past the budget the
// limit gives otherwise. Both succeed.
class NearTheLimitTest : public FilterProcessTest,
                         public ::testing::WithParamInterface<std::tuple<PipelineProgram, bool>> {};

TEST_P(NearTheLimitTest, PipeInputSucceeds) {
  if (kBuiltWithSanitizer) GTEST_SKIP() << "the sanitizer runtime cannot start under RLIMIT_AS";
  const auto& [program, explicit_budget] = GetParam();
  constexpr std::uint64_t kInputBytes = 1180000000;
  ProcessSetup setup = ProgramRun(program, KeyText(kKey));
  ScratchDirectory spill;
  SetVariable(setup.environment, "TMPDIR", spill.Path());
  if (explicit_budget) SetVariable(setup.environment, "BLOWPIPE_MEMORY", "1400M");
  setup.input = StdinSetup::RepeatedByte(kInputBytes, 0);
  setup.address_space_limit = rlim_t{1572864} << 10;
  setup.timeout = std::chrono::seconds(1800);
  std::uint64_t received = 0;
  setup.output.sink = [&](const std::uint8_t*, std::size_t size) { received += size; };
  const ProcessResult result = RunProcess(setup);
  ASSERT_TRUE(result.exited) << result.Describe();
  EXPECT_EQ(result.exit_status, 0) << result.Describe();
  EXPECT_EQ(received, kInputBytes);
  EXPECT_EQ(DirectoryEntries(spill.Path()), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, NearTheLimitTest,
                         ::testing::Combine(::testing::Values(kFilterProgram, kEncryptProgram),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           return std::get<0>(info.param).name +
                                  (std::get<1>(info.param) ? "_budget_1400M" : "_machine_budget");
                         });

}  // namespace
}  // namespace blowpipe::test
