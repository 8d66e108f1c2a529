// The I/O-code tables behind the failure report's second line, row by row, and the exception
// that raising each code throws.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <typeinfo>

#include <blowpipe/exception.h>

#include "program_support/io_codes.h"

namespace blowpipe {
namespace {

struct ErrnoRow {
  int error_number;
  int io_code;
};

// Every error number with an entry of its own; everything else keeps its number.
constexpr ErrnoRow kErrnoRows[] = {
    {ENOENT, 2},
    {EINTR, 101},
    {EIO, 101},
    {EAGAIN, 101},
    {ENOSPC, 101},
    {EPIPE, 101},
    {EBADF, 6},
    {ENOMEM, 217},
    {EFAULT, 217},
    {EACCES, 5},
    {EEXIST, 5},
    {EISDIR, 5},
    {EROFS, 5},
    {ENOTEMPTY, 5},
    {EINVAL, 218},
    {ENFILE, 4},
    {EMFILE, 4},
    {ENAMETOOLONG, 3},
    // Without an entry: the number itself.
    {0, 0},
    {EPERM, 1},
    {E2BIG, 7},
    {ENOTTY, 25},
    {ENETDOWN, 100},
    {ECONNRESET, 104},
    {133, 133},
    {-1, -1},
    {1000, 1000},
};

TEST(IoCodeTest, ErrorNumberTableRowByRow) {
  // The Linux numbers the table is written in.
  static_assert(ENOENT == 2 && EINTR == 4 && EIO == 5 && EBADF == 9 && EAGAIN == 11 &&
                ENOMEM == 12 && EACCES == 13 && EFAULT == 14 && EEXIST == 17 && EISDIR == 21 &&
                EINVAL == 22 && ENFILE == 23 && EMFILE == 24 && ENOSPC == 28 && EROFS == 30 &&
                EPIPE == 32 && ENAMETOOLONG == 36 && ENOTEMPTY == 39);
  for (const ErrnoRow& row : kErrnoRows) {
    EXPECT_EQ(IoCodeFromErrno(row.error_number), row.io_code)
        << "error number " << row.error_number;
  }
}

struct IoCodeRow {
  int io_code;
  const char* class_name;
  const char* message;
};

// clang-format off
constexpr IoCodeRow kIoCodeRows[] = {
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
    // Without an entry: at least three digits, zero-padded.
    {0,    "Exception", "Unknown Run-Time error : 000"},
    {7,    "Exception", "Unknown Run-Time error : 007"},
    {25,   "Exception", "Unknown Run-Time error : 025"},
    {99,   "Exception", "Unknown Run-Time error : 099"},
    {104,  "Exception", "Unknown Run-Time error : 104"},
    {107,  "Exception", "Unknown Run-Time error : 107"},
    {216,  "Exception", "Unknown Run-Time error : 216"},
    {219,  "Exception", "Unknown Run-Time error : 219"},
    {1000, "Exception", "Unknown Run-Time error : 1000"},
    {-5,   "Exception", "Unknown Run-Time error : -005"},
    {-2147483647 - 1, "Exception", "Unknown Run-Time error : -2147483648"},
};
// clang-format on

TEST(IoCodeTest, ClassAndMessageTableRowByRow) {
  for (const IoCodeRow& row : kIoCodeRows) {
    IoCodeMessageText room;
    EXPECT_STREQ(IoCodeClassName(row.io_code), row.class_name) << "I/O code " << row.io_code;
    EXPECT_EQ(IoCodeMessage(row.io_code, room), row.message) << "I/O code " << row.io_code;
  }
}

// Raising a code throws the class that the table names, with its message, raised where
// RaiseIoCode was called.
TEST(IoCodeTest, RaiseThrowsTheClassOfTheCode) {
  for (const IoCodeRow& row : kIoCodeRows) {
    try {
      RaiseIoCode(row.io_code);
      ADD_FAILURE() << "I/O code " << row.io_code << " raised nothing";
    } catch (const Exception& failure) {
      EXPECT_STREQ(failure.ClassName(), row.class_name) << "I/O code " << row.io_code;
      EXPECT_EQ(failure.Message(), row.message) << "I/O code " << row.io_code;
      EXPECT_NE(failure.Address(), 0u) << "I/O code " << row.io_code;
      const auto* io_error = dynamic_cast<const EInOutError*>(&failure);
      EXPECT_EQ(io_error != nullptr, std::string_view(row.class_name) == "EInOutError")
          << "I/O code " << row.io_code << " is " << typeid(failure).name();
      if (io_error != nullptr) {
        EXPECT_EQ(io_error->ErrorCode(), row.io_code);
      }
    }
  }
}

}  // namespace
}  // namespace blowpipe
