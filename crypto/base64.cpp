// Base64: the framing (lengths, padding, the last group) around the kernels that encode and
// decode whole groups.
#include "blowpipe/base64.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "blowpipe/exception.h"
#include "crypto/base64_kernels.h"

namespace blowpipe {
namespace base64 {
namespace {

constexpr Kernel kKernels[] = {
#if BLOWPIPE_X86_KERNELS
    {.name = "avx512vbmi",
     .needs = kernels::kAvx512F | kernels::kAvx512Bw | kernels::kAvx512Vbmi,
     .encode = &EncodeAvx512Vbmi,
     .decode = &DecodeAvx512Vbmi},
    {.name = "avx2", .needs = kernels::kAvx2, .encode = &EncodeAvx2, .decode = &DecodeAvx2},
#endif
    {.name = "portable", .needs = 0, .encode = &EncodePortable, .decode = &DecodePortable},
};

using Table = kernels::Table<kKernels>;

}  // namespace

std::span<const Kernel> Kernels() noexcept {
  return Table::All();
}

const Kernel& ActiveKernel() noexcept {
  return Table::Active();
}

}  // namespace base64

namespace {

constexpr char kPadding = '=';
// Texts of more than this many groups (12 MiB of data) are encoded a piece at a time, each of
// kPieceGroups. Measured: filling the text and encoding into it is faster up to a few megabytes,
// appending pieces faster from tens of megabytes on, where the text no longer stays in the caches
// between two writes, and neither clearly faster between.
constexpr std::size_t kAppendAboveGroups = std::size_t{4} << 20;
constexpr std::size_t kPieceGroups = 1024;

}  // namespace

std::string Base64Encode(const std::string& data) {
  const std::size_t size = data.size();
  // ceil(size / 3) without forming size + 2, and in size_t: the text outgrows 32 bits long
  // before the data does.
  const std::size_t groups = size / 3 + (size % 3 != 0 ? 1 : 0);
  const auto* in = reinterpret_cast<const std::uint8_t*>(data.data());
  const std::size_t whole = size / 3;
  const base64::Kernel& kernel = base64::ActiveKernel();

  std::string text;
  if (whole <= kAppendAboveGroups) {
    text.assign(4 * groups, kPadding);
    kernel.encode(in, whole, text.data());
  } else {
    // A piece at a time into a buffer that stays in the first-level cache, then appended: the
    // text's memory is written once, where filling it first and then overwriting it would
    // write it twice.
    text.reserve(4 * groups);
    char piece[4 * kPieceGroups];
    for (std::size_t g = 0; g < whole; g += kPieceGroups) {
      const std::size_t count = std::min(kPieceGroups, whole - g);
      kernel.encode(in + 3 * g, count, piece);
      text.append(piece, 4 * count);
    }
    text.append(4 * (groups - whole), kPadding);
  }

  // A short last group: the missing bytes count as zero, and the characters that stand only
  // for them stay padding.
  const std::size_t tail = size % 3;
  if (tail > 0) {
    const std::uint8_t last_bytes[3] = {in[3 * whole],
                                        tail == 2 ? in[3 * whole + 1] : std::uint8_t{0}, 0};
    char last[4];
    base64::EncodePortable(last_bytes, 1, last);
    std::memcpy(text.data() + 4 * whole, last, tail + 1);
  }
  return text;
}

std::string Base64Decode(const std::string& text) {
  const std::size_t size = text.size();
  if (size % 4 != 0) throw Exception("Base64: Incorrect string format");
  if (size == 0) return std::string();

  const std::size_t groups = size / 4;
  const char* last = text.data() + 4 * (groups - 1);
  const std::size_t last_count = last[2] == kPadding ? 1 : last[3] == kPadding ? 2 : 3;
  std::string data(3 * (groups - 1) + last_count, '\0');

  // Only the last group can carry padding: an '=' anywhere before it is an outside byte, which
  // the kernels read as 63.
  auto* out = reinterpret_cast<std::uint8_t*>(data.data());
  base64::ActiveKernel().decode(text.data(), groups - 1, out);
  std::uint8_t last_bytes[3];
  base64::DecodePortable(last, 1, last_bytes);
  std::memcpy(out + 3 * (groups - 1), last_bytes, last_count);
  return data;
}

}  // namespace blowpipe
