// Base64: the framing (lengths, padding, the last group) around the kernels that encode and
// decode whole groups.
#include "blowpipe/base64.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>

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
// Texts longer than this are built by Base64Encode(std::string) a piece at a time, each piece
// encoded into a buffer that stays in the first-level cache and then appended: the text's own
// memory is then written once, where filling it first and encoding over it would write it
// twice. Measured: filling first is faster up to a few megabytes, appending pieces from tens of
// megabytes on, where the text no longer stays in the caches between the two writes.
constexpr std::size_t kAppendAboveChars = std::size_t{16} << 20;
// Whole groups, so that every piece but the last has no padding and the pieces join up.
constexpr std::size_t kPieceGroups = 1024;

// Addresses, compared as integers: the input and the output need not be parts of one array,
// which the built-in comparison of pointers would require.
bool Overlap(const void* a, std::size_t a_size, const void* b, std::size_t b_size) {
  const auto a_start = reinterpret_cast<std::uintptr_t>(a);
  const auto b_start = reinterpret_cast<std::uintptr_t>(b);
  return a_size != 0 && b_size != 0 && a_start < b_start + b_size && b_start < a_start + a_size;
}

// How many of the last group's three bytes are data, by its padding.
std::size_t LastGroupBytes(const char* last) {
  return last[2] == kPadding ? 1 : last[3] == kPadding ? 2 : 3;
}

}  // namespace

std::size_t Base64EncodedSize(std::size_t data_size) {
  const std::size_t groups = data_size / 3 + (data_size % 3 != 0 ? 1 : 0);
  if (groups > std::numeric_limits<std::size_t>::max() / 4)
    throw Exception("Base64: Data too long");
  return 4 * groups;
}

std::size_t Base64DecodedSize(std::span<const char> text) {
  if (text.size() % 4 != 0) throw Exception("Base64: Incorrect string format");
  if (text.empty()) return 0;
  return 3 * (text.size() / 4 - 1) + LastGroupBytes(text.data() + text.size() - 4);
}

std::size_t Base64Encode(std::span<const std::byte> data, std::span<char> text) {
  const std::size_t size = Base64EncodedSize(data.size());
  if (text.size() < size) throw Exception("Base64: Output too small");
  if (Overlap(data.data(), data.size(), text.data(), size)) {
    throw Exception("Base64: Output overlaps input");
  }
  const auto* in = reinterpret_cast<const std::uint8_t*>(data.data());
  const std::size_t whole = data.size() / 3;
  base64::ActiveKernel().encode(in, whole, text.data());

  // A short last group: the missing bytes count as zero, and the characters that stand only
  // for them are padding.
  if (const std::size_t tail = data.size() % 3; tail > 0) {
    const std::uint8_t last_bytes[3] = {in[3 * whole],
                                        tail == 2 ? in[3 * whole + 1] : std::uint8_t{0}, 0};
    char last[4];
    base64::EncodePortable(last_bytes, 1, last);
    std::memset(last + tail + 1, kPadding, 3 - tail);
    std::memcpy(text.data() + 4 * whole, last, 4);
  }
  return size;
}

std::size_t Base64Decode(std::span<const char> text, std::span<std::byte> data) {
  const std::size_t size = Base64DecodedSize(text);
  if (data.size() < size) throw Exception("Base64: Output too small");
  if (Overlap(text.data(), text.size(), data.data(), size)) {
    throw Exception("Base64: Output overlaps input");
  }
  if (size == 0) return 0;

  // Only the last group can carry padding: an '=' anywhere before it is an outside byte, which
  // the kernels read as 63.
  const std::size_t groups = text.size() / 4;
  auto* out = reinterpret_cast<std::uint8_t*>(data.data());
  base64::ActiveKernel().decode(text.data(), groups - 1, out);
  std::uint8_t last_bytes[3];
  base64::DecodePortable(text.data() + 4 * (groups - 1), 1, last_bytes);
  std::memcpy(out + 3 * (groups - 1), last_bytes, size - 3 * (groups - 1));
  return size;
}

std::string Base64Encode(const std::string& data) {
  const std::span<const std::byte> bytes = ByteView(data);
  const std::size_t size = Base64EncodedSize(bytes.size());
  std::string text;
  if (size <= kAppendAboveChars) {
    text.resize(size);
    Base64Encode(bytes, std::span<char>(text));
    return text;
  }
  text.reserve(size);
  char piece[4 * kPieceGroups];
  for (std::size_t done = 0; done < bytes.size(); done += 3 * kPieceGroups) {
    const std::size_t count = std::min(3 * kPieceGroups, bytes.size() - done);
    text.append(piece, Base64Encode(bytes.subspan(done, count), std::span<char>(piece)));
  }
  return text;
}

std::string Base64Decode(const std::string& text) {
  std::string data(Base64DecodedSize(std::span<const char>(text)), '\0');
  Base64Decode(std::span<const char>(text), WritableByteView(data));
  return data;
}

}  // namespace blowpipe
