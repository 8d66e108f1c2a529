// Reads the fenced code blocks of a Markdown file and their marking comments.
#include "tests/ecosystem/markdown.h"

#include <sstream>
#include <stdexcept>

namespace blowpipe::test {
namespace {

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

std::vector<std::string> Words(const std::string& text) {
  std::istringstream stream(text);
  std::vector<std::string> words;
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

}  // namespace

std::vector<MarkdownBlock> ReadMarkdownBlocks(const std::string& text) {
  std::vector<MarkdownBlock> blocks;
  MarkdownBlock pending;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    const std::string trimmed = Trim(line);
    if (StartsWith(trimmed, "<!--") && trimmed.size() >= 7 &&
        trimmed.compare(trimmed.size() - 3, 3, "-->") == 0) {
      const std::string comment = Trim(trimmed.substr(4, trimmed.size() - 7));
      if (StartsWith(comment, "file:")) pending.file = Trim(comment.substr(5));
      if (StartsWith(comment, "not run:")) pending.not_run = Trim(comment.substr(8));
      if (StartsWith(comment, "needs:")) pending.needs = Words(comment.substr(6));
      continue;
    }
    if (trimmed.empty()) continue;
    if (!StartsWith(trimmed, "```")) {
      pending = MarkdownBlock{};  // marks belong to the block right after them
      continue;
    }
    MarkdownBlock block = std::move(pending);
    pending = MarkdownBlock{};
    block.line = number;
    const std::vector<std::string> info = Words(trimmed.substr(3));
    if (!info.empty()) block.language = info.front();
    bool closed = false;
    while (std::getline(lines, line)) {
      ++number;
      if (Trim(line) == "```") {
        closed = true;
        break;
      }
      block.content += line + "\n";
    }
    if (!closed) {
      throw std::runtime_error("the block at line " + std::to_string(block.line) +
                               " is not closed");
    }
    blocks.push_back(std::move(block));
  }
  return blocks;
}

}  // namespace blowpipe::test
