// The version of the blowpipe library and programs.
#pragma once

#if __cplusplus < 202002L
#error "blowpipe needs C++20: compile with -std=c++20 or later"
#endif

namespace blowpipe {

// The version the library was built as, "major.minor.patch" (e.g. "0.2.0"): the version of the
// build project, set in one place there.
const char* Version() noexcept;

}  // namespace blowpipe
