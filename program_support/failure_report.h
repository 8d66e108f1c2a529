// The failure report: what a program of this project prints when a failure ends it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

namespace blowpipe {

// Exit status of a process that ended with a failure report.
inline constexpr int kFailureExitStatus = 217;

// The report of `failure`, each line ending in a line feed:
//   An unhandled exception occurred at $XXXXXXXX :
//   <class name> : <message>
// followed, for a failure that carries a call chain (EOutOfMemory), by one "  $XXXXXXXX"
// line per frame. Each address is printed as the address in its program file of the calling
// instruction (the return address less one, less the image's load bias), so the same failure
// gives the same report in every run and `addr2line -f -e <program> 0xXXXXXXXX` names the code
// that raised it; an unknown location prints as 0. A line too long for the report's 2048 bytes
// is cut short, still ending with its line feed. Built without heap memory.
class FailureReport {
 public:
  static constexpr std::size_t kMaxBytes = 2048;

  explicit FailureReport(const std::exception& failure) noexcept;
  FailureReport(const FailureReport&) = delete;
  FailureReport& operator=(const FailureReport&) = delete;

  // The whole report.
  std::string_view Text() const noexcept { return {text_, used_}; }
  // Its second line, class name and message, without the line feed.
  std::string_view Summary() const noexcept {
    return {text_ + summary_begin_, summary_end_ - summary_begin_};
  }

 private:
  [[gnu::format(printf, 2, 3)]] void AppendLine(const char* format, ...) noexcept;

  char text_[kMaxBytes];
  std::size_t used_ = 0;
  std::size_t summary_begin_ = 0;
  std::size_t summary_end_ = 0;
};

// Writes the report of `failure` to `fd` in one go. Returns false when it could not be written
// whole.
bool WriteFailureReport(int fd, const std::exception& failure) noexcept;

}  // namespace blowpipe
