// The command-line conventions of this project's tools: --help and --version, options in the GNU
// manner, diagnostics on standard error that start with the tool's name, and the exit statuses
// 1 for a failure and 2 for a usage error. (The blowpipe filter itself keeps its fixed contract
// and takes no part in these.)
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace blowpipe {

inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsageError = 2;

// Ids of the two options every tool takes; a tool's own options take other ids.
inline constexpr int kHelpOption = -1;
inline constexpr int kVersionOption = -2;

// One option a tool takes beside --help and --version.
struct OptionDefinition {
  int id = 0;
  std::string_view long_name;   // "key" for --key; empty for none
  char short_name = '\0';       // 'k' for -k; '\0' for none
  bool takes_argument = false;  // --key=FILE, --key FILE, -k FILE or -kFILE
};

struct ParsedOption {
  int id = 0;
  std::string_view argument;  // empty for an option that takes none
};

struct CommandLine {
  std::vector<ParsedOption> options;  // in the order given
  std::vector<std::string_view> operands;
};

// Parses `arguments` (argv without the program's name) against `options` and the standard
// --help and --version with glibc's getopt_long: long options by their name or any unambiguous
// prefix of it ("--name", "--na", "--name=value"), short options alone or in clusters ("-ab",
// "-kFILE"), options and operands in any order, "--" ending the options and "-" an operand.
// Parsing stops at the first --help or --version, which is then the last entry of
// `line.options`, so that what comes after it is not judged. Returns the usage error in the
// words getopt_long would print, such as "unrecognized option '--x'", "invalid option -- 'x'" or
// "option '--v' is ambiguous; possibilities: '--version' '--verbose'"; `line` then holds what
// came before it. An abbreviation that is unambiguous today can become ambiguous when an option
// is added: scripts should spell options out. getopt_long keeps its state in globals, which each
// call resets: calls may follow each other, but not run in two threads at once.
std::optional<std::string> ParseArguments(std::span<const char* const> arguments,
                                          std::span<const OptionDefinition> options,
                                          CommandLine& line);

// A tool's identity and its ways of speaking. Every diagnostic is one line on standard error,
// "name: message" or "name: what: why", written in one request and built without heap memory,
// so that it can still be given when memory is exhausted; a line longer than 4096 bytes is cut
// short, still ending with its line feed. A diagnostic that cannot be written is lost: there is
// nobody left to tell.
class Tool {
 public:
  // `name` starts every diagnostic and is the tool's installed name, whatever path it was run
  // by. `usage` is the whole --help text, ending with a line feed.
  Tool(std::string_view name, std::string_view usage) noexcept : name_(name), usage_(usage) {}

  std::string_view Name() const noexcept { return name_; }

  // Parses the command line (argv as main receives it). Returns nullopt when the tool is to run
  // with `line`, or the status it is to exit with at once: 0 after printing the usage text
  // (--help) or the version (--version) on standard output, 1 when that output cannot be
  // written, 2 after a usage error. The version is "name (blowpipe) <version>", then a line
  // "<algorithm>: <kernel>" for each algorithm with the kernel it runs on this CPU. Writes
  // nothing else: the blowpipe filter, whose standard error carries nothing, parses through it.
  std::optional<int> ParseCommandLine(int argc, const char* const* argv,
                                      std::span<const OptionDefinition> options,
                                      CommandLine& line) const;

  // "name: BLOWPIPE_KERNELS: unknown kernel 'x'" for each name in that variable that is no
  // kernel of this build, each once: a misspelt name would otherwise leave every algorithm on
  // its portable kernel without a word.
  void WarnOfUnknownKernels() const noexcept;

  // "name: message", then "Try 'name --help' for more information."; returns 2.
  int UsageError(std::string_view message) const noexcept;
  // "name: message"; returns 1.
  int Fail(std::string_view message) const noexcept;
  // "name: what: why"; returns 1.
  int Fail(std::string_view what, std::string_view why) const noexcept;
  // The same lines for what does not fail the run: a warning, or a notice such as statistics.
  void Warn(std::string_view message) const noexcept { Fail(message); }
  void Warn(std::string_view what, std::string_view why) const noexcept { Fail(what, why); }
  void Notice(std::string_view message) const noexcept { Fail(message); }

 private:
  std::string_view name_;
  std::string_view usage_;
};

}  // namespace blowpipe
