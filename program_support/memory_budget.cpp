// The memory budget: the setting and the machine's figures.
#include "program_support/memory_budget.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>

namespace blowpipe {
namespace {

constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

// The start of a small system file (under /proc or /sys) as text, ending in a NUL; its length,
// or 0 when it cannot be read.
std::size_t ReadSmallFile(const char* path, char* text, std::size_t room) noexcept {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t used = 0;
  while (used + 1 < room) {
    const ssize_t got = read(fd, text + used, room - 1 - used);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    used += static_cast<std::size_t>(got);
  }
  close(fd);
  text[used] = '\0';
  return used;
}

// The decimal number at the start of `text` (after blanks); nothing when there is none.
std::optional<std::uint64_t> LeadingNumber(const char* text) noexcept {
  while (*text == ' ' || *text == '\t') ++text;
  if (*text < '0' || *text > '9') return std::nullopt;
  std::uint64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    const auto digit = static_cast<std::uint64_t>(*text - '0');
    if (value > (kNoLimit - digit) / 10) return kNoLimit;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::uint64_t> FileNumber(const char* path) noexcept {
  char text[64];
  if (ReadSmallFile(path, text, sizeof text) == 0) return std::nullopt;
  return LeadingNumber(text);
}

std::uint64_t RoomUnder(std::uint64_t limit, std::uint64_t used) noexcept {
  return limit > used ? limit - used : 0;
}

// MemAvailable of /proc/meminfo, in bytes.
std::uint64_t AvailableMemory() noexcept {
  char text[4096];
  if (ReadSmallFile("/proc/meminfo", text, sizeof text) == 0) return kNoLimit;
  const char* line = std::strstr(text, "MemAvailable:");
  if (line == nullptr) return kNoLimit;
  const std::optional<std::uint64_t> kib = LeadingNumber(line + std::strlen("MemAvailable:"));
  if (!kib || *kib > kNoLimit / 1024) return kNoLimit;
  return *kib * 1024;
}

// The room left under RLIMIT_AS and RLIMIT_DATA, from the pages this process maps now
// (/proc/self/statm: the size first, the data and stack sixth).
std::uint64_t RoomUnderProcessLimits() noexcept {
  std::uint64_t room = kNoLimit;
  char text[256];
  if (ReadSmallFile("/proc/self/statm", text, sizeof text) == 0) return room;
  std::uint64_t pages[6] = {};
  const char* at = text;
  for (std::uint64_t& field : pages) {
    field = LeadingNumber(at).value_or(0);
    while (*at != '\0' && *at != ' ') ++at;
    if (*at == ' ') ++at;
  }
  const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  const struct {
    int resource;
    std::uint64_t used;
  } limits[] = {{RLIMIT_AS, pages[0] * page}, {RLIMIT_DATA, pages[5] * page}};
  for (const auto& [resource, used] : limits) {
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) continue;
    room = std::min(room, RoomUnder(limit.rlim_cur, used));
  }
  return room;
}

// The room under the memory limits of the control group at `group` (a path under its
// hierarchy's mount, such as /sys/fs/cgroup/user.slice) and of every group above it: a limit
// set on a parent binds its children too.
std::uint64_t RoomUnderGroups(char* group, std::size_t mount_length, const char* limit_file,
                              const char* usage_file) noexcept {
  std::uint64_t room = kNoLimit;
  char path[PATH_MAX];
  for (;;) {
    std::optional<std::uint64_t> usage;
    if (std::snprintf(path, sizeof path, "%s/%s", group, usage_file) < PATH_MAX) {
      usage = FileNumber(path);
    }
    if (std::snprintf(path, sizeof path, "%s/%s", group, limit_file) < PATH_MAX) {
      // "max" (version 2) reads as no number: no limit. Version 1 writes a page-rounded
      // 2^63 - 1 instead, which is no limit either.
      const std::optional<std::uint64_t> limit = FileNumber(path);
      if (limit && usage && *limit < (std::uint64_t{1} << 62)) {
        room = std::min(room, RoomUnder(*limit, *usage));
      }
    }
    char* slash = std::strrchr(group, '/');
    if (slash == nullptr || static_cast<std::size_t>(slash - group) < mount_length) break;
    *slash = '\0';
  }
  return room;
}

// Whether a version 1 line's comma-separated controllers include the memory controller.
bool NamesMemoryController(std::string_view controllers) noexcept {
  while (!controllers.empty()) {
    const std::size_t comma = controllers.find(',');
    if (controllers.substr(0, comma) == "memory") return true;
    if (comma == std::string_view::npos) break;
    controllers.remove_prefix(comma + 1);
  }
  return false;
}

// The room under this process's control groups: the version 2 group ("0::/path") and the
// version 1 group of the memory controller ("N:...memory...:/path"), where there are such.
std::uint64_t RoomUnderControlGroups() noexcept {
  char text[4096];
  if (ReadSmallFile("/proc/self/cgroup", text, sizeof text) == 0) return kNoLimit;
  std::uint64_t room = kNoLimit;
  for (char* line = text; *line != '\0';) {
    char* end = std::strchr(line, '\n');
    if (end != nullptr) *end = '\0';
    char* first_colon = std::strchr(line, ':');
    char* second_colon = first_colon == nullptr ? nullptr : std::strchr(first_colon + 1, ':');
    if (second_colon != nullptr) {
      *second_colon = '\0';
      const std::string_view controllers(first_colon + 1);
      const char* group = second_colon + 1;
      const char* mount = nullptr;
      const char* limit_file = nullptr;
      const char* usage_file = nullptr;
      if (controllers.empty()) {
        mount = "/sys/fs/cgroup";
        limit_file = "memory.max";
        usage_file = "memory.current";
      } else if (NamesMemoryController(controllers)) {
        mount = "/sys/fs/cgroup/memory";
        limit_file = "memory.limit_in_bytes";
        usage_file = "memory.usage_in_bytes";
      }
      char path[PATH_MAX];
      if (mount != nullptr && std::snprintf(path, sizeof path, "%s%s", mount,
                                            std::strcmp(group, "/") == 0 ? "" : group) < PATH_MAX) {
        room = std::min(room, RoomUnderGroups(path, std::strlen(mount), limit_file, usage_file));
      }
    }
    if (end == nullptr) break;
    line = end + 1;
  }
  return room;
}

}  // namespace

std::optional<std::uint64_t> ParseByteCount(std::string_view text) noexcept {
  std::size_t digits = 0;
  std::uint64_t value = 0;
  for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
    const auto digit = static_cast<std::uint64_t>(text[digits] - '0');
    if (value > (kNoLimit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (digits == 0 || text.size() > digits + 1) return std::nullopt;
  if (text.size() == digits) return value;
  int shift = 0;
  switch (text.back()) {
    case 'K':
    case 'k':
      shift = 10;
      break;
    case 'M':
    case 'm':
      shift = 20;
      break;
    case 'G':
    case 'g':
      shift = 30;
      break;
    default:
      return std::nullopt;
  }
  if (value > (kNoLimit >> shift)) return std::nullopt;
  return value << shift;
}

std::uint64_t MachineMemoryBudget() noexcept {
  const std::uint64_t room =
      std::min({AvailableMemory(), RoomUnderProcessLimits(), RoomUnderControlGroups()});
  return std::max(room / 2, kMinimumMachineBudget);
}

std::optional<std::uint64_t> MemoryBudget(const char* setting, std::string_view& problem) noexcept {
  if (setting == nullptr) return MachineMemoryBudget();
  const std::optional<std::uint64_t> budget = ParseByteCount(setting);
  if (!budget) {
    problem =
        "BLOWPIPE_MEMORY is not a byte count: give decimal digits, optionally followed by K, M "
        "or G, such as 512M";
  }
  return budget;
}

}  // namespace blowpipe
