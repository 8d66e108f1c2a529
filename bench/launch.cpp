// bench_launch REPORT_FD PROGRAM [ARGUMENT...]: runs PROGRAM with this process's descriptors and
// environment, waits for it, and writes one line to REPORT_FD:
//   <wait status> <start seconds> <end seconds> <peak resident KiB>
// with the times on CLOCK_MONOTONIC. It exists for the peak: a child's ru_maxrss counts the
// address space it was started from, so the measured program must be started from a process as
// small as this one, never from the benchmark driver that holds the data.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_launch REPORT_FD PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  const int report = std::atoi(argv[1]);
  // The program must not hold the report's descriptor, or the reader would wait for it too.
  if (fcntl(report, F_SETFD, FD_CLOEXEC) != 0) {
    std::fprintf(stderr, "bench_launch: report descriptor %d: %s\n", report, std::strerror(errno));
    return 2;
  }
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid;
  const int failed = posix_spawn(&pid, argv[2], nullptr, nullptr, argv + 2, environ);
  if (failed != 0) {
    std::fprintf(stderr, "bench_launch: %s: %s\n", argv[2], std::strerror(failed));
    return 2;
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::fprintf(stderr, "bench_launch: wait4: %s\n", std::strerror(errno));
      return 2;
    }
  }
  timespec end;
  clock_gettime(CLOCK_MONOTONIC, &end);
  dprintf(report, "%d %lld.%09ld %lld.%09ld %ld\n", status, static_cast<long long>(start.tv_sec),
          start.tv_nsec, static_cast<long long>(end.tv_sec), end.tv_nsec, usage.ru_maxrss);
  return 0;
}
