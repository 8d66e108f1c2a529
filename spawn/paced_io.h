// The runner's side of the child's pipes: input written whole or in paced pieces, output read
// as it comes or in paced pieces, and the captured error output. Paced pieces move only once
// the child waits for them, as /proc shows (spawn/child_watch.h).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "spawn/child_start.h"
#include "spawn/process_runner.h"

namespace blowpipe::test {

inline constexpr std::size_t kUnpaced = std::numeric_limits<std::size_t>::max();

// What one round of the runner's loop asks of poll(), and whether it watches the child's
// state, which raises no event (so poll returns soon).
struct RoundWants {
  bool write = false;
  bool read = false;
  bool watching = false;
};

// The input in the order it is to be written, from the bytes or from the source.
class InputFeeder {
 public:
  explicit InputFeeder(const StdinSetup& setup) : setup_(setup) {}

  // The next bytes to write; an empty run at the end of the input.
  std::pair<const std::uint8_t*, std::size_t> Pending();
  void Advance(std::size_t count);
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
std::int64_t WriteInput(int fd, InputFeeder& feeder, std::size_t limit);

// The bytes waiting in a pipe, from either end.
int BytesInPipe(int fd);

// The child's output pipe, drained into ProcessResult::output or the setup's sink.
class OutputDrain {
 public:
  OutputDrain(UniqueFd drain, const StdoutSetup& setup, Bytes& output)
      : drain_(std::move(drain)), setup_(setup), output_(output) {}

  int fd() const noexcept { return drain_.get(); }
  // Paced: takes a piece when the child waits to write, counting its waits in poll.
  RoundWants Step(pid_t pid, int& waits_in_poll);
  // Reads what the pipe holds, at most `limit` bytes; closes the drain at the end.
  void Take(std::size_t limit);
  std::uint64_t Total() const noexcept { return total_; }

 private:
  UniqueFd drain_;
  const StdoutSetup& setup_;
  Bytes& output_;
  std::uint64_t total_ = 0;
};

// Reads what the error pipe holds into `text`; closes `drain` at the end.
void TakeErrorOutput(UniqueFd& drain, std::string& text);

// Input through a pipe: written whole (then the pipe is closed, or the child sent the setup's
// signal once it has taken everything) or in paced pieces, each written once the child has
// taken the one before and waits for more.
class PipeInput {
 public:
  PipeInput(UniqueFd feed, const StdinSetup& setup);

  // Input that fits into the pipe goes in before the child starts, so that the bytes the child
  // took are known exactly even when it never reads.
  void Prefill();
  int fd() const noexcept { return feed_.get(); }
  RoundWants Step(pid_t pid, OutputDrain& output, ProcessResult& result);
  // After poll, when Step wanted to write.
  void Write();
  std::uint64_t Written() const noexcept { return feeder_.Written(); }

 private:
  RoundWants PacedStep(pid_t pid, OutputDrain& output, ProcessResult& result);

  UniqueFd feed_;
  const StdinSetup& setup_;
  InputFeeder feeder_;
  bool paced_;
  std::size_t piece_left_;
  bool signal_sent_ = false;
};

}  // namespace blowpipe::test
