// A child's state, read from /proc.
#include "spawn/child_watch.h"

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include "spawn/child_start.h"
#include "spawn/process_runner.h"

namespace blowpipe::test {
namespace {

std::string ProcFile(pid_t pid, const char* name) {
  return "/proc/" + std::to_string(pid) + "/" + name;
}

}  // namespace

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

std::uint64_t BytesReadBy(pid_t pid) {
  std::ifstream in(ProcFile(pid, "io"));
  std::string field;
  std::uint64_t value = 0;
  while (in >> field >> value) {
    if (field == "rchar:") return value;
  }
  throw std::runtime_error("cannot read " + ProcFile(pid, "io"));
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
  child.Reap(true);
  return can_watch;
}

}  // namespace blowpipe::test
