// The progress line: what a long run shows on a terminal while it reads and writes.
#pragma once

#include <time.h>

#include <cstdint>
#include <string_view>

namespace blowpipe {

// One line on standard error, "<program>: read 1.50 GiB, 410 MiB/s" while the input is read and
// "<program>: wrote 0.75 GiB of 1.50 GiB" while the output is written, redrawn in place (a
// carriage return and an erase to the end of the line) at most four times a second, once the
// run has taken more than a second. Only when standard error is a terminal: in a file or a
// pipe, where a person does not watch it, nothing is ever drawn. Erase, or the destructor,
// clears a drawn line, so the terminal is left as it was. The callers tell it their counts as
// they go; it reads the clock, which costs no system call, on each report.
class ProgressLine {
 public:
  explicit ProgressLine(std::string_view program, int fd = 2) noexcept;
  ~ProgressLine() { Erase(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void Read(std::uint64_t bytes) noexcept;
  void Wrote(std::uint64_t bytes, std::uint64_t total) noexcept;
  void Erase() noexcept;

 private:
  // The seconds since the start; whether the line is due to be drawn at that time.
  bool Due(double& elapsed) noexcept;
  void Draw(const char* text, int length) noexcept;

  std::string_view program_;
  int fd_;
  bool active_ = false;
  bool drawn_ = false;
  timespec start_{};
  double last_draw_ = 0;
};

}  // namespace blowpipe
