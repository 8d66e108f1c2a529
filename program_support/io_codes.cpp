// I/O codes: the two tables behind the failure report's second line.
#include "program_support/io_codes.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include <blowpipe/exception.h>

namespace blowpipe {
namespace {

struct IoCodeEntry {
  int code;
  const char* class_name;
  const char* message;
};

// clang-format off
constexpr IoCodeEntry kIoCodes[] = {
    {1,   "EOutOfMemory", "Out of memory"},
    {2,   "EInOutError",  "File not found"},
    {3,   "EInOutError",  "Invalid filename"},
    {4,   "EInOutError",  "Too many open files"},
    {5,   "EInOutError",  "Access denied"},
    {6,   "EInOutError",  "Invalid file handle"},
    {100, "EInOutError",  "Read past end of file"},
    {101, "EInOutError",  "Disk Full"},
    {102, "EInOutError",  "File not assigned"},
    {103, "EInOutError",  "File not open"},
    {105, "EInOutError",  "File not open for output"},
    {106, "EInOutError",  "Invalid input"},
    {217, "EPrivilege",   "Privileged instruction"},
    {218, "EControlC",    "Control-C hit"},
};
// clang-format on

const IoCodeEntry* FindIoCode(int io_code) noexcept {
  for (const IoCodeEntry& entry : kIoCodes) {
    if (entry.code == io_code) return &entry;
  }
  return nullptr;
}

template <typename Failure>
[[noreturn]] void ThrowAt(Failure failure, std::uintptr_t address) {
  failure.SetAddress(address);
  throw failure;
}

}  // namespace

int IoCodeFromErrno(int error_number) noexcept {
  switch (error_number) {
    case ENOENT:
      return 2;
    case EINTR:
    case EIO:
    case EAGAIN:
    case ENOSPC:
    case EPIPE:
      return 101;
    case EBADF:
      return 6;
    case ENOMEM:
    case EFAULT:
      return 217;
    case EACCES:
    case EEXIST:
    case EISDIR:
    case EROFS:
    case ENOTEMPTY:
      return 5;
    case EINVAL:
      return 218;
    case ENFILE:
    case EMFILE:
      return 4;
    case ENAMETOOLONG:
      return 3;
    default:
      return error_number;
  }
}

const char* IoCodeClassName(int io_code) noexcept {
  const IoCodeEntry* entry = FindIoCode(io_code);
  return entry != nullptr ? entry->class_name : "Exception";
}

std::string_view IoCodeMessage(int io_code, IoCodeMessageText& room) noexcept {
  if (const IoCodeEntry* entry = FindIoCode(io_code)) return entry->message;
  const int length =
      std::snprintf(room.data(), room.size(), "Unknown Run-Time error : %3.3d", io_code);
  return {room.data(),
          static_cast<std::size_t>(std::clamp(length, 0, static_cast<int>(room.size()) - 1))};
}

[[gnu::noinline]] void RaiseIoCode(int io_code) {
  const auto address = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  IoCodeMessageText room;
  const std::string_view message = IoCodeMessage(io_code, room);
  switch (io_code) {
    case 1:
      ThrowAt(EOutOfMemory(), address);
    case 217:
      ThrowAt(EPrivilege(message), address);
    case 218:
      ThrowAt(EControlC(message), address);
    default:
      if (FindIoCode(io_code) != nullptr) ThrowAt(EInOutError(io_code, message), address);
      ThrowAt(Exception(message), address);
  }
}

}  // namespace blowpipe
