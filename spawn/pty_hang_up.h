// Input through a pty that hangs up: the bytes go in through the master once the child first
// waits in read(), and the master closes once the child has read them all and waits again, so
// that this read fails with EIO.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "spawn/child_start.h"
#include "spawn/paced_io.h"
#include "spawn/process_runner.h"

namespace blowpipe::test {

class PtyHangUpInput {
 public:
  PtyHangUpInput(UniqueFd master, const StdinSetup& setup)
      : master_(std::move(master)), feeder_(setup) {}

  int fd() const noexcept { return master_.get(); }
  RoundWants Step(pid_t pid);
  // After poll, when Step wanted to write.
  void Write();

 private:
  enum class Phase { kAwaitFirstRead, kFeeding, kAwaitTaken };

  UniqueFd master_;
  InputFeeder feeder_;
  Phase phase_ = Phase::kAwaitFirstRead;
  // Bytes the child had read, from its other files, before the input went in.
  std::uint64_t read_before_input_ = 0;
};

}  // namespace blowpipe::test
