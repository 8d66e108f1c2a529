// Child processes for the tests.
#include "tests/process_runner.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#if __has_include(<linux/close_range.h>)
#include <linux/close_range.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <stdexcept>

// Runs a program as a child process on descriptors the test chose and reports its output, its end
// and its use of resources. RunProcess checks the setup, makes the descriptors, fills the input
// pipe, starts the child, and then hands over to Run. Run's loop alternates between reaping and
// one round of polling, writing and reading, until the child has ended or the timeout has killed
// it. Run writes through references into the caller's result and descriptors, so both must outlive
// it. The remaining functions build setups, edit environments, find programs and manage scratch
// directories.
extern char** environ;

namespace blowpipe::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kStagingBytes = 64 * 1024;
constexpr std::size_t kUnpaced = std::numeric_limits<std::size_t>::max();
// Poll intervals: short while the runner watches the child's state, which raises no event.
constexpr int kWatchIntervalMs = 1;
constexpr int kIdleIntervalMs = 20;

[[noreturn]] void ThrowSystemError(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  void Reset() noexcept {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

UniqueFd CheckedFd(int fd, const std::string& what) {
  if (fd < 0) ThrowSystemError(what);
  return UniqueFd(fd);
}

void SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) ThrowSystemError("fcntl");
}

struct PipeEnds {
  UniqueFd read;
  UniqueFd write;
};

PipeEnds MakePipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) ThrowSystemError("pipe2");
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

struct Pty {
  UniqueFd master;
  UniqueFd slave;
};

Pty OpenRawPty() {
  Pty pty;
  pty.master = CheckedFd(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC), "posix_openpt");
  char name[128];
  if (grantpt(pty.master.get()) != 0 || unlockpt(pty.master.get()) != 0 ||
      ptsname_r(pty.master.get(), name, sizeof name) != 0) {
    ThrowSystemError("pty setup");
  }
  pty.slave = CheckedFd(open(name, O_RDWR | O_NOCTTY | O_CLOEXEC), name);
  // Raw: no line editing, no echo, no byte translated, each byte readable as it arrives.
  termios settings{};
  if (tcgetattr(pty.slave.get(), &settings) != 0) ThrowSystemError("tcgetattr");
  cfmakeraw(&settings);
  if (tcsetattr(pty.slave.get(), TCSANOW, &settings) != 0) ThrowSystemError("tcsetattr");
  SetNonBlocking(pty.master.get());
  return pty;
}

int BytesInPipe(int fd) {
  int count = 0;
  if (ioctl(fd, FIONREAD, &count) != 0) ThrowSystemError("FIONREAD");
  return count;
}

// Writes into a pipe whose reader may have gone while the runner writes: the write then fails
// with EPIPE instead of ending the test process. A SIGPIPE raised meanwhile is taken before the
// signal mask is restored.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&sigpipe_);
    sigaddset(&sigpipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &sigpipe_, &previous_);
  }
  ~SigpipeBlock() {
    // A pending SIGPIPE is taken only if the thread did not block that signal before; otherwise it
    // may be the caller's own and stays pending. The zero timeout keeps sigtimedwait from waiting.
    // Restoring the mask first would deliver the signal and, under its default action, end the
    // process.
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    if (!sigismember(&previous_, SIGPIPE) && sigismember(&pending, SIGPIPE)) {
      const timespec no_wait{0, 0};
      sigtimedwait(&sigpipe_, nullptr, &no_wait);
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t sigpipe_;
  sigset_t previous_;
};

// Kills and reaps the child on every way out of RunProcess that has not reaped it.
class ChildGuard {
 public:
  explicit ChildGuard(pid_t pid) : pid_(pid) {}
  ~ChildGuard() {
    if (reaped_) return;
    kill(pid_, SIGKILL);
    int status;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;

  pid_t pid() const noexcept { return pid_; }
  bool reaped() const noexcept { return reaped_; }
  // Reaps the child if it has ended (or waits for it when `block`); true once reaped.
  bool Reap(int& status, bool block) {
    if (reaped_) return true;
    const pid_t got = wait4(pid_, &status, block ? 0 : WNOHANG, &usage_);
    if (got == pid_) reaped_ = true;
    return reaped_;
  }
  // Once reaped: the child's resource use.
  const rusage& Usage() const noexcept { return usage_; }

 private:
  pid_t pid_;
  bool reaped_ = false;
  rusage usage_{};
};

// The input in the order it is to be written, from the bytes or from the source.
class InputFeeder {
 public:
  explicit InputFeeder(const StdinSetup& setup) : setup_(setup) {}

  // The next bytes to write; an empty run at the end of the input.
  std::pair<const std::uint8_t*, std::size_t> Pending() {
    if (!setup_.source) {
      return {setup_.bytes.data() + written_, setup_.bytes.size() - written_};
    }
    if (staged_next_ == staged_.size() && !source_ended_) {
      staged_.resize(kStagingBytes);
      staged_.resize(setup_.source(staged_.data(), staged_.size()));
      staged_next_ = 0;
      source_ended_ = staged_.empty();
    }
    return {staged_.data() + staged_next_, staged_.size() - staged_next_};
  }
  void Advance(std::size_t count) {
    written_ += count;
    staged_next_ += setup_.source ? count : 0;
  }
  bool Ended() { return Pending().second == 0; }
  std::uint64_t Written() const noexcept { return written_; }

 private:
  const StdinSetup& setup_;
  std::uint64_t written_ = 0;
  Bytes staged_;
  std::size_t staged_next_ = 0;
  bool source_ended_ = false;
};

// Writes pending input into the non-blocking `fd`, at most `limit` bytes, until it would
// block. Returns the byte count, or -1 when the descriptor no longer takes input.
std::int64_t WriteInput(int fd, InputFeeder& feeder, std::size_t limit) {
  std::int64_t total = 0;
  while (limit > 0) {
    const auto [data, size] = feeder.Pending();
    if (size == 0) break;
    const ssize_t put = write(fd, data, std::min(size, limit));
    if (put < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return -1;
    }
    feeder.Advance(static_cast<std::size_t>(put));
    limit -= static_cast<std::size_t>(put);
    total += put;
  }
  return total;
}

// What a blocked child waits in: the system call number and its first argument.
struct BlockedCall {
  long number = -1;
  long long first_argument = -1;
};

std::string ProcFile(pid_t pid, const char* name) {
  return "/proc/" + std::to_string(pid) + "/" + name;
}

// The kernel names the call only while the task sleeps in it; a task that can run, even one
// preempted inside a call, shows "running". So a call seen here is one the child waits in.
std::optional<BlockedCall> FindBlockedCall(pid_t pid) {
  std::ifstream in(ProcFile(pid, "syscall"));
  std::string number;
  std::string argument;
  if (!(in >> number >> argument)) return std::nullopt;  // "running", or gone
  BlockedCall call{std::strtol(number.c_str(), nullptr, 10),
                   std::strtoll(argument.c_str(), nullptr, 0)};
  if (call.number < 0) return std::nullopt;  // stopped outside any system call
  return call;
}

bool IsPollCall(long number) {
#ifdef SYS_poll
  if (number == SYS_poll) return true;
#endif
#ifdef SYS_select
  if (number == SYS_select) return true;
#endif
  return number == SYS_ppoll || number == SYS_pselect6;
}

// The child waits for more input: in read() on descriptor 0, or in poll() after EAGAIN.
std::optional<BlockedCall> WaitingToRead(pid_t pid, bool poll_allowed) {
  const std::optional<BlockedCall> call = FindBlockedCall(pid);
  if (!call) return std::nullopt;
  if (call->number == SYS_read && call->first_argument == STDIN_FILENO) return call;
  if (poll_allowed && IsPollCall(call->number)) return call;
  return std::nullopt;
}

std::optional<BlockedCall> WaitingToWrite(pid_t pid) {
  const std::optional<BlockedCall> call = FindBlockedCall(pid);
  if (!call) return std::nullopt;
  if (call->number == SYS_write && call->first_argument == STDOUT_FILENO) return call;
  if (IsPollCall(call->number)) return call;
  return std::nullopt;
}

// Bytes the process has read so far, from any descriptor.
std::uint64_t BytesReadBy(pid_t pid) {
  std::ifstream in(ProcFile(pid, "io"));
  std::string field;
  std::uint64_t value = 0;
  while (in >> field >> value) {
    if (field == "rchar:") return value;
  }
  throw std::runtime_error("cannot read " + ProcFile(pid, "io"));
}

struct ChildDescriptor {
  int source;  // -1: closed in the child
  int target;
};

// Between fork and exec: async-signal-safe calls only. Reports a failure through `error_fd`.
[[noreturn]] void StartChild(const ProcessSetup& setup, const std::vector<ChildDescriptor>& plan,
                             int* staging, int staging_floor, char* const* argv, char* const* envp,
                             int error_fd) {
  auto fail = [error_fd]() {
    const int error = errno;
    [[maybe_unused]] const ssize_t ignored = write(error_fd, &error, sizeof error);
    _exit(127);
  };
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction action {};
  action.sa_handler = setup.ignore_sigpipe ? SIG_IGN : SIG_DFL;
  sigaction(SIGPIPE, &action, nullptr);
  action.sa_handler = setup.ignore_sigxfsz ? SIG_IGN : SIG_DFL;
  sigaction(SIGXFSZ, &action, nullptr);
  // The signal a test sends meets its default action, whatever this process inherited.
  action.sa_handler = SIG_DFL;
  if (setup.input.signal_once_taken != 0)
    sigaction(setup.input.signal_once_taken, &action, nullptr);

  if (setup.fixed_address_layout && personality(ADDR_NO_RANDOMIZE) < 0) fail();
  if (setup.address_space_limit) {
    const rlimit limit{*setup.address_space_limit, *setup.address_space_limit};
    if (setrlimit(RLIMIT_AS, &limit) != 0) fail();
  }
  if (setup.file_size_limit) {
    const rlimit limit{*setup.file_size_limit, *setup.file_size_limit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) fail();
  }
  if (setup.core_size_limit) {
    rlimit limit{};
    if (getrlimit(RLIMIT_CORE, &limit) != 0) fail();
    limit.rlim_cur = std::min(*setup.core_size_limit, limit.rlim_max);
    if (setrlimit(RLIMIT_CORE, &limit) != 0) fail();
  }
  if (!setup.working_directory.empty() && chdir(setup.working_directory.c_str()) != 0) fail();
  if (setup.user) {
    if (setgroups(0, nullptr) != 0 || setgid(setup.user->second) != 0 ||
        setuid(setup.user->first) != 0) {
      fail();
    }
  }

  // Every source first moves above all target numbers, so no dup2 lands on a source that is
  // still to be moved.
  for (std::size_t i = 0; i < plan.size(); ++i) {
    staging[i] = -1;
    if (plan[i].source >= 0) {
      staging[i] = fcntl(plan[i].source, F_DUPFD_CLOEXEC, staging_floor);
      if (staging[i] < 0) fail();
    }
  }
#if defined(SYS_close_range) && defined(CLOSE_RANGE_CLOEXEC)
  // Descriptors this process inherited without close-on-exec stay out of the child.
  syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
#endif
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (staging[i] < 0) {
      close(plan[i].target);
    } else if (dup2(staging[i], plan[i].target) < 0) {
      fail();
    }
  }
  execve(argv[0], argv, envp);
  fail();
  _exit(127);
}

std::vector<char*> CStrings(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (const std::string& text : strings) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

StdinSetup StdinSetup::Pipe(Bytes bytes) {
  StdinSetup setup;
  setup.bytes = std::move(bytes);
  return setup;
}

StdinSetup StdinSetup::Pipe(ByteSource source) {
  StdinSetup setup;
  setup.source = std::move(source);
  return setup;
}

StdinSetup StdinSetup::RepeatedByte(std::uint64_t count, std::uint8_t value) {
  // The lambda is mutable because it counts what it has produced: with count 10 and room for 4 it
  // returns 4, 4, 2 and then 0, which ends the input. Copying the setup copies the counter as it
  // stands. The minimum is taken in 64 bits, so a large count is not cut before the comparison.
  return Pipe([count, value, produced = std::uint64_t{0}](std::uint8_t* room,
                                                          std::size_t size) mutable {
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(size, count - produced));
    std::fill_n(room, piece, value);
    produced += piece;
    return piece;
  });
}

StdinSetup StdinSetup::Path(std::string path) {
  StdinSetup setup;
  setup.kind = Kind::kPath;
  setup.path = std::move(path);
  return setup;
}

StdinSetup StdinSetup::Closed() {
  StdinSetup setup;
  setup.kind = Kind::kClosed;
  return setup;
}

StdinSetup StdinSetup::Descriptor(int fd) {
  StdinSetup setup;
  setup.kind = Kind::kDescriptor;
  setup.descriptor = fd;
  return setup;
}

StdinSetup StdinSetup::PtyHangUp(Bytes bytes) {
  StdinSetup setup;
  setup.kind = Kind::kPtyHangUp;
  setup.bytes = std::move(bytes);
  return setup;
}

StdoutSetup StdoutSetup::Pipe() {
  return StdoutSetup{};
}

StdoutSetup StdoutSetup::Path(std::string path) {
  StdoutSetup setup;
  setup.kind = Kind::kPath;
  setup.path = std::move(path);
  return setup;
}

StdoutSetup StdoutSetup::Closed() {
  StdoutSetup setup;
  setup.kind = Kind::kClosed;
  return setup;
}

StdoutSetup StdoutSetup::BrokenPipe() {
  StdoutSetup setup;
  setup.kind = Kind::kBrokenPipe;
  return setup;
}

std::string ProcessResult::Describe() const {
  std::ostringstream text;
  // The timeout is tested first, because a child killed for it would otherwise be described by its
  // signal.
  if (timed_out) {
    text << "timed out";
  } else if (exited) {
    text << "exit status " << exit_status;
  } else {
    text << "killed by signal " << signal;
  }
  text << ", " << output.size() << " output bytes";
  if (!output.empty()) {
    text << ": \"";
    // At most 400 bytes are shown, and dots after the closing quote mark a cut.
    const std::size_t shown = std::min<std::size_t>(output.size(), 400);
    for (std::size_t i = 0; i < shown; ++i) {
      const unsigned char c = output[i];
      if (c == '\n') {
        text << "\\n";
      } else if (c >= 0x20 && c < 0x7F && c != '\\') {
        text << c;
      } else {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
        text << escaped;
      }
    }
    text << (shown < output.size() ? "\"..." : "\"");
  }
  return text.str();
}

ProcessResult RunProcess(const ProcessSetup& setup) {
  using InKind = StdinSetup::Kind;
  using OutKind = StdoutSetup::Kind;
  const StdinSetup& in_setup = setup.input;
  const StdoutSetup& out_setup = setup.output;
  const bool paced_input = in_setup.kind == InKind::kPipe && in_setup.paced_piece_bytes > 0;
  const bool paced_output = out_setup.kind == OutKind::kPipe && out_setup.paced_piece_bytes > 0;
  const bool pty_input = in_setup.kind == InKind::kPtyHangUp;
  if ((paced_input || paced_output || pty_input) && !setup.wrapper.empty()) {
    throw std::invalid_argument("the state of a wrapped program cannot be watched");
  }
  if (setup.argv.empty()) throw std::invalid_argument("no program to run");

  const SigpipeBlock sigpipe_block;
  ProcessResult result;
  InputFeeder feeder(in_setup);

  // The child's descriptor 0, and the runner's way of feeding it.
  UniqueFd child_in;
  UniqueFd feed;
  int child_in_fd = -1;
  switch (in_setup.kind) {
    case InKind::kPipe: {
      PipeEnds ends = MakePipe();
      if (in_setup.nonblocking) SetNonBlocking(ends.read.get());
      SetNonBlocking(ends.write.get());
      child_in = std::move(ends.read);
      feed = std::move(ends.write);
      break;
    }
    case InKind::kPath:
      child_in = CheckedFd(open(in_setup.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY),
                           "cannot open " + in_setup.path);
      break;
    case InKind::kClosed:
      break;
    case InKind::kDescriptor:
      child_in_fd = in_setup.descriptor;
      break;
    case InKind::kPtyHangUp: {
      Pty pty = OpenRawPty();
      child_in = std::move(pty.slave);
      feed = std::move(pty.master);
      break;
    }
  }
  if (child_in.valid()) child_in_fd = child_in.get();

  // The child's descriptor 1, and the runner's end of it.
  UniqueFd child_out;
  UniqueFd drain;
  switch (out_setup.kind) {
    case OutKind::kPipe: {
      PipeEnds ends = MakePipe();
      SetNonBlocking(ends.read.get());
      if (out_setup.nonblocking) SetNonBlocking(ends.write.get());
      drain = std::move(ends.read);
      child_out = std::move(ends.write);
      break;
    }
    case OutKind::kPath:
      child_out = CheckedFd(
          open(out_setup.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644),
          "cannot open " + out_setup.path);
      break;
    case OutKind::kClosed:
      break;
    case OutKind::kBrokenPipe:
      // The read end closes with the temporary: the pipe has no reader from the start.
      child_out = std::move(MakePipe().write);
      break;
  }

  // The child's descriptor 2, when it is captured.
  UniqueFd child_error;
  UniqueFd error_drain;
  if (setup.capture_error_output) {
    PipeEnds ends = MakePipe();
    SetNonBlocking(ends.read.get());
    error_drain = std::move(ends.read);
    child_error = std::move(ends.write);
  }

  // Input that fits into the pipe is in it before the child starts, so that the bytes the
  // child took are known exactly even when it never reads.
  if (in_setup.kind == InKind::kPipe && !paced_input) WriteInput(feed.get(), feeder, kUnpaced);

  std::vector<ChildDescriptor> plan{{child_in_fd, STDIN_FILENO},
                                    {child_out.valid() ? child_out.get() : -1, STDOUT_FILENO}};
  if (child_error.valid()) plan.push_back({child_error.get(), STDERR_FILENO});
  int staging_floor = STDERR_FILENO + 1;
  for (const auto& [source, target] : setup.extra_descriptors) {
    plan.push_back({source, target});
    staging_floor = std::max(staging_floor, target + 1);
  }
  std::vector<int> staging(plan.size());
  std::vector<std::string> command = setup.wrapper;
  command.insert(command.end(), setup.argv.begin(), setup.argv.end());
  const std::vector<char*> argv = CStrings(command);
  const std::vector<char*> envp = CStrings(setup.environment);
  PipeEnds exec_error = MakePipe();

  const pid_t pid = fork();
  if (pid < 0) ThrowSystemError("fork");
  if (pid == 0) {
    StartChild(setup, plan, staging.data(), staging_floor, argv.data(), envp.data(),
               exec_error.write.get());
  }
  ChildGuard child(pid);
  int status = 0;

  // Descriptors only the child needs. A pipe's read end stays here so that the bytes left in
  // the pipe can be counted after the child has gone.
  if (in_setup.kind != InKind::kPipe) child_in.Reset();
  child_out.Reset();
  child_error.Reset();
  exec_error.write.Reset();
  int exec_errno = 0;
  ssize_t got;
  while ((got = read(exec_error.read.get(), &exec_errno, sizeof exec_errno)) < 0 &&
         errno == EINTR) {
  }
  if (got > 0) {
    child.Reap(status, true);
    throw std::runtime_error("cannot run " + command[0] + ": " + std::strerror(exec_errno));
  }

#ifdef SYS_pidfd_open
  // Readable once the child ends, so the loop need not poll for that.
  UniqueFd child_ended(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
#else
  UniqueFd child_ended;
#endif

  std::uint64_t output_total = 0;
  auto take_output = [&](std::size_t limit) {
    std::uint8_t block[kStagingBytes];
    while (drain.valid() && limit > 0) {
      const ssize_t n = read(drain.get(), block, std::min(sizeof block, limit));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;  // EAGAIN: nothing more for now
      if (n == 0) {
        drain.Reset();
        break;
      }
      const auto count = static_cast<std::size_t>(n);
      output_total += count;
      limit -= count;
      if (out_setup.sink) {
        out_setup.sink(block, count);
      } else {
        result.output.insert(result.output.end(), block, block + count);
      }
    }
  };

  auto take_error_output = [&] {
    char block[4096];
    while (error_drain.valid()) {
      const ssize_t n = read(error_drain.get(), block, sizeof block);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;  // EAGAIN: nothing more for now
      if (n == 0) {
        error_drain.Reset();
        break;
      }
      result.error_output.append(block, static_cast<std::size_t>(n));
    }
  };

  enum class PtyPhase { kAwaitFirstRead, kFeeding, kAwaitTaken };
  PtyPhase pty_phase = PtyPhase::kAwaitFirstRead;
  std::uint64_t read_before_input = 0;
  std::size_t piece_left = paced_input ? in_setup.paced_piece_bytes : kUnpaced;
  bool signal_sent = false;
  const Clock::time_point deadline = Clock::now() + setup.timeout;

  while (!child.Reap(status, false)) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      child.Reap(status, true);
      result.timed_out = true;
      break;
    }
    bool watching = false;
    bool want_write = false;

    if (feed.valid() && pty_input) {
      watching = true;
      if (pty_phase == PtyPhase::kAwaitFirstRead && WaitingToRead(pid, false)) {
        read_before_input = BytesReadBy(pid);
        pty_phase = PtyPhase::kFeeding;
      }
      if (pty_phase == PtyPhase::kFeeding) {
        if (feeder.Ended()) {
          pty_phase = PtyPhase::kAwaitTaken;
        } else {
          want_write = true;
        }
      }
      // All of the input read and the child back in read(): the hang-up fails that read.
      if (pty_phase == PtyPhase::kAwaitTaken &&
          BytesReadBy(pid) - read_before_input >= feeder.Written() && WaitingToRead(pid, false)) {
        feed.Reset();
      }
    } else if (feed.valid()) {
      if (piece_left > 0 && !feeder.Ended()) {
        want_write = true;
      } else if (!paced_input && in_setup.signal_once_taken != 0) {
        if (!signal_sent && BytesInPipe(feed.get()) == 0) {
          kill(pid, in_setup.signal_once_taken);
          signal_sent = true;
        }
      } else if (!paced_input) {
        feed.Reset();
      } else {
        watching = true;
        if (BytesInPipe(feed.get()) == 0) {
          if (const auto call = WaitingToRead(pid, true)) {
            if (IsPollCall(call->number)) ++result.input_waits_in_poll;
            if (feeder.Ended()) {
              take_output(kUnpaced);
              result.output_before_input_end = output_total;
              feed.Reset();
            } else {
              piece_left = in_setup.paced_piece_bytes;
              want_write = true;
            }
          }
        }
      }
    }

    bool want_read = drain.valid();
    if (drain.valid() && paced_output) {
      want_read = false;
      watching = true;
      if (const auto call = WaitingToWrite(pid)) {
        if (IsPollCall(call->number)) ++result.output_waits_in_poll;
        take_output(out_setup.paced_piece_bytes);
      }
    }

    pollfd entries[4];
    nfds_t count = 0;
    if (want_write) entries[count++] = {feed.get(), POLLOUT, 0};
    if (want_read) entries[count++] = {drain.get(), POLLIN, 0};
    if (error_drain.valid()) entries[count++] = {error_drain.get(), POLLIN, 0};
    if (child_ended.valid()) entries[count++] = {child_ended.get(), POLLIN, 0};
    if (poll(entries, count, watching ? kWatchIntervalMs : kIdleIntervalMs) < 0 && errno != EINTR) {
      ThrowSystemError("poll");
    }
    if (want_write) {
      const std::int64_t put = WriteInput(feed.get(), feeder, piece_left);
      if (put < 0) {
        feed.Reset();  // the reader is gone
      } else if (piece_left != kUnpaced) {
        piece_left -= static_cast<std::size_t>(put);
      }
    }
    if (want_read) take_output(kUnpaced);
    take_error_output();
  }

  // Whatever the child wrote before it ended is still in the pipe.
  if (!result.timed_out) take_output(kUnpaced);
  take_error_output();
  result.peak_resident_bytes = static_cast<std::uint64_t>(child.Usage().ru_maxrss) * 1024;
  if (in_setup.kind == InKind::kPipe) {
    result.input_taken = feeder.Written() - static_cast<std::uint64_t>(BytesInPipe(child_in.get()));
  }
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
    result.core_dumped = WCOREDUMP(status);
  }
  return result;
}

Environment CurrentEnvironment() {
  Environment environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  return environment;
}

void UnsetVariable(Environment& environment, const std::string& name) {
  // With the "=" in the prefix, unsetting "PATH" leaves "PATH_EXTRA=1" alone. Duplicate entries of
  // the name are all removed.
  const std::string prefix = name + "=";
  std::erase_if(environment, [&](const std::string& entry) { return entry.starts_with(prefix); });
}

void SetVariable(Environment& environment, const std::string& name, const std::string& value) {
  // Removing first leaves a single entry for the name, now at the end.
  UnsetVariable(environment, name);
  environment.push_back(name + "=" + value);
}

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  // The default directories serve only when PATH is unset; a PATH that is set but empty finds
  // nothing.
  std::istringstream directories(path != nullptr ? path : "/usr/bin:/bin");
  std::string directory;
  while (std::getline(directories, directory, ':')) {
    if (directory.empty()) continue;
    const std::string candidate = directory + "/" + name;
    std::error_code error;
    // Both tests are needed, since directories usually pass the X_OK check as well. The error code
    // keeps an unreadable path from throwing.
    if (std::filesystem::is_regular_file(candidate, error) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return "";
}

bool CanWatchChildren() {
  PipeEnds ready = MakePipe();
  PipeEnds hold = MakePipe();
  const pid_t pid = fork();
  if (pid < 0) ThrowSystemError("fork");
  if (pid == 0) {
    close(hold.write.get());
    char byte = 0;
    if (prctl(PR_SET_DUMPABLE, 0) == 0 && write(ready.write.get(), &byte, 1) == 1) {
      // Waits until the runner closes the other end.
      [[maybe_unused]] const ssize_t ignored = read(hold.read.get(), &byte, 1);
    }
    _exit(0);
  }
  ChildGuard child(pid);
  ready.write.Reset();
  char byte;
  ssize_t got;
  while ((got = read(ready.read.get(), &byte, 1)) < 0 && errno == EINTR) {
  }
  bool can_watch = false;
  if (got == 1) {
    std::ifstream syscall_file(ProcFile(pid, "syscall"));
    std::string first;
    can_watch = static_cast<bool>(syscall_file >> first);
    try {
      BytesReadBy(pid);
    } catch (const std::runtime_error&) {
      can_watch = false;
    }
  }
  hold.write.Reset();
  int status;
  child.Reap(status, true);
  return can_watch;
}

// The count includes the descriptor that the iteration itself holds open, so compare two counts
// rather than reading one as exact.
int OpenDescriptorCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

ScratchDirectory::ScratchDirectory() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/blowpipe-test-XXXXXX";
  // mkdtemp replaces the six X characters in place, so pattern holds the real path only after it
  // succeeds.
  if (mkdtemp(pattern.data()) == nullptr) ThrowSystemError("mkdtemp");
  path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  // The error code overload is used so that a failed removal does not throw out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDirectory::WriteFile(const std::string& name, const std::string& content) const {
  const std::string path = path_ + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // The stream buffers, so a full disk may show only at the flush; an earlier failed write also
  // makes this test fail.
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
  return path;
}

Bytes ScratchDirectory::ReadFile(const std::string& name) const {
  std::ifstream in(path_ + "/" + name, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path_ + "/" + name);
  // Stream buffer iterators copy the bytes unchanged, whitespace included, and an empty file gives
  // an empty vector.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace blowpipe::test
