// Overwriting findkey's copies of secrets.
#include "findkey/wipe.h"

#include <algorithm>

#include <blowpipe/core.h>

namespace blowpipe::findkey {

void WipeBytes(std::vector<std::uint8_t>& bytes, std::size_t count) noexcept {
  SecureFill(bytes.data(), std::min(count, bytes.size()), 0);
}

void WipeText(std::string& text) noexcept {
  SecureFill(text.data(), text.size(), 0);
  text.clear();
}

}  // namespace blowpipe::findkey
