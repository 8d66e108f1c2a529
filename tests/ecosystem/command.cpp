// Runs a tool for the ecosystem tests: fork, exec, and both output streams drained with poll.
#include "tests/ecosystem/command.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace blowpipe::test {
namespace {

[[noreturn]] void ThrowSystemError(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Appends what `fd` has to `text`; returns false at end of file.
bool Drain(int fd, std::string& text) {
  char chunk[4096];
  const ssize_t got = read(fd, chunk, sizeof chunk);
  if (got > 0) {
    text.append(chunk, static_cast<std::size_t>(got));
    return true;
  }
  return got < 0 && errno == EINTR;
}

}  // namespace

std::string CommandResult::Describe() const {
  std::string text = "$ " + command_line + "\n";
  if (exited) {
    text += "exit status " + std::to_string(exit_status);
  } else {
    text += "killed by signal " + std::to_string(signal);
  }
  text += "\n--- standard output\n" + out + "\n--- standard error\n" + err;
  return text;
}

CommandResult RunCommand(const std::vector<std::string>& argv, const CommandOptions& options) {
  if (argv.empty()) throw std::runtime_error("RunCommand: no command");
  CommandResult result;
  for (const std::string& word : argv) {
    result.command_line += (result.command_line.empty() ? "" : " ") + word;
  }

  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) ThrowSystemError("pipe");
  if (pipe2(err_pipe, O_CLOEXEC) != 0) ThrowSystemError("pipe");
  std::vector<char*> args;
  for (const std::string& word : argv) args.push_back(const_cast<char*>(word.c_str()));
  args.push_back(nullptr);

  const pid_t child = fork();
  if (child < 0) ThrowSystemError("fork");
  if (child == 0) {
    // Only async-signal-safe work would be strictly right here; the tests run one thread.
    const int null_input = open("/dev/null", O_RDONLY);
    if (null_input < 0 || dup2(null_input, STDIN_FILENO) < 0 ||
        dup2(out_pipe[1], STDOUT_FILENO) < 0 || dup2(err_pipe[1], STDERR_FILENO) < 0) {
      _exit(126);
    }
    for (const auto& [name, value] : options.environment) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) {
      std::perror(options.directory.c_str());
      _exit(126);
    }
    execvp(args[0], args.data());
    std::perror(args[0]);
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);

  pollfd streams[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* texts[2] = {&result.out, &result.err};
  int open_streams = 2;
  while (open_streams > 0) {
    if (poll(streams, 2, -1) < 0) {
      if (errno == EINTR) continue;
      ThrowSystemError("poll");
    }
    for (int i = 0; i < 2; ++i) {
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      if (!Drain(streams[i].fd, *texts[i])) {
        close(streams[i].fd);
        streams[i].fd = -1;
        --open_streams;
      }
    }
  }

  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) ThrowSystemError("waitpid");
  }
  result.exited = WIFEXITED(status);
  result.exit_status = result.exited ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace blowpipe::test
