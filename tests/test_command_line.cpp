// The tools' option parsing: GNU conventions, with the tool's own options beside --help and
// --version.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/command_line.h"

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
        // Long options only by their whole name.
        Case("abbreviation", {"--hel"}, {}, {}, "unrecognized option '--hel'"),
        Case("help_with_value", {"--help=x"}, {}, {}, "option '--help' doesn't allow an argument"),
        Case("flag_with_value", {"--verbose=1"}, {}, {},
             "option '--verbose' doesn't allow an argument"),
        Case("unknown_short", {"-h"}, {}, {}, "invalid option -- 'h'"),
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

}  // namespace
}  // namespace blowpipe
