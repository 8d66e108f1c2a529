// The pty input's phases.
#include "spawn/pty_hang_up.h"

#include "spawn/child_watch.h"

namespace blowpipe::test {

RoundWants PtyHangUpInput::Step(pid_t pid) {
  if (!master_.valid()) return {};
  RoundWants wants{.watching = true};
  if (phase_ == Phase::kAwaitFirstRead && WaitingToRead(pid, false)) {
    read_before_input_ = BytesReadBy(pid);
    phase_ = Phase::kFeeding;
  }
  if (phase_ == Phase::kFeeding) {
    if (feeder_.Ended()) {
      phase_ = Phase::kAwaitTaken;
    } else {
      wants.write = true;
    }
  }
  // All of the input read and the child back in read(): the hang-up fails that read.
  if (phase_ == Phase::kAwaitTaken && BytesReadBy(pid) - read_before_input_ >= feeder_.Written() &&
      WaitingToRead(pid, false)) {
    master_.Reset();
  }
  return wants;
}

void PtyHangUpInput::Write() {
  if (WriteInput(master_.get(), feeder_, kUnpaced) < 0) master_.Reset();
}

}  // namespace blowpipe::test
