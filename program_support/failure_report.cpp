// The failure report.
#include "program_support/failure_report.h"

#include <link.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <new>

#include <blowpipe/exception.h>

#include "program_support/fd_io.h"

namespace blowpipe {
namespace {

struct ImageSearch {
  std::uintptr_t address;
  std::uintptr_t load_bias = 0;
  bool found = false;
};

int FindImage(dl_phdr_info* image, std::size_t, void* data) noexcept {
  auto* search = static_cast<ImageSearch*>(data);
  for (int i = 0; i < image->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = image->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    const std::uintptr_t start = image->dlpi_addr + segment.p_vaddr;
    if (search->address >= start && search->address - start < segment.p_memsz) {
      search->load_bias = image->dlpi_addr;
      search->found = true;
      return 1;
    }
  }
  return 0;
}

// A code address as the report prints it: the location of the calling instruction (a return
// address less one, which lies inside the call even when the call is a function's last
// instruction), less the load bias of the image that holds it. That is the address in the
// program file, the same in every run whatever the address-space layout, and what addr2line
// takes. An address in no loaded image is printed as it is; 0 stands for "not known".
unsigned ImageOffset(std::uintptr_t address) noexcept {
  if (address == 0) return 0;
  ImageSearch search{address - 1};
  dl_iterate_phdr(FindImage, &search);
  return static_cast<unsigned>(search.found ? search.address - search.load_bias : address);
}

}  // namespace

// C varargs rather than a template, so that the format attribute lets the compiler check every
// call's arguments against its format (and clang accepts the non-literal format). `format` is the
// line without its line feed; a line that does not fit is cut short, but it still ends with its
// line feed.
void FailureReport::AppendLine(const char* format, ...) noexcept {
  // Room for at least one character and the line feed.
  if (sizeof text_ - used_ < 2) return;
  const std::size_t room = sizeof text_ - used_ - 1;  // the line feed's byte kept free
  std::va_list args;
  va_start(args, format);
  // vsnprintf's terminating NUL lands at most on the line feed's byte, which then replaces it.
  const int added = std::vsnprintf(text_ + used_, room + 1, format, args);
  va_end(args);
  used_ += std::min(room, static_cast<std::size_t>(std::max(added, 0)));
  text_[used_++] = '\n';
}

FailureReport::FailureReport(const std::exception& failure) noexcept {
  const auto* known = dynamic_cast<const Exception*>(&failure);
  const auto* out_of_memory = dynamic_cast<const EOutOfMemory*>(&failure);
  const bool is_bad_alloc = dynamic_cast<const std::bad_alloc*>(&failure) != nullptr;

  AppendLine("An unhandled exception occurred at $%08X :",
             ImageOffset(known != nullptr ? known->Address() : 0));
  summary_begin_ = used_;
  if (known != nullptr) {
    AppendLine("%s : %s", known->ClassName(), known->what());
  } else if (is_bad_alloc) {
    AppendLine("EOutOfMemory : Out of memory");
  } else {
    AppendLine("Exception : %s", failure.what());
  }
  summary_end_ = used_ > summary_begin_ ? used_ - 1 : used_;
  if (out_of_memory != nullptr) {
    for (int i = 0; i < out_of_memory->CallChainLength(); ++i) {
      AppendLine("  $%08X", ImageOffset(out_of_memory->CallChain()[i]));
    }
  }
}

bool WriteFailureReport(int fd, const std::exception& failure) noexcept {
  const FailureReport report(failure);
  return WriteAll(fd, report.Text().data(), report.Text().size());
}

}  // namespace blowpipe
