// Setting up a run's descriptors.
#include "spawn/runner_descriptors.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace blowpipe::test {
namespace {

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

void SetUpInput(const StdinSetup& input, RunnerDescriptors& ends) {
  switch (input.kind) {
    case StdinSetup::Kind::kPipe: {
      PipeEnds pipe = MakePipe();
      if (input.nonblocking) SetNonBlocking(pipe.read.get());
      SetNonBlocking(pipe.write.get());
      ends.child_in = std::move(pipe.read);
      ends.feed = std::move(pipe.write);
      break;
    }
    case StdinSetup::Kind::kPath:
      ends.child_in = CheckedFd(open(input.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY),
                                "cannot open " + input.path);
      break;
    case StdinSetup::Kind::kClosed:
      break;
    case StdinSetup::Kind::kDescriptor:
      ends.child_in_fd = input.descriptor;
      break;
    case StdinSetup::Kind::kPtyHangUp: {
      Pty pty = OpenRawPty();
      ends.child_in = std::move(pty.slave);
      ends.feed = std::move(pty.master);
      break;
    }
  }
  if (ends.child_in.valid()) ends.child_in_fd = ends.child_in.get();
}

void SetUpOutput(const StdoutSetup& output, RunnerDescriptors& ends) {
  switch (output.kind) {
    case StdoutSetup::Kind::kPipe: {
      PipeEnds pipe = MakePipe();
      SetNonBlocking(pipe.read.get());
      if (output.nonblocking) SetNonBlocking(pipe.write.get());
      ends.drain = std::move(pipe.read);
      ends.child_out = std::move(pipe.write);
      break;
    }
    case StdoutSetup::Kind::kPath:
      ends.child_out = CheckedFd(
          open(output.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644),
          "cannot open " + output.path);
      break;
    case StdoutSetup::Kind::kClosed:
      break;
    case StdoutSetup::Kind::kBrokenPipe:
      // The read end closes with the temporary: the pipe has no reader from the start.
      ends.child_out = std::move(MakePipe().write);
      break;
  }
}

}  // namespace

RunnerDescriptors SetUpDescriptors(const ProcessSetup& setup) {
  RunnerDescriptors ends;
  SetUpInput(setup.input, ends);
  SetUpOutput(setup.output, ends);
  if (setup.capture_error_output) {
    PipeEnds pipe = MakePipe();
    SetNonBlocking(pipe.read.get());
    ends.error_drain = std::move(pipe.read);
    ends.child_error = std::move(pipe.write);
  }
  return ends;
}

std::vector<ChildDescriptor> RunnerDescriptors::ChildPlan(const ProcessSetup& setup) const {
  std::vector<ChildDescriptor> plan{{child_in_fd, STDIN_FILENO},
                                    {child_out.valid() ? child_out.get() : -1, STDOUT_FILENO}};
  if (child_error.valid()) plan.push_back({child_error.get(), STDERR_FILENO});
  for (const auto& [source, target] : setup.extra_descriptors) plan.push_back({source, target});
  return plan;
}

void RunnerDescriptors::CloseChildEnds(const StdinSetup& input) {
  if (input.kind != StdinSetup::Kind::kPipe) child_in.Reset();
  child_out.Reset();
  child_error.Reset();
}

}  // namespace blowpipe::test
