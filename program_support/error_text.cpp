// Error texts.
#include "program_support/error_text.h"

#include <string.h>

namespace blowpipe {
namespace {

// strerror_r comes in two forms: the GNU one returns the text, the POSIX one fills `room`.
[[maybe_unused]] const char* ErrorTextOf(const char* text, const char*) noexcept {
  return text;
}
[[maybe_unused]] const char* ErrorTextOf(int result, const char* room) noexcept {
  return result == 0 ? room : "Unknown error";
}

}  // namespace

const char* ErrorText(int error_number, char (&room)[kErrorTextBytes]) noexcept {
  room[0] = '\0';
  return ErrorTextOf(strerror_r(error_number, room, sizeof room), room);
}

}  // namespace blowpipe
