// Running programs for the benchmarks: start one with chosen standard descriptors and an
// environment addition, wait for it with its resource use, and read the clock they share. The
// starting and reaping are the spawner's that the tests share (spawn/child_start.h); a program
// is found along PATH with test::FindProgram (spawn/process_runner.h).
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace blowpipe::bench {

// Seconds on CLOCK_MONOTONIC, which every process on the machine reads alike.
double MonotonicSeconds() noexcept;

// Starts `program` (a path) with `arguments` (argument 0 included). `input` and `output`
// become its descriptors 0 and 1, and `extra` its descriptor 3; -1 leaves descriptors 0 and 1
// as this process has them and gives no descriptor 3. The child's environment is this
// process's with each "NAME=value" of `environment` set. No other descriptor reaches the
// child. Throws std::runtime_error when it cannot start.
//
// The child starts as a copy of this process's address space, and the kernel counts that in
// the child's ru_maxrss: to measure a program's peak memory, start it through bench_launch
// (launch.cpp).
pid_t Spawn(const std::string& program, const std::vector<std::string>& arguments, int input,
            int output, const std::vector<std::string>& environment = {}, int extra = -1);

struct ExitReport {
  int status;           // as wait4 gives it
  struct rusage usage;  // the child's own, ru_maxrss in KiB
};

// Waits for `pid` to end, retrying on EINTR.
ExitReport WaitFor(pid_t pid);

// Whether `report` is a normal exit with status 0; otherwise says how it ended.
bool ExitedCleanly(const ExitReport& report, std::string* how);

}  // namespace blowpipe::bench
