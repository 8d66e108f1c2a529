// Child processes for the tests and the benchmarks: the setups, the run's loop and the helpers
// around it. The parts of a run live beside it in spawn/: the descriptors (runner_descriptors), the
// start (child_start), the pipes paced or not (paced_io) and the pty's phases (pty_hang_up).
#include "spawn/process_runner.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "spawn/child_start.h"
#include "spawn/paced_io.h"
#include "spawn/pty_hang_up.h"
#include "spawn/runner_descriptors.h"

extern char** environ;

namespace blowpipe::test {
namespace {

using Clock = std::chrono::steady_clock;

// Poll intervals: short while the runner watches the child's state, which raises no event.
constexpr int kWatchIntervalMs = 1;
constexpr int kIdleIntervalMs = 20;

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

void CheckRunnable(const ProcessSetup& setup) {
  const bool paced_input =
      setup.input.kind == StdinSetup::Kind::kPipe && setup.input.paced_piece_bytes > 0;
  const bool paced_output =
      setup.output.kind == StdoutSetup::Kind::kPipe && setup.output.paced_piece_bytes > 0;
  const bool pty_input = setup.input.kind == StdinSetup::Kind::kPtyHangUp;
  if ((paced_input || paced_output || pty_input) && !setup.wrapper.empty()) {
    throw std::invalid_argument("the state of a wrapped program cannot be watched");
  }
  if (setup.argv.empty()) throw std::invalid_argument("no program to run");
}

ChildStart StartFor(const ProcessSetup& setup, const RunnerDescriptors& ends) {
  ChildStart start;
  start.argv = setup.wrapper;
  start.argv.insert(start.argv.end(), setup.argv.begin(), setup.argv.end());
  start.environment = setup.environment;
  start.descriptors = ends.ChildPlan(setup);
  start.address_space_limit = setup.address_space_limit;
  start.file_size_limit = setup.file_size_limit;
  start.core_size_limit = setup.core_size_limit;
  start.working_directory = setup.working_directory;
  start.user = setup.user;
  start.ignore_sigpipe = setup.ignore_sigpipe;
  start.ignore_sigxfsz = setup.ignore_sigxfsz;
  start.default_action_signal = setup.input.signal_once_taken;
  start.fixed_address_layout = setup.fixed_address_layout;
  return start;
}

// The runner's ends of one run and the loop that serves them until the child has ended.
class Run {
 public:
  Run(const ProcessSetup& setup, RunnerDescriptors& ends, ProcessResult& result)
      : setup_(setup),
        ends_(ends),
        result_(result),
        pty_(setup.input.kind == StdinSetup::Kind::kPtyHangUp),
        pipe_input_(pty_ ? UniqueFd() : std::move(ends.feed), setup.input),
        pty_input_(pty_ ? std::move(ends.feed) : UniqueFd(), setup.input),
        output_(std::move(ends.drain), setup.output, result.output) {}

  void Prefill() { pipe_input_.Prefill(); }
  // Serves the child until it has been reaped (or killed at the timeout).
  void Serve(ChildGuard& child);
  void Finish(const ChildGuard& child);

 private:
  // One round: what the inputs and the output ask, one poll, then the writes and reads.
  void Round(pid_t pid);

  const ProcessSetup& setup_;
  RunnerDescriptors& ends_;
  ProcessResult& result_;
  bool pty_;
  PipeInput pipe_input_;
  PtyHangUpInput pty_input_;
  OutputDrain output_;
  UniqueFd child_ended_;
};

void Run::Serve(ChildGuard& child) {
#ifdef SYS_pidfd_open
  // Readable once the child ends, so the loop need not poll for that.
  child_ended_ = UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, child.pid(), 0)));
#endif
  const Clock::time_point deadline = Clock::now() + setup_.timeout;
  while (!child.Reap(false)) {
    if (Clock::now() > deadline) {
      kill(child.pid(), SIGKILL);
      child.Reap(true);
      result_.timed_out = true;
      break;
    }
    Round(child.pid());
  }
}

void Run::Round(pid_t pid) {
  const RoundWants in = pty_ ? pty_input_.Step(pid) : pipe_input_.Step(pid, output_, result_);
  const RoundWants out = output_.Step(pid, result_.output_waits_in_poll);
  pollfd entries[4];
  nfds_t count = 0;
  if (in.write) entries[count++] = {pty_ ? pty_input_.fd() : pipe_input_.fd(), POLLOUT, 0};
  if (out.read) entries[count++] = {output_.fd(), POLLIN, 0};
  if (ends_.error_drain.valid()) entries[count++] = {ends_.error_drain.get(), POLLIN, 0};
  if (child_ended_.valid()) entries[count++] = {child_ended_.get(), POLLIN, 0};
  const int interval = in.watching || out.watching ? kWatchIntervalMs : kIdleIntervalMs;
  if (poll(entries, count, interval) < 0 && errno != EINTR) ThrowSystemError("poll");
  if (in.write && pty_) {
    pty_input_.Write();
  } else if (in.write) {
    pipe_input_.Write();
  }
  if (out.read) output_.Take(kUnpaced);
  TakeErrorOutput(ends_.error_drain, result_.error_output);
}

void Run::Finish(const ChildGuard& child) {
  // Whatever the child wrote before it ended is still in the pipe.
  if (!result_.timed_out) output_.Take(kUnpaced);
  TakeErrorOutput(ends_.error_drain, result_.error_output);
  const ChildExit& exit = child.Exit();
  result_.peak_resident_bytes = static_cast<std::uint64_t>(exit.usage.ru_maxrss) * 1024;
  if (setup_.input.kind == StdinSetup::Kind::kPipe) {
    result_.input_taken =
        pipe_input_.Written() - static_cast<std::uint64_t>(BytesInPipe(ends_.child_in.get()));
  }
  if (WIFEXITED(exit.status)) {
    result_.exited = true;
    result_.exit_status = WEXITSTATUS(exit.status);
  } else if (WIFSIGNALED(exit.status)) {
    result_.signal = WTERMSIG(exit.status);
    result_.core_dumped = WCOREDUMP(exit.status);
  }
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
  CheckRunnable(setup);
  const SigpipeBlock sigpipe_block;
  ProcessResult result;
  RunnerDescriptors ends = SetUpDescriptors(setup);
  Run run(setup, ends, result);
  run.Prefill();
  ChildGuard child(StartChild(StartFor(setup, ends)));
  ends.CloseChildEnds(setup.input);
  run.Serve(child);
  run.Finish(child);
  return result;
}

Environment CurrentEnvironment() {
  Environment environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  return environment;
}

void UnsetVariable(Environment& environment, const std::string& name) {
  const std::string prefix = name + "=";
  std::erase_if(environment, [&](const std::string& entry) { return entry.starts_with(prefix); });
}

void SetVariable(Environment& environment, const std::string& name, const std::string& value) {
  UnsetVariable(environment, name);
  environment.push_back(name + "=" + value);
}

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream directories(path != nullptr ? path : "/usr/bin:/bin");
  std::string directory;
  while (std::getline(directories, directory, ':')) {
    if (directory.empty()) continue;
    const std::string candidate = directory + "/" + name;
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return "";
}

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
  if (mkdtemp(pattern.data()) == nullptr) ThrowSystemError("mkdtemp");
  path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDirectory::WriteFile(const std::string& name, const std::string& content) const {
  const std::string path = path_ + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
  return path;
}

Bytes ScratchDirectory::ReadFile(const std::string& name) const {
  std::ifstream in(path_ + "/" + name, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path_ + "/" + name);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace blowpipe::test
