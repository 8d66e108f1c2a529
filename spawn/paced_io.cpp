// The runner's pipes to and from the child.
#include "spawn/paced_io.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "spawn/child_watch.h"

namespace blowpipe::test {
namespace {

constexpr std::size_t kStagingBytes = 64 * 1024;

}  // namespace

std::pair<const std::uint8_t*, std::size_t> InputFeeder::Pending() {
  if (!setup_.source) return {setup_.bytes.data() + written_, setup_.bytes.size() - written_};
  if (staged_next_ == staged_.size() && !source_ended_) {
    staged_.resize(kStagingBytes);
    staged_.resize(setup_.source(staged_.data(), staged_.size()));
    staged_next_ = 0;
    source_ended_ = staged_.empty();
  }
  return {staged_.data() + staged_next_, staged_.size() - staged_next_};
}

void InputFeeder::Advance(std::size_t count) {
  written_ += count;
  staged_next_ += setup_.source ? count : 0;
}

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

int BytesInPipe(int fd) {
  int count = 0;
  if (ioctl(fd, FIONREAD, &count) != 0) ThrowSystemError("FIONREAD");
  return count;
}

RoundWants OutputDrain::Step(pid_t pid, int& waits_in_poll) {
  if (!drain_.valid()) return {};
  if (setup_.paced_piece_bytes == 0) return {.read = true};
  if (const auto call = WaitingToWrite(pid)) {
    if (IsPollCall(call->number)) ++waits_in_poll;
    Take(setup_.paced_piece_bytes);
  }
  return {.watching = true};
}

void OutputDrain::Take(std::size_t limit) {
  std::uint8_t block[kStagingBytes];
  while (drain_.valid() && limit > 0) {
    const ssize_t n = read(drain_.get(), block, std::min(sizeof block, limit));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;  // EAGAIN: nothing more for now
    if (n == 0) {
      drain_.Reset();
      break;
    }
    const auto count = static_cast<std::size_t>(n);
    total_ += count;
    limit -= count;
    if (setup_.sink) {
      setup_.sink(block, count);
    } else {
      output_.insert(output_.end(), block, block + count);
    }
  }
}

void TakeErrorOutput(UniqueFd& drain, std::string& text) {
  char block[4096];
  while (drain.valid()) {
    const ssize_t n = read(drain.get(), block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;  // EAGAIN: nothing more for now
    if (n == 0) {
      drain.Reset();
      break;
    }
    text.append(block, static_cast<std::size_t>(n));
  }
}

PipeInput::PipeInput(UniqueFd feed, const StdinSetup& setup)
    : feed_(std::move(feed)),
      setup_(setup),
      feeder_(setup),
      paced_(setup.paced_piece_bytes > 0),
      piece_left_(paced_ ? setup.paced_piece_bytes : kUnpaced) {}

void PipeInput::Prefill() {
  if (feed_.valid() && !paced_) WriteInput(feed_.get(), feeder_, kUnpaced);
}

RoundWants PipeInput::Step(pid_t pid, OutputDrain& output, ProcessResult& result) {
  if (!feed_.valid()) return {};
  if (piece_left_ > 0 && !feeder_.Ended()) return {.write = true};
  if (paced_) return PacedStep(pid, output, result);
  if (setup_.signal_once_taken == 0) {
    feed_.Reset();
  } else if (!signal_sent_ && BytesInPipe(feed_.get()) == 0) {
    kill(pid, setup_.signal_once_taken);
    signal_sent_ = true;
  }
  return {};
}

// The piece before has been written: the next goes once the child has taken it all and waits.
// After the last, the output that has arrived is counted before the pipe closes.
RoundWants PipeInput::PacedStep(pid_t pid, OutputDrain& output, ProcessResult& result) {
  RoundWants wants{.watching = true};
  if (BytesInPipe(feed_.get()) != 0) return wants;
  const auto call = WaitingToRead(pid, true);
  if (!call) return wants;
  if (IsPollCall(call->number)) ++result.input_waits_in_poll;
  if (feeder_.Ended()) {
    output.Take(kUnpaced);
    result.output_before_input_end = output.Total();
    feed_.Reset();
  } else {
    piece_left_ = setup_.paced_piece_bytes;
    wants.write = true;
  }
  return wants;
}

void PipeInput::Write() {
  const std::int64_t put = WriteInput(feed_.get(), feeder_, piece_left_);
  if (put < 0) {
    feed_.Reset();  // the reader is gone
  } else if (piece_left_ != kUnpaced) {
    piece_left_ -= static_cast<std::size_t>(put);
  }
}

}  // namespace blowpipe::test
