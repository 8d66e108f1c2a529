// The shapes the tests look for in a program's output, a trace or a file, checked by plain
// parsing: std::regex costs every test source that includes it several seconds of compile
// time, so what needs a full regular expression is matched here, in one place compiled once.
#ifndef BLOWPIPE_TESTS_SUPPORT_TEXT_PATTERNS_H_
#define BLOWPIPE_TESTS_SUPPORT_TEXT_PATTERNS_H_

#include <optional>
#include <string>
#include <string_view>

namespace blowpipe::test {

// A line of the failure report's call chain: two spaces, '$' and eight upper-case hex digits.
bool IsCallChainLine(std::string_view line);

// A read or write that strace traced, as it writes the line: an optional process id and
// white space, then `read(<fd>,` or `write(<fd>,` and the rest of the call.
struct TracedCallLine {
  std::string name;  // "read" or "write"
  int fd = -1;
};
// The call the line records, or nothing for any other line.
std::optional<TracedCallLine> ParseTracedCallLine(std::string_view line);

// Whether the text holds a configure placeholder left unreplaced: '@', a name of letters and
// underscores, '@'.
bool HasConfigurePlaceholder(std::string_view text);

// Whether the ECMAScript regular expression matches the whole text.
bool MatchesWholly(const std::string& text, const std::string& pattern);

}  // namespace blowpipe::test

#endif  // BLOWPIPE_TESTS_SUPPORT_TEXT_PATTERNS_H_
