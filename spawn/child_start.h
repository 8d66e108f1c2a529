// Starting a program as a child process and reaping it: the one spawner the tests and the
// benchmarks share. It builds without GoogleTest, since the benchmark tree may have none.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace blowpipe::test {

// Throws std::runtime_error naming `what` and errno's text.
[[noreturn]] void ThrowSystemError(const std::string& what);

// Owns one descriptor, closed at destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  void Reset() noexcept;

 private:
  int fd_ = -1;
};

// `fd` owned, or a thrown system error naming `what` when it is negative.
UniqueFd CheckedFd(int fd, const std::string& what);
void SetNonBlocking(int fd);

struct PipeEnds {
  UniqueFd read;
  UniqueFd write;
};

// A pipe whose ends are both close-on-exec.
PipeEnds MakePipe();

// One descriptor of the child: this process's `source` becomes `target` there; a `source` of
// -1 closes `target` in the child.
struct ChildDescriptor {
  int source;
  int target;
};

// What the child is started with. Signals are unblocked in it; SIGPIPE and SIGXFSZ take their
// default action unless ignored here.
struct ChildStart {
  // The program's path, not searched for ("": argv[0]).
  std::string path;
  // The program's arguments, argument 0 included.
  std::vector<std::string> argv;
  // The whole environment, one "NAME=value" entry each.
  std::vector<std::string> environment;
  // Every descriptor the child gets; all others this process holds are closed at exec, even
  // those not marked close-on-exec.
  std::vector<ChildDescriptor> descriptors;
  std::optional<rlim_t> address_space_limit;  // RLIMIT_AS, bytes
  std::optional<rlim_t> file_size_limit;      // RLIMIT_FSIZE, bytes
  // RLIMIT_CORE's soft limit, bytes; never above the hard limit, which stays as it is.
  std::optional<rlim_t> core_size_limit;
  std::string working_directory;  // "": this process's
  // The child runs as this user and group, with no supplementary groups (needs root).
  std::optional<std::pair<uid_t, gid_t>> user;
  bool ignore_sigpipe = false;
  bool ignore_sigxfsz = false;
  // A signal (0: none) that takes its default action in the child, whatever this process
  // inherited, so that a test sending it meets that action.
  int default_action_signal = 0;
  // No address-space randomisation for the child.
  bool fixed_address_layout = false;
};

// Starts the child and returns its pid once it runs the program. Throws std::runtime_error,
// with the child reaped, when the program cannot be started or the set-up fails.
pid_t StartChild(const ChildStart& start);

// How a child ended, as wait4 reports it.
struct ChildExit {
  int status = 0;
  rusage usage{};  // the child's own; ru_maxrss in KiB
};

// Reaps `pid` once it has ended; with `block`, waits for that (retrying on EINTR). Returns
// nothing while it still runs.
std::optional<ChildExit> ReapChild(pid_t pid, bool block);

// Kills and reaps the child on every way out that has not reaped it.
class ChildGuard {
 public:
  explicit ChildGuard(pid_t pid) : pid_(pid) {}
  ~ChildGuard();
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;

  pid_t pid() const noexcept { return pid_; }
  // Reaps the child if it has ended (or waits for it when `block`); true once reaped.
  bool Reap(bool block);
  // Once reaped: how it ended.
  const ChildExit& Exit() const noexcept { return exit_; }

 private:
  pid_t pid_;
  bool reaped_ = false;
  ChildExit exit_;
};

}  // namespace blowpipe::test
