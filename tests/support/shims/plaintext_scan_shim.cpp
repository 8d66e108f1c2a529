// A test-only shared object, loaded into a program under test with LD_PRELOAD, that searches the
// program's own writable memory for a plaintext marker, to show where copies of the plaintext
// are left. Set by the environment of the program it is loaded into:
//
//   BLOWPIPE_SCAN_MARKER=<hex>    the marker, each byte complemented (XOR 0xFF), so that neither
//                                 the environment nor this object holds the marker itself
//   BLOWPIPE_SCAN_LIVE_BYTES=<n>  the live buffer: the n bytes from where the first write to
//                                 descriptor 1 starts
//   BLOWPIPE_SCAN_TALLY=<path>    where the findings go, one line each:
//     "first write: <i> inside, <o> outside"  at the first write to descriptor 1, the markers
//                                             in the live buffer and those elsewhere
//     "unmapped: <n>"                         a munmap of memory that still held n markers
//     "exit: <n>"                             the markers left anywhere once the program exits
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using WriteFunction = ssize_t (*)(int, const void*, size_t);
using MunmapFunction = int (*)(void*, size_t);

constexpr std::size_t kMaxMarkerBytes = 64;
// Far above what the program under test opens, so that the tally takes no number it expects.
constexpr int kTallyDescriptorFloor = 210;

struct ScanSettings {
  WriteFunction real_write = nullptr;
  MunmapFunction real_munmap = nullptr;
  std::uint8_t complemented_marker[kMaxMarkerBytes] = {};
  std::size_t marker_bytes = 0;
  std::size_t live_bytes = 0;
  bool first_write_seen = false;
  int tally_fd = -1;
};

ScanSettings settings;
// /proc/self/maps, read whole before any region is searched.
char maps_text[1 << 18];

void FindRealFunctions() {
  if (settings.real_write == nullptr) {
    settings.real_write = reinterpret_cast<WriteFunction>(dlsym(RTLD_NEXT, "write"));
  }
  if (settings.real_munmap == nullptr) {
    settings.real_munmap = reinterpret_cast<MunmapFunction>(dlsym(RTLD_NEXT, "munmap"));
  }
}

void Tally(const char* format, unsigned long first, unsigned long second = 0) {
  if (settings.tally_fd < 0) return;
  char line[96];
  const int length = std::snprintf(line, sizeof line, format, first, second);
  if (length > 0) {
    [[maybe_unused]] const ssize_t ignored = settings.real_write(settings.tally_fd, line, length);
  }
}

bool MarkerAt(const std::uint8_t* at) noexcept {
  for (std::size_t i = 0; i < settings.marker_bytes; ++i) {
    if ((at[i] ^ 0xFF) != settings.complemented_marker[i]) return false;
  }
  return true;
}

// Counts the markers in [begin, end), split into those inside [live, live_end) and the rest.
void CountIn(const std::uint8_t* begin, const std::uint8_t* end, const std::uint8_t* live,
             const std::uint8_t* live_end, unsigned long& inside, unsigned long& outside) {
  if (settings.marker_bytes == 0 || end - begin < static_cast<long>(settings.marker_bytes)) return;
  const int first = settings.complemented_marker[0] ^ 0xFF;
  const std::uint8_t* last = end - settings.marker_bytes;
  for (const std::uint8_t* at = begin; at <= last; ++at) {
    at = static_cast<const std::uint8_t*>(std::memchr(at, first, last - at + 1));
    if (at == nullptr) return;
    if (!MarkerAt(at)) continue;
    if (at >= live && at < live_end) {
      ++inside;
    } else {
      ++outside;
    }
  }
}

// Searches the private writable mappings of the process (plaintext lives in nothing else) that
// lie in [range, range_end); nothing else is read, so no guard page is touched.
void ScanMemory(std::uintptr_t range, std::uintptr_t range_end, const std::uint8_t* live,
                const std::uint8_t* live_end, unsigned long& inside, unsigned long& outside) {
  const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::size_t used = 0;
  for (ssize_t got; (got = read(fd, maps_text + used, sizeof maps_text - 1 - used)) > 0;) {
    used += static_cast<std::size_t>(got);
  }
  close(fd);
  maps_text[used] = '\0';
  for (char* line = maps_text; *line != '\0';) {
    char* next = std::strchr(line, '\n');
    if (next != nullptr) *next = '\0';
    unsigned long start = 0;
    unsigned long end = 0;
    char permissions[5] = {};
    if (std::sscanf(line, "%lx-%lx %4s", &start, &end, permissions) == 3 && permissions[0] == 'r' &&
        permissions[1] == 'w' && permissions[3] == 'p') {
      start = std::max<std::uintptr_t>(start, range);
      end = std::min<std::uintptr_t>(end, range_end);
      if (start < end) {
        CountIn(reinterpret_cast<const std::uint8_t*>(start),
                reinterpret_cast<const std::uint8_t*>(end), live, live_end, inside, outside);
      }
    }
    if (next == nullptr) break;
    line = next + 1;
  }
}

[[gnu::constructor]] void LoadSettings() {
  FindRealFunctions();
  if (const char* hex = std::getenv("BLOWPIPE_SCAN_MARKER")) {
    for (; hex[0] != '\0' && hex[1] != '\0' && settings.marker_bytes < kMaxMarkerBytes; hex += 2) {
      const char pair[3] = {hex[0], hex[1], '\0'};
      settings.complemented_marker[settings.marker_bytes++] =
          static_cast<std::uint8_t>(std::strtoul(pair, nullptr, 16));
    }
  }
  if (const char* value = std::getenv("BLOWPIPE_SCAN_LIVE_BYTES")) {
    settings.live_bytes = std::strtoul(value, nullptr, 10);
  }
  if (const char* path = std::getenv("BLOWPIPE_SCAN_TALLY")) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      settings.tally_fd = fcntl(fd, F_DUPFD_CLOEXEC, kTallyDescriptorFloor);
      close(fd);
    }
  }
}

[[gnu::destructor]] void ScanAtExit() {
  unsigned long inside = 0;
  unsigned long outside = 0;
  ScanMemory(0, UINTPTR_MAX, nullptr, nullptr, inside, outside);
  Tally("exit: %lu\n", outside);
}

}  // namespace

extern "C" ssize_t write(int fd, const void* data, size_t size) {
  FindRealFunctions();
  if (fd == STDOUT_FILENO && !settings.first_write_seen) {
    settings.first_write_seen = true;
    const auto* live = static_cast<const std::uint8_t*>(data);
    unsigned long inside = 0;
    unsigned long outside = 0;
    ScanMemory(0, UINTPTR_MAX, live, live + settings.live_bytes, inside, outside);
    Tally("first write: %lu inside, %lu outside\n", inside, outside);
  }
  return settings.real_write(fd, data, size);
}

extern "C" int munmap(void* address, size_t size) {
  FindRealFunctions();
  unsigned long inside = 0;
  unsigned long outside = 0;
  const auto begin = reinterpret_cast<std::uintptr_t>(address);
  ScanMemory(begin, begin + size, nullptr, nullptr, inside, outside);
  if (outside > 0) Tally("unmapped: %lu\n", outside);
  return settings.real_munmap(address, size);
}
