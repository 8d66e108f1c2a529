// The progress line.
#include "program_support/progress_line.h"

#include <unistd.h>

#include <cstdio>

#include "program_support/fd_io.h"

namespace blowpipe {
namespace {

constexpr double kQuietSeconds = 1.0;
constexpr double kRedrawSeconds = 0.25;

double SecondsSince(const timespec& start) noexcept {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - start.tv_sec) +
         static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

// `bytes` in the largest binary unit that leaves at least 1 of it, to two decimals.
struct Amount {
  double value;
  const char* unit;
};
Amount InUnits(double bytes) noexcept {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  while (bytes >= 1024 && unit < 4) {
    bytes /= 1024;
    ++unit;
  }
  return {bytes, kUnits[unit]};
}

}  // namespace

ProgressLine::ProgressLine(std::string_view program, int fd) noexcept
    : program_(program), fd_(fd), active_(isatty(fd) == 1) {
  if (active_) clock_gettime(CLOCK_MONOTONIC, &start_);
}

void ProgressLine::Read(std::uint64_t bytes) noexcept {
  double elapsed = 0;
  if (!Due(elapsed)) return;
  const Amount read = InUnits(static_cast<double>(bytes));
  const Amount rate = InUnits(static_cast<double>(bytes) / elapsed);
  char text[128];
  const int length = std::snprintf(text, sizeof text, "%.*s: read %.2f %s, %.0f %s/s",
                                   static_cast<int>(program_.size()), program_.data(), read.value,
                                   read.unit, rate.value, rate.unit);
  Draw(text, length);
}

void ProgressLine::Wrote(std::uint64_t bytes, std::uint64_t total) noexcept {
  double elapsed = 0;
  if (!Due(elapsed)) return;
  const Amount wrote = InUnits(static_cast<double>(bytes));
  const Amount whole = InUnits(static_cast<double>(total));
  char text[128];
  const int length = std::snprintf(text, sizeof text, "%.*s: wrote %.2f %s of %.2f %s",
                                   static_cast<int>(program_.size()), program_.data(), wrote.value,
                                   wrote.unit, whole.value, whole.unit);
  Draw(text, length);
}

void ProgressLine::Erase() noexcept {
  if (!drawn_) return;
  static constexpr char kErase[] = "\r\033[K";
  WriteAll(fd_, kErase, sizeof kErase - 1);
  drawn_ = false;
}

bool ProgressLine::Due(double& elapsed) noexcept {
  if (!active_) return false;
  elapsed = SecondsSince(start_);
  if (elapsed < kQuietSeconds || (drawn_ && elapsed - last_draw_ < kRedrawSeconds)) return false;
  last_draw_ = elapsed;
  return true;
}

void ProgressLine::Draw(const char* text, int length) noexcept {
  if (length <= 0) return;
  char line[160];
  const int whole = std::snprintf(line, sizeof line, "\r%.*s\033[K", length, text);
  if (whole <= 0) return;
  // A terminal that cannot take the line is not worth failing the run for.
  if (!WriteAll(fd_, line,
                static_cast<std::size_t>(whole) < sizeof line ? whole : sizeof line - 1)) {
    active_ = false;
    return;
  }
  drawn_ = true;
}

}  // namespace blowpipe
