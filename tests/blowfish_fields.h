// Blowfish's private fields as the tests read them from an object's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include <blowpipe/blowfish.h>

namespace blowpipe::test {

// The fields in their declaration order, which they keep side by side in the object.
struct BlowfishFields {
  std::uint8_t init_vector[8];
  std::uint8_t chain_vector[8];
  std::uint32_t sbox[4][256];
  std::uint32_t parray[18];
};

// Where the fields start in a Blowfish. The compiler may place them in the base class's tail
// padding, so the offset is found rather than assumed: after Init with a given vector, the
// initial vector and the chaining state are that vector twice over, and it stands nowhere else.
inline std::size_t BlowfishFieldsOffset() {
  static const std::size_t offset = [] {
    const std::uint8_t key[1] = {0x5C};
    const std::uint8_t vector[8] = {0xC4, 0x1D, 0x37, 0x9E, 0x02, 0xB8, 0x6A, 0xF1};
    Blowfish cipher;
    cipher.Init(key, 8, vector);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&cipher);
    std::size_t found = sizeof(Blowfish);
    for (std::size_t i = 0; i + sizeof(BlowfishFields) <= sizeof(Blowfish); ++i) {
      if (std::memcmp(bytes + i, vector, 8) != 0 || std::memcmp(bytes + i + 8, vector, 8) != 0) {
        continue;
      }
      if (found != sizeof(Blowfish)) throw std::logic_error("the vector stands twice");
      found = i;
    }
    if (found == sizeof(Blowfish)) throw std::logic_error("the vector stands nowhere");
    return found;
  }();
  return offset;
}

inline BlowfishFields FieldsOf(const Blowfish& cipher) {
  BlowfishFields fields;
  std::memcpy(&fields, reinterpret_cast<const std::uint8_t*>(&cipher) + BlowfishFieldsOffset(),
              sizeof fields);
  return fields;
}

}  // namespace blowpipe::test
