// The Debian package that `make package` builds: everything an install holds, under /usr, and
// the dependencies dpkg-shlibdeps found for its binaries.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/ecosystem/command.h"
#include "tests/ecosystem/install_layout.h"
#include "tests/process_runner.h"

namespace blowpipe::test {
namespace {

TEST(PackageTest, DebianPackageHoldsTheInstallUnderUsrAndNamesItsDependencies) {
  if (!BLOWPIPE_INSTALL_RULES) GTEST_SKIP() << "this tree is configured with BLOWPIPE_INSTALL=OFF";
  if (kBuiltWithSanitizer) GTEST_SKIP() << "a package of a sanitizer build serves nobody";
  for (const char* tool : {"dpkg-deb", "dpkg-shlibdeps"}) {
    if (FindProgram(tool).empty()) GTEST_SKIP() << tool << " is not installed (package dpkg-dev)";
  }
  const ScratchDirectory scratch;
  ASSERT_RUNS(RunCommand(
      {BLOWPIPE_CPACK, "--config", BLOWPIPE_BUILD_DIR "/CPackConfig.cmake", "-B", scratch.Path()},
      ToolOptions()));
  std::vector<std::string> packages;
  for (const auto& entry : std::filesystem::directory_iterator(scratch.Path())) {
    if (entry.path().extension() == ".deb") packages.push_back(entry.path().string());
  }
  ASSERT_EQ(packages.size(), 1u) << "one package, blowpipe";
  const std::string& package = packages.front();
  EXPECT_TRUE(std::filesystem::path(package).filename().string().starts_with(
      "blowpipe_" BLOWPIPE_VERSION_TEXT "_"))
      << package;

  const CommandResult contents = RunCommand({"dpkg-deb", "--contents", package}, ToolOptions());
  ASSERT_RUNS(contents);
  std::cout << contents.out;  // the listing, for whoever reads the test's log
  std::set<std::string> files;
  std::istringstream lines(contents.out);
  for (std::string line; std::getline(lines, line);) {
    // mode, owner, size, date, time, then ./path (and "-> target" for a link)
    std::istringstream fields(line);
    std::string mode, owner, size, date, time, path;
    fields >> mode >> owner >> size >> date >> time >> path;
    if (!path.ends_with("/")) files.insert(path);
  }
  std::set<std::string> expected;
  for (const std::string& file : ExpectedInstallTree()) expected.insert("./usr/" + file);
  EXPECT_EQ(files, expected);

  for (const auto& [field, wanted] : std::vector<std::pair<std::string, std::string>>{
           {"Package", "blowpipe"},
           {"Version", BLOWPIPE_VERSION_TEXT},
           {"Depends", "libc6 ("},
           {"Depends", "libstdc++6 ("},
       }) {
    const CommandResult value = RunCommand({"dpkg-deb", "--field", package, field}, ToolOptions());
    ASSERT_RUNS(value);
    EXPECT_NE(value.out.find(wanted), std::string::npos) << field << ": " << value.out;
  }
}

}  // namespace
}  // namespace blowpipe::test
