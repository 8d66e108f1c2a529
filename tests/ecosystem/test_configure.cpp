// A fresh clone on a machine without GoogleTest: configuring works and says that the tests are
// off and why, and running the tests says what to install instead of passing on nothing.
#include <gtest/gtest.h>

#include <string>

#include "tests/ecosystem/command.h"
#include "tests/ecosystem/install_layout.h"
#include "tests/process_runner.h"

namespace blowpipe::test {
namespace {

TEST(ConfigureTest, WithoutGoogleTestTheTestsAreOffAndSayWhatToInstall) {
  const ScratchDirectory scratch;
  const std::string build = scratch.Path() + "/build";
  const CommandResult configure =
      RunCommand({BLOWPIPE_CMAKE, "-S", BLOWPIPE_SOURCE_DIR, "-B", build,
                  "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON", "-DCMAKE_CXX_COMPILER=" BLOWPIPE_CXX},
                 ToolOptions());
  ASSERT_TRUE(configure.Succeeded()) << configure.Describe();
  EXPECT_NE(configure.out.find("GoogleTest was not found, so the tests are off"), std::string::npos)
      << configure.out;

  const CommandResult tests =
      RunCommand({BLOWPIPE_CTEST, "--test-dir", build, "--output-on-failure"}, ToolOptions());
  EXPECT_FALSE(tests.Succeeded()) << "the tests must not pass when none can run\n"
                                  << tests.Describe();
  EXPECT_NE(tests.out.find("sudo apt-get install libgtest-dev libgmock-dev"), std::string::npos)
      << tests.Describe();
}

}  // namespace
}  // namespace blowpipe::test
