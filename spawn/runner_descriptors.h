// The descriptors of one run: the child's 0, 1 and 2 as the setup asks, and the runner's ends
// of the pipes or the pty among them.
#pragma once

#include <vector>

#include "spawn/child_start.h"
#include "spawn/process_runner.h"

namespace blowpipe::test {

struct RunnerDescriptors {
  UniqueFd child_in;     // opened for the child's descriptor 0
  int child_in_fd = -1;  // the child's descriptor 0 (-1: closed), maybe the caller's
  UniqueFd feed;         // the runner's end: the input pipe's write end or the pty master
  UniqueFd child_out;    // the child's descriptor 1 (invalid: closed)
  UniqueFd drain;        // the runner's end of the output pipe
  UniqueFd child_error;  // the child's descriptor 2 when captured
  UniqueFd error_drain;  // the runner's end of that pipe

  // The child's descriptors: 0, 1, 2 when captured, then the setup's extra ones.
  std::vector<ChildDescriptor> ChildPlan(const ProcessSetup& setup) const;
  // Closes what only the child needs once it runs. An input pipe's read end stays, so that
  // the bytes left in it can be counted after the child has gone.
  void CloseChildEnds(const StdinSetup& input);
};

// Opens the descriptors `setup` asks for. Throws std::runtime_error when one cannot be opened.
RunnerDescriptors SetUpDescriptors(const ProcessSetup& setup);

}  // namespace blowpipe::test
