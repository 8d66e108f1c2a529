// The version of the blowpipe library and programs.
#pragma once

namespace blowpipe {

// The version the library was built as, "major.minor.patch" (e.g. "0.2.0"): the version of the
// build project, set in one place there.
const char* Version() noexcept;

}  // namespace blowpipe
