// Starting and reaping child processes.
#include "spawn/child_start.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/personality.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#if __has_include(<linux/close_range.h>)
#include <linux/close_range.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace blowpipe::test {

void ThrowSystemError(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    Reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void UniqueFd::Reset() noexcept {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

UniqueFd CheckedFd(int fd, const std::string& what) {
  if (fd < 0) ThrowSystemError(what);
  return UniqueFd(fd);
}

void SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) ThrowSystemError("fcntl");
}

PipeEnds MakePipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) ThrowSystemError("pipe2");
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

namespace {

// Everything the child needs, made before the fork: between fork and exec only
// async-signal-safe calls may run, so nothing there allocates.
struct PreparedStart {
  const char* path = nullptr;
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::vector<int> staging;
  // Every descriptor moves above all target numbers first, so no dup2 lands on a source that
  // is still to be moved.
  int staging_floor = STDERR_FILENO + 1;
  PipeEnds exec_error;
};

std::vector<char*> CStrings(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (const std::string& text : strings) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

[[noreturn]] void FailChild(int error_fd) {
  const int error = errno;
  [[maybe_unused]] const ssize_t ignored = write(error_fd, &error, sizeof error);
  _exit(127);
}

void SetDisposition(int signal_number, bool ignore) {
  struct sigaction action {};
  action.sa_handler = ignore ? SIG_IGN : SIG_DFL;
  sigaction(signal_number, &action, nullptr);
}

void SetSignals(const ChildStart& start) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  SetDisposition(SIGPIPE, start.ignore_sigpipe);
  SetDisposition(SIGXFSZ, start.ignore_sigxfsz);
  if (start.default_action_signal != 0) SetDisposition(start.default_action_signal, false);
}

bool SetLimit(int resource, const std::optional<rlim_t>& bytes) {
  if (!bytes) return true;
  const rlimit limit{*bytes, *bytes};
  return setrlimit(resource, &limit) == 0;
}

// False, with errno set, when a part of the set-up fails.
bool SetUpProcess(const ChildStart& start) {
  if (start.fixed_address_layout && personality(ADDR_NO_RANDOMIZE) < 0) return false;
  if (!SetLimit(RLIMIT_AS, start.address_space_limit) ||
      !SetLimit(RLIMIT_FSIZE, start.file_size_limit)) {
    return false;
  }
  if (start.core_size_limit) {
    rlimit limit{};
    if (getrlimit(RLIMIT_CORE, &limit) != 0) return false;
    limit.rlim_cur = std::min(*start.core_size_limit, limit.rlim_max);
    if (setrlimit(RLIMIT_CORE, &limit) != 0) return false;
  }
  if (!start.working_directory.empty() && chdir(start.working_directory.c_str()) != 0) {
    return false;
  }
  if (start.user && (setgroups(0, nullptr) != 0 || setgid(start.user->second) != 0 ||
                     setuid(start.user->first) != 0)) {
    return false;
  }
  return true;
}

bool PlaceDescriptors(const std::vector<ChildDescriptor>& plan, PreparedStart& prepared) {
  for (std::size_t i = 0; i < plan.size(); ++i) {
    prepared.staging[i] = -1;
    if (plan[i].source >= 0) {
      prepared.staging[i] = fcntl(plan[i].source, F_DUPFD_CLOEXEC, prepared.staging_floor);
      if (prepared.staging[i] < 0) return false;
    }
  }
#if defined(SYS_close_range) && defined(CLOSE_RANGE_CLOEXEC)
  // Descriptors this process inherited without close-on-exec stay out of the child.
  syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
#endif
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (prepared.staging[i] < 0) {
      close(plan[i].target);
    } else if (dup2(prepared.staging[i], plan[i].target) < 0) {
      return false;
    }
  }
  return true;
}

[[noreturn]] void RunChild(const ChildStart& start, PreparedStart& prepared) {
  const int error_fd = prepared.exec_error.write.get();
  SetSignals(start);
  if (!SetUpProcess(start) || !PlaceDescriptors(start.descriptors, prepared)) {
    FailChild(error_fd);
  }
  execve(prepared.path, prepared.argv.data(), prepared.envp.data());
  FailChild(error_fd);
}

PreparedStart Prepare(const ChildStart& start) {
  if (start.argv.empty()) throw std::invalid_argument("no program to run");
  PreparedStart prepared;
  prepared.path = start.path.empty() ? start.argv[0].c_str() : start.path.c_str();
  prepared.argv = CStrings(start.argv);
  prepared.envp = CStrings(start.environment);
  prepared.staging.resize(start.descriptors.size());
  for (const ChildDescriptor& descriptor : start.descriptors) {
    prepared.staging_floor = std::max(prepared.staging_floor, descriptor.target + 1);
  }
  prepared.exec_error = MakePipe();
  return prepared;
}

}  // namespace

pid_t StartChild(const ChildStart& start) {
  PreparedStart prepared = Prepare(start);
  const pid_t pid = fork();
  if (pid < 0) ThrowSystemError("fork");
  if (pid == 0) RunChild(start, prepared);

  // The write end closes at exec: a read that ends without an error number means the program
  // runs.
  prepared.exec_error.write.Reset();
  int exec_errno = 0;
  ssize_t got;
  while ((got = read(prepared.exec_error.read.get(), &exec_errno, sizeof exec_errno)) < 0 &&
         errno == EINTR) {
  }
  if (got > 0) {
    ReapChild(pid, true);
    throw std::runtime_error("cannot run " + std::string(prepared.path) + ": " +
                             std::strerror(exec_errno));
  }
  return pid;
}

std::optional<ChildExit> ReapChild(pid_t pid, bool block) {
  ChildExit exit;
  for (;;) {
    const pid_t got = wait4(pid, &exit.status, block ? 0 : WNOHANG, &exit.usage);
    if (got == pid) return exit;
    if (got < 0 && errno == EINTR && block) continue;
    if (got < 0 && block) ThrowSystemError("wait4");
    return std::nullopt;
  }
}

ChildGuard::~ChildGuard() {
  if (reaped_) return;
  kill(pid_, SIGKILL);
  try {
    ReapChild(pid_, true);
  } catch (const std::runtime_error&) {
    // Already reaped by someone else: nothing is left to wait for.
  }
}

bool ChildGuard::Reap(bool block) {
  if (reaped_) return true;
  if (std::optional<ChildExit> exit = ReapChild(pid_, block)) {
    exit_ = *exit;
    reaped_ = true;
  }
  return reaped_;
}

}  // namespace blowpipe::test
