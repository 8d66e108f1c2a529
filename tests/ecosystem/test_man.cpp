// The manual pages: every page in man/ renders without a single warning, carries the project's
// version, and has a NAME line that whatis and apropos can index.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "spawn/process_runner.h"
#include "tests/ecosystem/command.h"
#include "tests/support/text_patterns.h"

namespace blowpipe::test {
namespace {

// The page names of man/<name>.<section>.in, found when the test starts, so a new page is
// checked without a change here.
std::vector<std::string> ManualPages() {
  std::vector<std::string> pages;
  for (const auto& entry : std::filesystem::directory_iterator(BLOWPIPE_SOURCE_DIR "/man")) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".in")) pages.push_back(name.substr(0, name.size() - 3));
  }
  std::sort(pages.begin(), pages.end());
  return pages;
}

class ManualPageTest : public ::testing::TestWithParam<std::string> {
 protected:
  // The page as the build configured it.
  std::string BuiltPage() const { return BLOWPIPE_BUILD_DIR "/man/" + GetParam(); }
};

TEST_P(ManualPageTest, RendersWithoutWarnings) {
  if (FindProgram("man").empty()) GTEST_SKIP() << "man is not installed (package man-db)";
  ASSERT_TRUE(std::filesystem::exists(BuiltPage()))
      << GetParam() << " is not configured: add blowpipe_man_page(" << GetParam()
      << ") to CMakeLists.txt";
  CommandOptions options;
  options.environment = {{"MANWIDTH", "80"}, {"LC_ALL", "C.UTF-8"}, {"MANPAGER", "cat"}};
  const CommandResult result = RunCommand({"man", "--warnings", "-l", BuiltPage()}, options);
  EXPECT_TRUE(result.Succeeded()) << result.Describe();
  EXPECT_EQ(result.err, "") << "warnings rendering " << GetParam();
  // The footer names the release.
  EXPECT_NE(result.out.find("blowpipe " BLOWPIPE_VERSION_TEXT), std::string::npos) << result.out;
}

TEST_P(ManualPageTest, IsConfiguredWholeAndIndexable) {
  ASSERT_TRUE(std::filesystem::exists(BuiltPage())) << GetParam() << " is not configured";
  EXPECT_FALSE(HasConfigurePlaceholder(ReadText(BuiltPage())))
      << "a placeholder is left in " << GetParam();
  if (FindProgram("lexgrog").empty()) GTEST_SKIP() << "lexgrog is not installed (package man-db)";
  // lexgrog reads the NAME section as mandb does: "page - what it is".
  const std::string name = GetParam().substr(0, GetParam().rfind('.'));
  const CommandResult result = RunCommand({"lexgrog", BuiltPage()});
  EXPECT_TRUE(result.Succeeded()) << result.Describe();
  EXPECT_NE(result.out.find("\"" + name + " - "), std::string::npos) << result.out;
}

INSTANTIATE_TEST_SUITE_P(Pages, ManualPageTest, ::testing::ValuesIn(ManualPages()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return AsTestName(info.param);
                         });

}  // namespace
}  // namespace blowpipe::test
