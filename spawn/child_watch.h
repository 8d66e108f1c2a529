// Watching a running child's state through /proc: the system call it sleeps in and the bytes
// it has read. The runner paces input and output by it, since a child waiting for more raises
// no event of its own.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace blowpipe::test {

// What a blocked child waits in: the system call number and its first argument.
struct BlockedCall {
  long number = -1;
  long long first_argument = -1;
};

// The call the child sleeps in, or nothing while it runs. The kernel names the call only while
// the task sleeps in it; a task that can run, even one preempted inside a call, shows
// "running". So a call seen here is one the child waits in.
std::optional<BlockedCall> FindBlockedCall(pid_t pid);

// poll, select and their signal-masking forms.
bool IsPollCall(long number);

// The child waits for more input: in read() on descriptor 0, or (when `poll_allowed`) in
// poll() as a child that met EAGAIN does.
std::optional<BlockedCall> WaitingToRead(pid_t pid, bool poll_allowed);

// The child waits to write more: in write() on descriptor 1, or in poll().
std::optional<BlockedCall> WaitingToWrite(pid_t pid);

// Bytes the process has read so far, from any descriptor. Throws std::runtime_error when the
// system does not show them.
std::uint64_t BytesReadBy(pid_t pid);

// CanWatchChildren (spawn/process_runner.h) is defined with these.

}  // namespace blowpipe::test
