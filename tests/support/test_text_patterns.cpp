// The plain parsers that the tests use in place of regular expressions agree with those
// expressions, on the lines the programs write and on the near misses around them.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/text_patterns.h"

namespace blowpipe::test {
namespace {

TEST(TextPatternsTest, CallChainLineIsTwoSpacesDollarAndEightHexDigits) {
  const char* const lines[] = {
      "  $0040A1F3",  "  $DEADBEEF", "  $0040a1f3", "  $0040A1F",  "  $0040A1F30",  " $0040A1F3",
      "   $0040A1F3", "  0040A1F3",  "  $0040G1F3", "\t$0040A1F3", "  $0040A1F3\n", "",
  };
  for (const std::string line : lines) {
    EXPECT_EQ(IsCallChainLine(line), MatchesWholly(line, R"(  \$[0-9A-F]{8})"))
        << '"' << line << '"';
  }
}

TEST(TextPatternsTest, TracedCallLineGivesTheCallAndItsDescriptor) {
  const std::string pattern = R"(^(?:\d+\s+)?(read|write)\((\d+),.*)";
  struct Case {
    std::string line;
    std::optional<TracedCallLine> call;
  };
  const Case cases[] = {
      {R"(read(0, "abc", 65536) = 3)", TracedCallLine{"read", 0}},
      {R"(write(1, "abc", 3) = 3)", TracedCallLine{"write", 1}},
      {R"(4711  read(0, "", 65536) = -1 EIO (Input/output error) (INJECTED))",
       TracedCallLine{"read", 0}},
      {"4711 \t write(12, \"\", 3)", TracedCallLine{"write", 12}},
      {"write(1,", TracedCallLine{"write", 1}},
      {"4711\rwrite(1, \"\", 1) = 1", TracedCallLine{"write", 1}},
      {"write(1, \"\"\r, 1) = 1", std::nullopt},
      {"4711write(1, \"\", 1) = 1", std::nullopt},
      {" write(1, \"\", 1) = 1", std::nullopt},
      {"pread64(3, \"\", 8, 0) = 8", std::nullopt},
      {"readv(0, [], 1) = 0", std::nullopt},
      {"read(, \"\", 1) = 1", std::nullopt},
      {"read(1 \"\", 1) = 1", std::nullopt},
      {"read (0, \"\", 1) = 1", std::nullopt},
      {"+++ exited with 0 +++", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE('"' + test.line + '"');
    const std::optional<TracedCallLine> call = ParseTracedCallLine(test.line);
    EXPECT_EQ(call.has_value(), MatchesWholly(test.line, pattern));
    ASSERT_EQ(call.has_value(), test.call.has_value());
    if (call) {
      EXPECT_EQ(call->name, test.call->name);
      EXPECT_EQ(call->fd, test.call->fd);
    }
  }
}

TEST(TextPatternsTest, ConfigurePlaceholderIsANameBetweenAtSigns) {
  const char* const texts[] = {
      "blowpipe @PROJECT_VERSION@",
      "@a@",
      "x@b_c@y",
      "mail@example.org",
      "@@",
      "@ VERSION@",
      "@VERSION",
      "@1@",
      "@@VERSION@",
      "@V-1@ @",
      "a@ @b@ c",
      ".TH BLOWPIPE",
      "",
  };
  for (const std::string text : texts) {
    EXPECT_EQ(HasConfigurePlaceholder(text), MatchesWholly(text, R"([\s\S]*@[A-Za-z_]+@[\s\S]*)"))
        << '"' << text << '"';
  }
  EXPECT_TRUE(HasConfigurePlaceholder(".TH X\n@VERSION@\n"));
  EXPECT_FALSE(HasConfigurePlaceholder(".TH X\nbug reports to someone@example.org\n"));
}

}  // namespace
}  // namespace blowpipe::test
