// The public headers as a consumer meets them: each compiles on its own, included twice, and
// neither they nor the README's programs give a single warning under the strict warnings a
// careful consumer builds with, for each compiler found (g++ and clang++).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "spawn/process_runner.h"
#include "tests/ecosystem/command.h"

namespace blowpipe::test {
namespace {

struct Subject {
  std::string name;    // for the test's name
  std::string source;  // what the compiler is given
};

// gtest names a parameter by its name alone.
void PrintTo(const Subject& subject, std::ostream* out) {
  *out << subject.name;
}

// Every header in include/blowpipe/, found when the test starts, each as a source that
// includes it twice: the second inclusion proves the guard. Then the README's programs, which
// instantiate the templates of the headers as consumers do.
std::vector<Subject> Subjects() {
  std::vector<Subject> subjects;
  for (const auto& entry :
       std::filesystem::directory_iterator(BLOWPIPE_SOURCE_DIR "/include/blowpipe")) {
    const std::string header = entry.path().filename().string();
    if (!header.ends_with(".h")) continue;
    subjects.push_back(
        {header, "#include <blowpipe/" + header + ">\n#include <blowpipe/" + header + ">\n"});
  }
  for (const char* program : {"cipher.cpp", "digest.cpp"}) {
    subjects.push_back(
        {std::string("examples/") + program,
         ReadText(BLOWPIPE_SOURCE_DIR "/examples/consumer/" + std::string(program))});
  }
  std::sort(subjects.begin(), subjects.end(),
            [](const Subject& a, const Subject& b) { return a.name < b.name; });
  return subjects;
}

using HeaderParam = std::tuple<std::string, Subject>;

class ConsumerCompileTest : public ::testing::TestWithParam<HeaderParam> {};

TEST_P(ConsumerCompileTest, CompilesWithoutWarnings) {
  const auto& [compiler, subject] = GetParam();
  if (FindProgram(compiler).empty()) GTEST_SKIP() << compiler << " is not installed";
  const ScratchDirectory scratch;
  const std::string source = scratch.WriteFile("consumer.cpp", subject.source);
  std::vector<std::string> command = {compiler, "-std=c++20"};
  for (const char* flag : {BLOWPIPE_CONSUMER_WARNINGS}) command.push_back(flag);
  for (const char* flag : {"-Werror", "-fsyntax-only", "-I" BLOWPIPE_SOURCE_DIR "/include"}) {
    command.push_back(flag);
  }
  command.push_back(source);
  const CommandResult result = RunCommand(command);
  EXPECT_TRUE(result.Succeeded()) << result.Describe();
  EXPECT_EQ(result.err, "");
}

// Under an older standard the first error a header, or a consumer's program, gives says what
// blowpipe needs, ahead of whatever the standard library would say of a name it lacks.
TEST_P(ConsumerCompileTest, OlderStandardIsToldThatCxx20IsNeeded) {
  const auto& [compiler, subject] = GetParam();
  if (FindProgram(compiler).empty()) GTEST_SKIP() << compiler << " is not installed";
  const ScratchDirectory scratch;
  const std::string source = scratch.WriteFile("consumer.cpp", subject.source);
  const CommandResult result = RunCommand(
      {compiler, "-std=c++17", "-fsyntax-only", "-I" BLOWPIPE_SOURCE_DIR "/include", source});
  EXPECT_FALSE(result.Succeeded()) << result.Describe();
  const std::size_t first_error = result.err.find("error");
  ASSERT_NE(first_error, std::string::npos) << result.Describe();
  const std::size_t line_end = result.err.find('\n', first_error);
  EXPECT_NE(result.err.substr(first_error, line_end - first_error).find("blowpipe needs C++20"),
            std::string::npos)
      << result.err;
}

INSTANTIATE_TEST_SUITE_P(Public, ConsumerCompileTest,
                         ::testing::Combine(::testing::Values("g++", "clang++"),
                                            ::testing::ValuesIn(Subjects())),
                         [](const ::testing::TestParamInfo<HeaderParam>& info) {
                           return AsTestName(std::get<0>(info.param) + "_" +
                                             std::get<1>(info.param).name);
                         });

}  // namespace
}  // namespace blowpipe::test
