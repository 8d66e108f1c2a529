// Keyed tables as plain data, shared between threads.
#include "crypto/blowfish_shared.h"

#include <algorithm>
#include <cstring>

#include "crypto/blowfish_kernels.h"
#include "crypto/blowfish_state.h"
#include "crypto/frame_wipe.h"

namespace blowpipe::blowfish::shared {

void Export(const Blowfish& keyed, KeyedTables& tables) {
  State::RequireInitialized(keyed);
  const Schedule schedule = State::TablesOf(keyed);
  std::memcpy(tables.sbox, schedule.sbox, sizeof tables.sbox);
  std::memcpy(tables.parray, schedule.parray, sizeof tables.parray);
  std::memcpy(tables.init_vector, State::InitVectorOf(keyed).data(), sizeof tables.init_vector);
}

void Restart(const KeyedTables& tables, Register chain) noexcept {
  std::memcpy(chain.data(), tables.init_vector, kRegisterBytes);
}

void DecryptCfb8(const KeyedTables& tables, Register chain, const std::uint8_t* in,
                 std::uint8_t* out, std::size_t count) {
  DecryptCfb8Wiped({tables.sbox, tables.parray}, chain.data(), in, out, count);
}

void DecryptCfb8FromStart(std::span<const KeyedTables> tables,
                          std::span<std::array<std::uint8_t, kRegisterBytes>> chains,
                          const std::uint8_t* in, std::uint8_t* out, std::size_t stride,
                          std::size_t count) {
  const std::size_t keys = std::min(tables.size(), chains.size());
  if (count == 0) {
    for (std::size_t k = 0; k < keys; ++k) Restart(tables[k], chains[k]);
    return;
  }
  const Kernel& kernel = KernelForCfb8(count);
  auto each = [&kernel](const KeyedTables* keyed,
                        std::array<std::uint8_t, kRegisterBytes>* registers, std::size_t many,
                        const std::uint8_t* input, std::uint8_t* output, std::size_t output_stride,
                        std::size_t length) {
    for (std::size_t k = 0; k < many; ++k) {
      Restart(keyed[k], registers[k]);
      kernel.decrypt_cfb8({keyed[k].sbox, keyed[k].parray}, registers[k].data(), input,
                          output + k * output_stride, length);
    }
  };
  detail::RunAndWipeFrame(kernel.stack_bytes, each, tables.data(), chains.data(), keys, in, out,
                          stride, count);
}

}  // namespace blowpipe::blowfish::shared
