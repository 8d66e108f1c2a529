// The filter's keying.
#include "program_support/filter_keying.h"

namespace blowpipe {
namespace {

// The key size handed to the cipher counts bits: one byte of the setting.
constexpr std::int32_t kFilterKeySizeBits = 8;

}  // namespace

void KeyAsTheFilter(BlockCipher& cipher,
                    std::span<const std::uint8_t, kKeySettingBytes> key_setting) {
  cipher.Init(key_setting.data(), kFilterKeySizeBits, nullptr);
}

}  // namespace blowpipe
