// The version, as the build project sets it.
#include "blowpipe/version.h"

namespace blowpipe {

const char* Version() noexcept {
  return BLOWPIPE_VERSION;
}

}  // namespace blowpipe
