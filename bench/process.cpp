// Running programs for the benchmarks.
#include "bench/process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <stdexcept>

#include "spawn/child_start.h"
#include "spawn/process_runner.h"

namespace blowpipe::bench {

double MonotonicSeconds() noexcept {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Joins whole seconds and nanoseconds into one number, so 12 s and 500,000,000 ns read as 12.5.
  // The clock has no meaningful zero, so only differences between two readings say something.
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

pid_t Spawn(const std::string& program, const std::vector<std::string>& arguments, int input,
            int output, const std::vector<std::string>& environment, int extra) {
  test::ChildStart start;
  start.path = program;
  start.argv = arguments;
  // Starting from this process's own environment keeps PATH and the rest, and the loop then sets
  // just the named variables on top.
  start.environment = test::CurrentEnvironment();
  for (const std::string& added : environment) {
    // The split is at the first '=', so "A=b=c" sets A to "b=c". An entry without '=' throws
    // before a child is started.
    const std::size_t equals = added.find('=');
    if (equals == std::string::npos) throw std::invalid_argument("not NAME=value: " + added);
    test::SetVariable(start.environment, added.substr(0, equals), added.substr(equals + 1));
  }
  // Each pair gives the descriptor here and then its number in the child. A negative value adds no
  // pair.
  if (input >= 0) start.descriptors.push_back({input, STDIN_FILENO});
  if (output >= 0) start.descriptors.push_back({output, STDOUT_FILENO});
  if (extra >= 0) start.descriptors.push_back({extra, 3});
  return test::StartChild(start);
}

ExitReport WaitFor(pid_t pid) {
  const test::ChildExit exit = *test::ReapChild(pid, true);
  return {exit.status, exit.usage};
}

bool ExitedCleanly(const ExitReport& report, std::string* how) {
  // WEXITSTATUS has a meaning only once WIFEXITED holds, so the order of the two tests matters. On
  // success `how` is left untouched.
  if (WIFEXITED(report.status) && WEXITSTATUS(report.status) == 0) return true;
  if (how != nullptr) {
    *how = WIFEXITED(report.status) ? "exit status " + std::to_string(WEXITSTATUS(report.status))
           : WIFSIGNALED(report.status) ? "signal " + std::to_string(WTERMSIG(report.status))
                                        : "status " + std::to_string(report.status);
  }
  return false;
}

}  // namespace blowpipe::bench
