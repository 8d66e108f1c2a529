// bench_sha1_file: prints the SHA-1 of the file named by its argument as sha1sum prints it,
// reading it in 32 KiB requests as sha1sum does, so the two compare with the same I/O.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "bench/blowpipe_api.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_sha1_file FILE\n");
    return 2;
  }
  const int file = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (file < 0) {
    std::fprintf(stderr, "bench_sha1_file: %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  try {
    blowpipe::Sha1 hash;
    hash.Init();
    std::vector<std::uint8_t> block(32 * 1024);
    for (;;) {
      const ssize_t got = read(file, block.data(), block.size());
      if (got == 0) break;
      if (got < 0) {
        if (errno == EINTR) continue;
        std::fprintf(stderr, "bench_sha1_file: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
      }
      hash.Update(block.data(), static_cast<std::int32_t>(got));
    }
    close(file);
    std::uint8_t digest[20];
    hash.Final(digest);
    char line[41];
    for (int i = 0; i < 20; ++i) std::snprintf(line + 2 * i, 3, "%02x", digest[i]);
    std::printf("%s  %s\n", line, argv[1]);
    return std::fflush(stdout) == 0 ? 0 : 1;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "bench_sha1_file: %s\n", failure.what());
    return 1;
  }
}
