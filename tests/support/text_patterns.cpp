#include "tests/support/text_patterns.h"

#include <regex>
#include <string>

namespace blowpipe::test {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsUpperHexDigit(char c) {
  return IsDigit(c) || (c >= 'A' && c <= 'F');
}
bool IsNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
// White space as ECMAScript's \s has it within one line of ASCII text.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

// Skips the digits at `at`; returns the position after them.
std::size_t SkipDigits(std::string_view text, std::size_t at) {
  while (at < text.size() && IsDigit(text[at])) ++at;
  return at;
}

}  // namespace

bool IsCallChainLine(std::string_view line) {
  constexpr std::string_view kLead = "  $";
  if (line.size() != kLead.size() + 8 || !line.starts_with(kLead)) return false;
  for (char c : line.substr(kLead.size())) {
    if (!IsUpperHexDigit(c)) return false;
  }
  return true;
}

std::optional<TracedCallLine> ParseTracedCallLine(std::string_view line) {
  std::size_t at = 0;
  // strace -f puts the process id first, once more than one process is traced.
  const std::size_t after_pid = SkipDigits(line, 0);
  if (after_pid > 0 && after_pid < line.size() && IsSpace(line[after_pid])) {
    at = after_pid;
    while (at < line.size() && IsSpace(line[at])) ++at;
  }
  TracedCallLine call;
  for (std::string_view name : {"read", "write"}) {
    if (line.substr(at).starts_with(name) && line.substr(at + name.size()).starts_with("(")) {
      call.name = std::string(name);
      at += name.size() + 1;
      break;
    }
  }
  if (call.name.empty()) return std::nullopt;
  const std::size_t after_fd = SkipDigits(line, at);
  if (after_fd == at || after_fd >= line.size() || line[after_fd] != ',') return std::nullopt;
  // The rest is anything up to the end of the line; a carriage return ends a line, as it does
  // for a regular expression's '.'.
  if (line.find('\r', after_fd) != std::string_view::npos) return std::nullopt;
  call.fd = std::stoi(std::string(line.substr(at, after_fd - at)));
  return call;
}

bool HasConfigurePlaceholder(std::string_view text) {
  for (std::size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
    std::size_t end = at + 1;
    while (end < text.size() && IsNameCharacter(text[end])) ++end;
    if (end > at + 1 && end < text.size() && text[end] == '@') return true;
  }
  return false;
}

bool MatchesWholly(const std::string& text, const std::string& pattern) {
  return std::regex_match(text, std::regex(pattern));
}

}  // namespace blowpipe::test
