// README.md and the documents of doc/ as a newcomer follows them: the programs they show are files
// of the tree that build and run, their shell blocks run as written, one after another in a
// directory of their own (README.md first, then doc/*.md by name), and their links lead somewhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "spawn/process_runner.h"
#include "tests/ecosystem/command.h"
#include "tests/ecosystem/markdown.h"
#include "tests/ecosystem/ssh_machines.h"
#include "tests/support/text_patterns.h"

namespace blowpipe::test {
namespace {

const std::string kSourceDir = BLOWPIPE_SOURCE_DIR;

// The documents whose blocks run, in the order a reader takes them: README.md, then doc/ by name.
std::vector<std::string> RunDocuments() {
  std::vector<std::string> documents;
  for (const auto& entry : std::filesystem::directory_iterator(kSourceDir + "/doc")) {
    if (entry.path().extension() == ".md")
      documents.push_back("doc/" + entry.path().filename().string());
  }
  std::sort(documents.begin(), documents.end());
  documents.insert(documents.begin(), "README.md");
  return documents;
}

struct DocumentBlock {
  std::string document;
  MarkdownBlock block;
};

std::vector<DocumentBlock> DocumentBlocks() {
  std::vector<DocumentBlock> blocks;
  for (const std::string& document : RunDocuments()) {
    for (MarkdownBlock& block : ReadMarkdownBlocks(ReadText(kSourceDir + "/" + document))) {
      blocks.push_back({document, std::move(block)});
    }
  }
  return blocks;
}

std::string Where(const DocumentBlock& entry) {
  return entry.document + " line " + std::to_string(entry.block.line);
}

TEST(ReadmeTest, BlocksThatNameAFileShowItAsItStands) {
  std::vector<std::string> shown;
  for (const DocumentBlock& entry : DocumentBlocks()) {
    const MarkdownBlock& block = entry.block;
    if (block.file.empty()) continue;
    shown.push_back(block.file);
    const std::string path = kSourceDir + "/" + block.file;
    if (!std::filesystem::is_regular_file(path)) {
      ADD_FAILURE() << Where(entry) << " names " << block.file << ", which does not exist";
      continue;
    }
    EXPECT_EQ(block.content, ReadText(path))
        << Where(entry) << " differs from " << block.file << "; copy the file into the block";
  }
  // The consumer project whole: its two programs and the CMake file that builds them.
  for (const char* file : {"examples/consumer/cipher.cpp", "examples/consumer/digest.cpp",
                           "examples/consumer/CMakeLists.txt"}) {
    EXPECT_NE(std::find(shown.begin(), shown.end(), file), shown.end())
        << "neither README.md nor doc/ shows " << file;
  }
}

TEST(ReadmeTest, EveryBlockOfCodeIsAFileOfTheTree) {
  for (const DocumentBlock& entry : DocumentBlocks()) {
    const MarkdownBlock& block = entry.block;
    if (block.language == "cpp" || block.language == "c++" || block.language == "cmake") {
      EXPECT_FALSE(block.file.empty())
          << Where(entry) << ": a " << block.language
          << " block must be a file of the tree that a test builds, marked <!-- file: path -->";
    }
  }
}

// The README's programs as this tree builds them (examples/CMakeLists.txt).
TEST(ReadmeTest, ProgramsPrintWhatTheyPromise) {
  struct Case {
    const char* name;
    const char* program;
    const char* output;  // a regular expression for the whole output
    const char* absent;  // text the output must not hold
  };
  const Case cases[] = {
      // 14 bytes of ciphertext in Base64, which is not the message's own Base64, and the
      // message back.
      {"cipher", BLOWPIPE_EXAMPLE_CIPHER,
       R"(ciphertext: [A-Za-z0-9+/]{19}=
plaintext:  attack at dawn
)",
       "YXR0YWNrIGF0IGRhd24="},
      {"digest", BLOWPIPE_EXAMPLE_DIGEST,
       R"(SHA-1 of "abc": qZk\+NkcGgWq6PiVxeFDCbJzQ2J0=
read back: same
refused: Base64: Incorrect string format
blowpipe )" BLOWPIPE_VERSION_TEXT R"(
)",
       "different"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const CommandResult result = RunCommand({test.program});
    ASSERT_TRUE(result.Succeeded()) << result.Describe();
    EXPECT_TRUE(MatchesWholly(result.out, test.output)) << result.out;
    EXPECT_EQ(result.out.find(test.absent), std::string::npos) << result.out;
  }
}

// GitHub's anchor for a heading: lower case, spaces as hyphens, other punctuation left out.
std::string Anchor(const std::string& heading) {
  std::string anchor;
  for (const char c : heading) {
    if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
      anchor += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (c == ' ' || c == '-' || c == '_') {
      anchor += c == ' ' ? '-' : c;
    }
  }
  return anchor;
}

std::set<std::string> Anchors(const std::string& text) {
  std::set<std::string> anchors;
  std::istringstream lines(text);
  bool in_block = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("```")) in_block = !in_block;
    if (in_block || !line.starts_with("#")) continue;
    const auto title = line.find_first_not_of('#');
    if (title != std::string::npos) anchors.insert(Anchor(line.substr(title + 1)));
  }
  return anchors;
}

// Every link of the documents to a file of the tree finds it, and every link to a heading (of
// the same document or another) finds the heading: a document moved or a heading renamed
// breaks no link unnoticed.
TEST(ReadmeTest, LinksLeadToFilesAndHeadingsThatExist) {
  std::vector<std::string> documents = RunDocuments();
  documents.push_back("tests/README.md");
  documents.push_back("bench/README.md");
  for (const std::string& document : documents) {
    SCOPED_TRACE(document);
    const std::filesystem::path path = kSourceDir + "/" + document;
    ASSERT_TRUE(std::filesystem::is_regular_file(path)) << document << " does not exist";
    const std::string text = ReadText(path.string());
    for (auto at = text.find("]("); at != std::string::npos; at = text.find("](", at + 2)) {
      const auto end = text.find(')', at);
      if (end == std::string::npos) break;
      const std::string target = text.substr(at + 2, end - at - 2);
      if (target.starts_with("http://") || target.starts_with("https://")) continue;
      const auto hash = target.find('#');
      const std::string file = target.substr(0, hash);
      const std::filesystem::path linked = file.empty() ? path : path.parent_path() / file;
      if (!std::filesystem::exists(linked)) {
        ADD_FAILURE() << document << " links to " << target << ", which does not exist";
        continue;
      }
      if (hash == std::string::npos) continue;
      const std::string heading = target.substr(hash + 1);
      EXPECT_TRUE(Anchors(ReadText(linked.string())).contains(heading))
          << document << " links to " << target << ", a heading that does not exist";
    }
  }
}

bool IsShell(const MarkdownBlock& block) {
  return block.language == "sh" || block.language == "bash" || block.language == "shell";
}

// Runs every shell block that is not marked "not run", in README order, each in a shell of its
// own (so each stands as a reader would paste it), all in one directory that stands for a clone:
// build/ is this build tree and examples/ the source's. HOME is a directory of its own, so the
// README's ~/.local install lands there, and its bin/ is on PATH. The blocks that need machines
// get the ssh logins alpha and beta, started for the first of them, whose sessions find the
// programs in that same ~/.local/bin.
TEST(ReadmeTest, ShellBlocksRunAsWritten) {
  if (!BLOWPIPE_INSTALL_RULES) {
    GTEST_SKIP() << "the blocks run the programs as installed, and this tree is configured with "
                    "BLOWPIPE_INSTALL=OFF";
  }
  const ScratchDirectory clone;
  const std::string home = clone.Path() + "/home";
  std::filesystem::create_directory(home);
  std::filesystem::create_directory_symlink(kSourceDir + "/examples", clone.Path() + "/examples");
  std::filesystem::create_directory_symlink(BLOWPIPE_BUILD_DIR, clone.Path() + "/build");

  const ScratchDirectory machines_directory;
  std::unique_ptr<SshMachines> machines;
  const std::string client_directory = SshMachines::ClientDirectory(machines_directory.Path());

  const char* path = std::getenv("PATH");
  CommandOptions options;
  options.directory = clone.Path();
  options.environment = {
      {"HOME", home},
      {"PATH",
       client_directory + ":" + home + "/.local/bin:" + (path != nullptr ? path : "/usr/bin:/bin")},
      {"BLOWPIPE_KEY_FILE", std::nullopt},
      {"PKG_CONFIG_PATH", std::nullopt},
      {"CMAKE_PREFIX_PATH", std::nullopt},
      // A make that runs this test must not hand its job server to the blocks' builds.
      {"MAKEFLAGS", std::nullopt},
      {"MFLAGS", std::nullopt},
      {"MAKELEVEL", std::nullopt},
  };

  std::vector<std::string> skipped;
  for (const DocumentBlock& entry : DocumentBlocks()) {
    const MarkdownBlock& block = entry.block;
    if (!IsShell(block) || block.not_run) continue;
    std::string missing;
    for (const std::string& need : block.needs) {
      if (need == "plain-build") {
        if (kBuiltWithSanitizer) missing += " a library built without sanitizers";
      } else if (need == "static-library") {
        if (BLOWPIPE_SHARED_LIBRARY) missing += " the static library";
      } else if (need == "machines") {
        if (const std::string why = SshMachines::Unavailable(); !why.empty()) {
          missing += " machines to log in to: " + why;
        } else if (FindProgram("rsync").empty()) {
          missing += " rsync";
        } else if (!machines) {
          machines = std::make_unique<SshMachines>(machines_directory.Path(),
                                                   std::vector<std::string>{"alpha", "beta"},
                                                   home + "/.local/bin:/usr/bin:/bin");
        }
      } else if (FindProgram(need).empty()) {
        missing += " " + need;
      }
    }
    if (!missing.empty()) {
      skipped.push_back(Where(entry) + " (needs" + missing + ")");
      continue;
    }
    std::string name = entry.document + "-line-" + std::to_string(block.line) + ".sh";
    std::replace(name.begin(), name.end(), '/', '-');
    const std::string script = clone.WriteFile(name, block.content);
    // A block marked sh must stand in a POSIX shell (dash parses no <(...), and has no
    // pipefail); one that needs bash says so. Every block runs under bash with pipefail, so a
    // failure anywhere in a pipeline counts.
    if (block.language == "sh") {
      EXPECT_EQ(block.content.find("pipefail"), std::string::npos)
          << Where(entry) << " sets pipefail, which sh lacks: mark it bash";
      const CommandResult parsed = RunCommand({"sh", "-n", script}, options);
      EXPECT_TRUE(parsed.Succeeded()) << Where(entry) << " is not POSIX shell: mark it bash\n"
                                      << parsed.Describe();
    }
    const CommandResult result = RunCommand({"bash", "-euo", "pipefail", script}, options);
    ASSERT_TRUE(result.Succeeded()) << Where(entry) << " fails as written:\n"
                                    << block.content << "\n"
                                    << result.Describe();
  }
  if (!skipped.empty()) {
    std::string list;
    for (const std::string& entry : skipped) list += "\n  " + entry;
    GTEST_SKIP() << "every other block ran as written; skipped:" << list;
  }
}

// README's Requirements install exactly what CI installs: its apt-get line names the packages of
// .ci/packages.txt, in that order.
TEST(ReadmeTest, AptGetLineNamesThePackageList) {
  const auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = std::min(text.find('\n', start), text.size());
      out.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return out;
  };
  std::vector<std::string> listed;
  for (const std::string& line : lines(ReadText(kSourceDir + "/.ci/packages.txt"))) {
    if (!line.empty() && line[0] != '#') listed.push_back(line);
  }
  const std::string install = "sudo apt-get install ";
  std::vector<std::string> apt_lines;
  for (const MarkdownBlock& block : ReadMarkdownBlocks(ReadText(kSourceDir + "/README.md"))) {
    for (const std::string& line : lines(block.content)) {
      if (line.starts_with(install) && line.find("./") == std::string::npos) {
        apt_lines.push_back(line);
      }
    }
  }
  ASSERT_EQ(apt_lines.size(), 1u) << "README should have one apt-get line of Debian packages";
  std::vector<std::string> named;
  const std::string& words = apt_lines[0];
  for (std::size_t start = install.size(); start < words.size();) {
    const std::size_t end = std::min(words.find(' ', start), words.size());
    if (end > start) named.push_back(words.substr(start, end - start));
    start = end + 1;
  }
  EXPECT_EQ(named, listed) << "README's apt-get line and .ci/packages.txt differ";
}

}  // namespace
}  // namespace blowpipe::test
