// Runs a tool (cmake, a compiler, pkg-config, man, a shell) for the ecosystem tests and keeps
// what it printed on each stream.
#pragma once

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace blowpipe::test {

// `text` as a GoogleTest parameter name: every character but letters and digits becomes '_'.
inline std::string AsTestName(std::string text) {
  std::replace_if(
      text.begin(), text.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
      '_');
  return text;
}

struct CommandResult {
  bool exited = false;
  int exit_status = -1;
  int signal = 0;
  std::string out;
  std::string err;

  bool Succeeded() const noexcept { return exited && exit_status == 0; }
  // The command line, how it ended and everything it printed, for a failure message.
  std::string Describe() const;

  std::string command_line;
};

struct CommandOptions {
  // The working directory ("": this process's).
  std::string directory;
  // Changes to this process's environment: a value sets the variable, none removes it.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
};

// Runs `argv` (argv[0] is looked up on PATH, the changed one if it is changed) with standard
// input from /dev/null, and waits for it to end. Throws std::runtime_error when it cannot start.
CommandResult RunCommand(const std::vector<std::string>& argv, const CommandOptions& options = {});

// Inside a test: the command `result` must have exited with status 0, or the test stops with
// everything it printed.
#define ASSERT_RUNS(result)                                       \
  do {                                                            \
    const CommandResult& run_result = (result);                   \
    ASSERT_TRUE(run_result.Succeeded()) << run_result.Describe(); \
  } while (false)

// The contents of the file at `path`; throws std::runtime_error when it cannot be read.
std::string ReadText(const std::string& path);

}  // namespace blowpipe::test
