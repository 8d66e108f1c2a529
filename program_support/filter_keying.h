// How the filter keys its cipher from a key setting, written once for every program that must
// decrypt exactly as the filter does: blowpipe, blowpipe-encrypt, blowpipe-findkey and the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include <blowpipe/core.h>

namespace blowpipe {

// The bytes of a key setting; its key file holds them as twice as many hexadecimal digits.
inline constexpr std::size_t kKeySettingBytes = 8;

// Keys `cipher` as the filter keys it from `key_setting`: with a key size of 8 bits, so that
// only the setting's first byte keys it and the other seven change nothing, and with no initial
// vector, so that the vector is derived from the key (for Blowfish, the encryption of eight
// 0xFF bytes under it). Raises what the cipher's Init raises. The setting stays the caller's to
// wipe.
void KeyAsTheFilter(BlockCipher& cipher,
                    std::span<const std::uint8_t, kKeySettingBytes> key_setting);

}  // namespace blowpipe
