// The fenced code blocks of a Markdown file, with the HTML comments that mark them.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace blowpipe::test {

// A fenced block and what the comments on the lines right before it say of it (blank lines may
// stand between them and the fence):
//   <!-- file: examples/consumer/cipher.cpp -->  the block is that file of the tree, byte for byte
//   <!-- not run: why -->                        the block is shown but no test runs it
//   <!-- needs: parallel pkg-config -->          it runs only where these commands are found;
//                                                "plain-build" needs a library built without
//                                                sanitizers, "static-library" the static one,
//                                                "machines" the ssh logins alpha and beta
//                                                (tests/ecosystem/ssh_machines.h)
struct MarkdownBlock {
  int line = 0;          // of the opening fence, counted from 1
  std::string language;  // the first word after the fence ("sh", "cpp", ...)
  std::string content;   // every line between the fences, each with its line feed
  std::string file;
  std::optional<std::string> not_run;
  std::vector<std::string> needs;
};

std::vector<MarkdownBlock> ReadMarkdownBlocks(const std::string& text);

}  // namespace blowpipe::test
