// SHA-1: buffering and padding of the message, and the block compression.
#include "blowpipe/sha1.h"

#include <cstring>

#include "blowpipe/exception.h"
#include "crypto/frame_wipe.h"
#include "crypto/sha1_kernels.h"

namespace blowpipe {
using detail::RunAndWipeFrame;

namespace sha1 {
namespace {

// The kernels' frames and the red zone below them, also with the larger frames of a sanitizer
// build (512 bytes fall short there). The kernels that keep two pairs of blocks' schedules
// (1280 bytes) beside their spills reach further: 1.7 KiB when optimised, 2.6 KiB with
// AddressSanitizer's red zones between the arrays, 8.3 KiB without optimisation, where every
// inlined round keeps slots of its own.
constexpr bool kUnoptimised = detail::kUnoptimisedBuild;
constexpr bool kAddressSanitizer = detail::kAddressSanitizerBuild;
constexpr std::size_t kCompressStackBytes = 1024;
constexpr std::size_t kScheduledCompressStackBytes = kUnoptimised        ? 16384
                                                     : kAddressSanitizer ? 4096
                                                                         : 2048;

constexpr Kernel kKernels[] = {
#if BLOWPIPE_X86_KERNELS
    {.name = "shani_avx512",
     .needs =
         kernels::kSha | kernels::kSsse3 | kernels::kSse41 | kernels::kAvx512F | kernels::kAvx512Vl,
     .stack_bytes = kCompressStackBytes,
     .compress = &CompressShaNiAvx512},
    {.name = "shani",
     .needs = kernels::kSha | kernels::kSsse3 | kernels::kSse41,
     .stack_bytes = kCompressStackBytes,
     .compress = &CompressShaNi},
    {.name = "avx512vl",
     .needs = kernels::kAvx2 | kernels::kBmi2 | kernels::kAvx512F | kernels::kAvx512Vl,
     .stack_bytes = kScheduledCompressStackBytes,
     .compress = &CompressAvx512},
    {.name = "avx2",
     .needs = kernels::kAvx2 | kernels::kBmi2,
     .stack_bytes = kScheduledCompressStackBytes,
     .compress = &CompressAvx2},
    {.name = "bmi2",
     .needs = kernels::kBmi2,
     .stack_bytes = kCompressStackBytes,
     .compress = &CompressBmi2},
#endif
    {.name = "portable",
     .needs = 0,
     .stack_bytes = kCompressStackBytes,
     .compress = &CompressPortable},
};

using Table = kernels::Table<kKernels>;

}  // namespace

std::span<const Kernel> Kernels() noexcept {
  return Table::All();
}

const Kernel& ActiveKernel() noexcept {
  return Table::Active();
}

}  // namespace sha1

namespace {

constexpr std::size_t kBlockBytes = 64;
// Offset of the 64-bit message length in the last block.
constexpr std::int32_t kLengthOffset = 56;
constexpr std::uint8_t kPaddingMarker = 0x80;
constexpr std::uint8_t kStateFiller = 0x00;

// FIPS 180-1: the initial hash values H0 to H4.
constexpr std::uint32_t kInitialChainWords[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476,
                                                 0xC3D2E1F0};

inline void StoreBigEndian32(std::uint32_t value, std::uint8_t* bytes) noexcept {
  bytes[0] = static_cast<std::uint8_t>(value >> 24);
  bytes[1] = static_cast<std::uint8_t>(value >> 16);
  bytes[2] = static_cast<std::uint8_t>(value >> 8);
  bytes[3] = static_cast<std::uint8_t>(value);
}

}  // namespace

Sha1::Sha1(Component* owner) : Hash(owner) {
  algorithm_ = "SHA1";
  hash_size_ = 160;
  algorithm_id_ = 2;
  Wipe();
}

Sha1::~Sha1() {
  if (initialized_) Wipe();
}

void Sha1::Init() {
  Wipe();
  std::memcpy(chain_words_, kInitialChainWords, sizeof chain_words_);
  initialized_ = true;
}

void Sha1::Wipe() {
  SecureFill(&bit_count_high_, sizeof bit_count_high_, kStateFiller);
  SecureFill(&bit_count_low_, sizeof bit_count_low_, kStateFiller);
  SecureFill(&block_fill_, sizeof block_fill_, kStateFiller);
  SecureFill(chain_words_, sizeof chain_words_, kStateFiller);
  SecureFill(message_block_, sizeof message_block_, kStateFiller);
  initialized_ = false;
}

void Sha1::Update(const void* buffer, std::int32_t count) {
  if (!initialized_) throw Exception("SHA1: Not initialized");
  if (count <= 0) return;

  // 8 * count as a 64-bit number: its low 32 bits, with their carry, go to the low word and
  // the bits above (count >> 29) to the high word.
  const auto byte_count = static_cast<std::uint32_t>(count);
  const std::uint32_t low_bits = byte_count << 3;
  bit_count_low_ += low_bits;
  if (bit_count_low_ < low_bits) ++bit_count_high_;
  bit_count_high_ += byte_count >> 29;

  const auto* input = static_cast<const std::uint8_t*>(buffer);
  const auto length = static_cast<std::size_t>(count);
  const auto fill = static_cast<std::size_t>(block_fill_);
  if (fill + length < kBlockBytes) {
    std::memcpy(message_block_ + fill, input, length);
    block_fill_ += count;
    return;
  }
  // The bytes that complete the waiting block, then the whole blocks that follow. Every byte
  // passes through the message block: the kernel copies each whole block of the input there as
  // it compresses it, with the chaining words in registers from block to block.
  const std::size_t head = fill > 0 ? kBlockBytes - fill : 0;
  const std::size_t whole = (length - head) / kBlockBytes;
  auto compress = [this](const std::uint8_t* data, std::size_t head_bytes, std::size_t blocks) {
    const sha1::Kernel& kernel = sha1::ActiveKernel();
    if (head_bytes > 0) {
      std::memcpy(message_block_ + (kBlockBytes - head_bytes), data, head_bytes);
      kernel.compress(chain_words_, message_block_, message_block_, 1);
    }
    if (blocks > 0) kernel.compress(chain_words_, message_block_, data + head_bytes, blocks);
  };
  RunAndWipeFrame(sha1::ActiveKernel().stack_bytes, compress, input, head, whole);
  const std::size_t used = head + whole * kBlockBytes;
  SecureFill(message_block_, sizeof message_block_, kStateFiller);
  std::memcpy(message_block_, input + used, length - used);
  block_fill_ = static_cast<std::int32_t>(length - used);
}

void Sha1::Final(void* digest) {
  if (!initialized_) throw Exception("SHA1: Not initialized");

  // The bytes after the marker are zero already; when the length needs a block of its own,
  // Compress leaves that block all zero.
  message_block_[block_fill_] = kPaddingMarker;
  if (block_fill_ >= kLengthOffset) Compress();
  StoreBigEndian32(bit_count_high_, message_block_ + kLengthOffset);
  StoreBigEndian32(bit_count_low_, message_block_ + kLengthOffset + 4);
  Compress();

  auto* output = static_cast<std::uint8_t*>(digest);
  for (int i = 0; i < 5; ++i) StoreBigEndian32(chain_words_[i], output + 4 * i);
  Wipe();
}

void Sha1::Compress() noexcept {
  block_fill_ = 0;
  auto compress = [this] {
    sha1::ActiveKernel().compress(chain_words_, message_block_, message_block_, 1);
  };
  RunAndWipeFrame(sha1::ActiveKernel().stack_bytes, compress);
  // The block is message-derived; it does not outlive the compression.
  SecureFill(message_block_, sizeof message_block_, kStateFiller);
}

}  // namespace blowpipe
