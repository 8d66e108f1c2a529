// bench_io_floor: the filter's I/O and nothing else. Reads standard input to its end in
// 256-byte requests, holding all of it, then writes it unchanged in 256-byte blocks: the time
// no filter with this I/O pattern can beat.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "bench/filter_io.h"

int main() {
  blowpipe::bench::HeldInput input;
  if (const int error = input.ReadAll(STDIN_FILENO); error != 0) {
    std::fprintf(stderr, "bench_io_floor: read: %s\n", std::strerror(error));
    return 1;
  }
  if (const int error =
          blowpipe::bench::WriteIn256ByteBlocks(STDOUT_FILENO, input.Data(), input.Size());
      error != 0) {
    std::fprintf(stderr, "bench_io_floor: write: %s\n", std::strerror(error));
    return 1;
  }
  return 0;
}
