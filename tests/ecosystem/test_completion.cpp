// The bash completions of completion/: each offers exactly the long options that the program's
// --help lists, so that an option added to one is not missing from the other, and the findkey
// options that take a file complete file names where those that take a value offer nothing.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "spawn/process_runner.h"
#include "tests/ecosystem/command.h"

namespace blowpipe::test {
namespace {

// What the completion function of `program` offers for the command line `words`, the last
// being the word under the cursor, run from `directory`.
std::set<std::string> Offered(const std::string& program, const std::vector<std::string>& words,
                              const std::string& directory = BLOWPIPE_SOURCE_DIR) {
  std::string function = "_" + program;
  for (char& c : function) c = c == '-' ? '_' : c;
  std::string script = "source '" BLOWPIPE_SOURCE_DIR "/completion/" + program + "'; COMP_WORDS=(";
  for (const std::string& word : words) script += "'" + word + "' ";
  script += "); COMP_CWORD=" + std::to_string(words.size() - 1) + "; " + function +
            "; printf '%s\\n' \"${COMPREPLY[@]}\"";
  CommandOptions options;
  options.directory = directory;
  const CommandResult result = RunCommand({"bash", "-c", script}, options);
  EXPECT_TRUE(result.Succeeded()) << result.Describe();
  std::set<std::string> offered;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) offered.insert(line);
  }
  return offered;
}

TEST(CompletionTest, OffersTheLongOptionsOfTheHelpText) {
  for (const std::string program : {"blowpipe-encrypt", "blowpipe-findkey"}) {
    SCOPED_TRACE(program);
    const CommandResult help = RunCommand({BLOWPIPE_BUILD_DIR "/" + program, "--help"});
    ASSERT_RUNS(help);
    std::set<std::string> listed;
    const std::regex long_option("^ +(-., )?(--[a-z-]+)");
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);) {
      std::smatch match;
      if (std::regex_search(line, match, long_option)) listed.insert(match[2]);
    }
    EXPECT_FALSE(listed.empty()) << help.out;
    EXPECT_EQ(Offered(program, {program, "--"}), listed);
  }
}

TEST(CompletionTest, FindKeyCompletesFilesWhereItTakesOne) {
  const ScratchDirectory scratch;
  scratch.WriteFile("note.bin", "");
  scratch.WriteFile("notes.txt", "");
  const std::set<std::string> files = {"note.bin", "notes.txt"};
  const struct {
    std::vector<std::string> words;
    std::set<std::string> offered;
  } cases[] = {
      {{"blowpipe-findkey", "no"}, files},
      {{"blowpipe-findkey", "--key-out", "no"}, files},
      {{"blowpipe-findkey", "-o", "note."}, {"note.bin"}},
      {{"blowpipe-findkey", "--known-file", ""}, files},
      {{"blowpipe-findkey", "--known", "no"}, {}},
      {{"blowpipe-findkey", "-c", ""}, {}},
      {{"blowpipe-findkey", "--kn"},
       {"--known", "--known-hex", "--known-file", "--known-anywhere"}},
      {{"blowpipe-encrypt", "no"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.back() + " after " + c.words[c.words.size() - 2]);
    EXPECT_EQ(Offered(c.words.front(), c.words, scratch.Path()), c.offered);
  }
}

}  // namespace
}  // namespace blowpipe::test
