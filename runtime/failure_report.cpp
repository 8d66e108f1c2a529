// The failure report.
#include "runtime/failure_report.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <new>

#include "runtime/exception.h"
#include "runtime/fd_io.h"

namespace blowpipe {
namespace {

// Appends formatted text to a fixed buffer, cutting it short rather than overflowing.
class ReportText {
 public:
  // C varargs rather than a template, so that the format attribute lets the compiler check
  // every call's arguments against its format (and clang accepts the non-literal format).
  [[gnu::format(printf, 2, 3)]] void Append(const char* format, ...) noexcept {
    if (used_ >= sizeof text_) return;
    std::va_list args;
    va_start(args, format);
    const int added = std::vsnprintf(text_ + used_, sizeof text_ - used_, format, args);
    va_end(args);
    if (added > 0) used_ = std::min(sizeof text_ - 1, used_ + static_cast<std::size_t>(added));
  }
  const char* data() const noexcept { return text_; }
  std::size_t size() const noexcept { return used_; }

 private:
  char text_[2048];
  std::size_t used_ = 0;
};

unsigned Low32(std::uintptr_t address) noexcept {
  return static_cast<unsigned>(address);
}

}  // namespace

bool WriteFailureReport(int fd, const std::exception& failure) noexcept {
  const auto* known = dynamic_cast<const Exception*>(&failure);
  const auto* out_of_memory = dynamic_cast<const EOutOfMemory*>(&failure);
  const bool is_bad_alloc = dynamic_cast<const std::bad_alloc*>(&failure) != nullptr;

  ReportText report;
  report.Append("An unhandled exception occurred at $%08X :\n",
                Low32(known != nullptr ? known->Address() : 0));
  if (known != nullptr) {
    report.Append("%s : %s\n", known->ClassName(), known->what());
  } else if (is_bad_alloc) {
    report.Append("EOutOfMemory : Out of memory\n");
  } else {
    report.Append("Exception : %s\n", failure.what());
  }
  if (out_of_memory != nullptr) {
    for (int i = 0; i < out_of_memory->CallChainLength(); ++i) {
      report.Append("  $%08X\n", Low32(out_of_memory->CallChain()[i]));
    }
  }
  return WriteAll(fd, report.data(), report.size());
}

}  // namespace blowpipe
