// The tools' option parsing: GNU conventions through getopt_long, with the tool's own options
// beside --help and --version; the --version text and the warning of unknown kernel names.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <blowpipe/version.h>

#include "crypto/base64_kernels.h"
#include "crypto/blowfish_kernels.h"
#include "crypto/kernels.h"
#include "crypto/sha1_kernels.h"
#include "program_support/command_line.h"

namespace blowpipe {
namespace {

// Options of a tool like the ones to come: one that takes an argument and one that does not.
constexpr int kKey = 1;
constexpr int kVerbose = 2;
constexpr OptionDefinition kToolOptions[] = {
    {kKey, "key", 'k', true},
    {kVerbose, "verbose", 'v', false},
};

struct ParseCase {
  std::string name;
  std::vector<const char*> arguments;
  // Each option as "<id>" or "<id>=<argument>", in order.
  std::vector<std::string> options;
  std::vector<std::string> operands;
  std::string error;  // empty: none

  friend void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }
};

std::vector<std::string> Described(const CommandLine& line) {
  std::vector<std::string> options;
  for (const ParsedOption& option : line.options) {
    std::string text = std::to_string(option.id);
    if (option.id == kKey) {
      text.append("=").append(option.argument);
    } else {
      EXPECT_TRUE(option.argument.empty()) << option.id;
    }
    options.push_back(text);
  }
  return options;
}

class ParseArgumentsTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseArgumentsTest, AsGnuGetoptWould) {
  const ParseCase& c = GetParam();
  CommandLine line;
  const std::optional<std::string> error = ParseArguments(c.arguments, kToolOptions, line);
  EXPECT_EQ(error.value_or(""), c.error);
  EXPECT_EQ(Described(line), c.options);
  EXPECT_EQ(std::vector<std::string>(line.operands.begin(), line.operands.end()), c.operands);
}

ParseCase Case(std::string name, std::vector<const char*> arguments,
               std::vector<std::string> options, std::vector<std::string> operands,
               std::string error = "") {
  return {std::move(name), std::move(arguments), std::move(options), std::move(operands),
          std::move(error)};
}

const std::string kHelp = std::to_string(kHelpOption);
const std::string kVersion = std::to_string(kVersionOption);
const std::string kK = std::to_string(kKey);
const std::string kV = std::to_string(kVerbose);

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseArgumentsTest,
    ::testing::Values(
        Case("nothing", {}, {}, {}), Case("help", {"--help"}, {kHelp}, {}),
        Case("version", {"--version"}, {kVersion}, {}),
        // Options and operands in any order; the first --help or --version ends the parsing, so
        // what follows it is not judged, but a fault before it is.
        Case("operand_then_help", {"x", "--help"}, {kHelp}, {"x"}),
        Case("help_then_unknown", {"--help", "--bogus"}, {kHelp}, {}),
        Case("version_then_help", {"--version", "--help"}, {kVersion}, {}),
        Case("unknown_then_help", {"--bogus", "--help"}, {}, {}, "unrecognized option '--bogus'"),
        Case("unknown_with_value", {"--x=1"}, {}, {}, "unrecognized option '--x=1'"),
        // Long options by any prefix that names one of them alone, as getopt_long takes them.
        Case("abbreviation", {"--hel"}, {kHelp}, {}),
        Case("abbreviation_with_value", {"--ke=a"}, {kK + "=a"}, {}),
        Case("abbreviation_missing_argument", {"--ke"}, {}, {},
             "option '--key' requires an argument"),
        Case("abbreviation_with_needless_value", {"--verb=1"}, {}, {},
             "option '--verbose' doesn't allow an argument"),
        Case("ambiguous", {"--ver"}, {}, {},
             "option '--ver' is ambiguous; possibilities: '--version' '--verbose'"),
        Case("ambiguous_with_value", {"--v=1"}, {}, {},
             "option '--v=1' is ambiguous; possibilities: '--version' '--verbose'"),
        Case("help_with_value", {"--help=x"}, {}, {}, "option '--help' doesn't allow an argument"),
        Case("flag_with_value", {"--verbose=1"}, {}, {},
             "option '--verbose' doesn't allow an argument"),
        Case("short_help", {"-h"}, {kHelp}, {}),
        Case("short_help_in_cluster", {"-vh", "-x"}, {kV, kHelp}, {}),
        Case("unknown_short", {"-z"}, {}, {}, "invalid option -- 'z'"),
        Case("question_mark", {"-?"}, {}, {}, "invalid option -- '?'"),
        Case("dash_is_an_operand", {"-"}, {}, {"-"}),
        Case("double_dash_ends_options", {"-v", "--", "--help", "-k"}, {kV}, {"--help", "-k"}),
        Case("operands_in_order", {"a", "-v", "b"}, {kV}, {"a", "b"}),
        // The ways an option takes its argument, which is taken as it stands.
        Case("long_equals", {"--key=a=b"}, {kK + "=a=b"}, {}),
        Case("long_empty_equals", {"--key="}, {kK + "="}, {}),
        Case("long_next", {"--key", "a"}, {kK + "=a"}, {}),
        Case("long_next_looks_like_option", {"--key", "--help"}, {kK + "=--help"}, {}),
        Case("long_missing", {"--key"}, {}, {}, "option '--key' requires an argument"),
        Case("short_attached", {"-ka"}, {kK + "=a"}, {}),
        Case("short_next", {"-k", "a"}, {kK + "=a"}, {}),
        Case("cluster_then_argument", {"-vk", "a"}, {kV, kK + "=a"}, {}),
        Case("cluster_attached", {"-vkv"}, {kV, kK + "=v"}, {}),
        Case("short_missing", {"-v", "-k"}, {kV}, {}, "option requires an argument -- 'k'"),
        Case("cluster_unknown", {"-vx"}, {kV}, {}, "invalid option -- 'x'"),
        Case("repeated", {"-v", "--verbose", "-ka", "-kb"}, {kV, kV, kK + "=a", kK + "=b"}, {})),
    [](const auto& info) { return info.param.name; });

// getopt_long keeps its place in globals: a parse that stopped inside a cluster of short
// options must not leave the next parse to go on from there.
TEST(ParseArgumentsStateTest, EachParseStartsAfresh) {
  for (int round = 0; round < 2; ++round) {
    CommandLine stopped;
    EXPECT_EQ(ParseArguments(std::vector<const char*>{"-vxv", "a"}, kToolOptions, stopped),
              "invalid option -- 'x'");
    CommandLine line;
    EXPECT_EQ(ParseArguments(std::vector<const char*>{"b", "-v"}, kToolOptions, line),
              std::nullopt);
    EXPECT_EQ(Described(line), std::vector<std::string>{kV});
    EXPECT_EQ(std::vector<std::string>(line.operands.begin(), line.operands.end()),
              std::vector<std::string>{"b"});
  }
}

// What a descriptor (standard output or error) receives while the object lives.
class CapturedDescriptor {
 public:
  explicit CapturedDescriptor(int fd) : fd_(fd), saved_(dup(fd)), file_(std::tmpfile()) {
    if (saved_ < 0 || file_ == nullptr || dup2(fileno(file_), fd_) < 0) {
      throw std::runtime_error("cannot capture descriptor " + std::to_string(fd));
    }
  }
  ~CapturedDescriptor() {
    Restore();
    std::fclose(file_);
  }
  CapturedDescriptor(const CapturedDescriptor&) = delete;
  CapturedDescriptor& operator=(const CapturedDescriptor&) = delete;

  // Stops the capture and returns what came.
  std::string Text() {
    Restore();
    std::string text;
    std::rewind(file_);
    for (int c; (c = std::fgetc(file_)) != EOF;) text += static_cast<char>(c);
    return text;
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
  }

  int fd_;
  int saved_;
  std::FILE* file_;
};

// Sets kernels::kForceVariable for the life of the object.
class ForcedKernels {
 public:
  explicit ForcedKernels(const char* value) {
    if (const char* old = std::getenv(kernels::kForceVariable)) old_ = old;
    setenv(kernels::kForceVariable, value, 1);
  }
  ~ForcedKernels() {
    if (old_) {
      setenv(kernels::kForceVariable, old_->c_str(), 1);
    } else {
      unsetenv(kernels::kForceVariable);
    }
  }
  ForcedKernels(const ForcedKernels&) = delete;
  ForcedKernels& operator=(const ForcedKernels&) = delete;

 private:
  std::optional<std::string> old_;
};

constexpr std::string_view kUsage = "Usage: tool\n";

// The version line first, where scripts read it, then the kernel each algorithm runs; and not a
// word on standard error, whatever the kernel list holds, since the filter parses through here.
TEST(ToolTest, VersionNamesTheKernelOfEachAlgorithmAndWarnsOfNothing) {
  const std::string expected = std::string("tool (blowpipe) ") + Version() + "\n" +
                               "Blowfish CFB-8/CBC decryption: " + blowfish::ChoiceText() +
                               "\nSHA-1: " + sha1::ActiveKernel().name +
                               "\nBase64: " + base64::ActiveKernel().name + "\n";
  const ForcedKernels forced("bogus");
  const Tool tool("tool", kUsage);
  const char* const argv[] = {"/some/path/tool", "--vers", nullptr};
  CommandLine line;
  CapturedDescriptor error(STDERR_FILENO);
  CapturedDescriptor output(STDOUT_FILENO);
  EXPECT_EQ(tool.ParseCommandLine(2, argv, {}, line), 0);
  EXPECT_EQ(output.Text(), expected);
  EXPECT_EQ(error.Text(), "");
}

TEST(ToolTest, WarnsOnceOfEachKernelNameNoAlgorithmHas) {
  const Tool tool("tool", kUsage);
  const struct {
    const char* list;
    std::string warning;
  } cases[] = {
      {" portable , avx2\t", ""},
      {"portable,, bogus ,avx2,bogus,x86",
       "tool: BLOWPIPE_KERNELS: unknown kernel 'bogus'\n"
       "tool: BLOWPIPE_KERNELS: unknown kernel 'x86'\n"},
      {"", ""},
  };
  for (const auto& c : cases) {
    const ForcedKernels forced(c.list);
    CapturedDescriptor error(STDERR_FILENO);
    tool.WarnOfUnknownKernels();
    EXPECT_EQ(error.Text(), c.warning) << "'" << c.list << "'";
  }
}

}  // namespace
}  // namespace blowpipe
