// A runner for Sha1File.
#include "bench/file_digest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "bench/process.h"
#include "program_support/hex_digits.h"

namespace blowpipe::bench {

FileDigestProcess::FileDigestProcess(const Workload& workload, std::string program,
                                     std::vector<std::string> environment)
    : workload_(workload), program_(std::move(program)), environment_(std::move(environment)) {}

void FileDigestProcess::Run() {
  int ends[2];
  // Close-on-exec on both ends keeps the child from holding stray copies of the pipe.
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  pid_t pid;
  try {
    pid = Spawn(program_, {program_, workload_.input_file}, -1, ends[1], environment_);
  } catch (...) {
    close(ends[0]);
    close(ends[1]);
    throw;
  }
  // The parent must drop its own write end: while it is open, read never reports the end of the
  // output and the loop below would hang.
  close(ends[1]);
  std::string printed;
  char chunk[256];
  for (;;) {
    const ssize_t got = read(ends[0], chunk, sizeof chunk);
    if (got > 0) {
      printed.append(chunk, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  close(ends[0]);
  std::string how;
  // Waiting comes after the pipe is drained, since a child blocked on a full pipe would never
  // exit.
  if (!ExitedCleanly(WaitFor(pid), &how)) throw std::runtime_error(program_ + " ended with " + how);
  // The digest is the first 40 characters: "<hex>  <file name>".
  if (printed.size() < 40) throw std::runtime_error(program_ + " printed no digest");
  // Two digits make one byte, high half first: "a9" gives 10 << 4 | 9, which is 0xA9.
  for (int i = 0; i < 20; ++i) {
    const int high = HexDigitValue(printed[2 * i]);
    const int low = HexDigitValue(printed[2 * i + 1]);
    if (high < 0 || low < 0) throw std::runtime_error(program_ + " printed no digest");
    digest_[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
}

}  // namespace blowpipe::bench
