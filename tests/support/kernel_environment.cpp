// Linked into the suites that ctest runs once per kernel set: says which kernels the run uses,
// and skips the whole run when BLOWPIPE_KERNELS names kernels of which the CPU runs none, since
// the run would then only repeat the portable one. GoogleTest counts a skip in a global
// environment as a pass, so the process ends with kSkippedRunStatus instead, which ctest shows
// as a skip (SKIP_RETURN_CODE, tests/CMakeLists.txt).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "crypto/base64_kernels.h"
#include "crypto/blowfish_kernels.h"
#include "crypto/kernels.h"
#include "crypto/sha1_kernels.h"

namespace blowpipe {
namespace {

// The status ctest takes for a skip (BLOWPIPE_SKIPPED_RUN_STATUS, set where the runs are
// registered).
constexpr int kSkippedRunStatus = BLOWPIPE_SKIPPED_RUN_STATUS;

class KernelEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    const struct {
      const char* family;
      const char* active;
    } families[] = {
        {"Blowfish", blowfish::ActiveKernel().name},
        {"SHA-1", sha1::ActiveKernel().name},
        {"Base64", base64::ActiveKernel().name},
    };
    std::string in_use;
    const char* forced = std::getenv(kernels::kForceVariable);
    bool forced_one_runs = false;
    for (const auto& f : families) {
      in_use += std::string(in_use.empty() ? "" : ", ") + f.family + " " + f.active;
      if (forced != nullptr && std::string_view(f.active) != "portable" &&
          kernels::ForcedListAllows(f.active)) {
        forced_one_runs = true;
      }
    }
    std::printf("kernels in use: %s (%s=%s)\n", in_use.c_str(), kernels::kForceVariable,
                forced != nullptr ? forced : "unset");
    if (forced == nullptr || *forced == '\0' || forced_one_runs) return;
    if (kernels::ForcedListAllows("portable")) return;  // the portable run itself
    std::printf("%s=%s skipped: this CPU runs none of the kernels it names\n",
                kernels::kForceVariable, forced);
    std::fflush(stdout);
    std::_Exit(kSkippedRunStatus);
  }
};

const testing::Environment* const kEnvironment =
    testing::AddGlobalTestEnvironment(new KernelEnvironment);

}  // namespace
}  // namespace blowpipe
