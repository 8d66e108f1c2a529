// Fuzz target: Base64 decoding of any bytes against a plain statement of the lenient rules,
// and encoding followed by decoding, in the std::string forms and into a caller's buffer; and
// every kernel the CPU runs, called directly, against
// the plain statement of a group's encoding and decoding.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <blowpipe/base64.h>
#include <blowpipe/exception.h>

#include "crypto/base64_kernels.h"
#include "fuzz/fuzz_support.h"

namespace blowpipe::fuzz {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Letters, digits and '+' have their alphabet values; every other byte, '/' and '=' included,
// reads as 63.
unsigned Value(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0' + 52);
  return c == '+' ? 62 : 63;
}

// For a length that is a multiple of 4: three bytes per group, except that the last group
// gives one byte when its third character is '=' and two when only its fourth is.
std::string ReferenceDecode(const std::string& text) {
  std::string bytes;
  for (std::size_t g = 0; g < text.size(); g += 4) {
    const unsigned s0 = Value(text[g]), s1 = Value(text[g + 1]);
    const unsigned s2 = Value(text[g + 2]), s3 = Value(text[g + 3]);
    const bool last = g + 4 == text.size();
    const int count = last && text[g + 2] == '=' ? 1 : last && text[g + 3] == '=' ? 2 : 3;
    const char group[3] = {static_cast<char>((s0 << 2 | s1 >> 4) & 0xFF),
                           static_cast<char>((s1 << 4 | s2 >> 2) & 0xFF),
                           static_cast<char>((s2 << 6 | s3) & 0xFF)};
    bytes.append(group, static_cast<std::size_t>(count));
  }
  return bytes;
}

void CheckDecode(const std::string& text) {
  const std::size_t n = text.size();
  if (n % 4 != 0) {
    bool refused = false;
    try {
      Base64Decode(text);
    } catch (const Exception& failure) {
      refused = failure.Message() == "Base64: Incorrect string format" &&
                std::string(failure.ClassName()) == "Exception";
    }
    FUZZ_CHECK(refused);
    return;
  }
  const std::string decoded = Base64Decode(text);
  FUZZ_CHECK(decoded == ReferenceDecode(text));
  const std::size_t last_group = n == 0 ? 0 : text[n - 2] == '=' ? 1 : text[n - 1] == '=' ? 2 : 3;
  FUZZ_CHECK(decoded.size() == (n == 0 ? 0 : 3 * (n / 4 - 1) + last_group));
  // Into a buffer of exactly the size, which the sanitizers fence: nothing written past it.
  FUZZ_CHECK(Base64DecodedSize(text) == decoded.size());
  Bytes buffer(decoded.size());
  FUZZ_CHECK(Base64Decode(text, buffer) == decoded.size());
  FUZZ_CHECK(std::string(buffer.begin(), buffer.end()) == decoded);
}

void CheckEncode(const std::string& data) {
  const std::string text = Base64Encode(data);
  const std::size_t n = data.size();
  FUZZ_CHECK(text.size() == 4 * ((n + 2) / 3));
  const std::size_t padding = (3 - n % 3) % 3;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool in_alphabet = std::string_view(kAlphabet).find(text[i]) != std::string_view::npos;
    FUZZ_CHECK(i + padding < text.size() ? in_alphabet : text[i] == '=');
  }
  FUZZ_CHECK(Base64Decode(text) == data);
  std::vector<char> buffer(Base64EncodedSize(n));
  FUZZ_CHECK(Base64Encode(data, buffer) == text.size());
  FUZZ_CHECK(std::string(buffer.begin(), buffer.end()) == text);
}

// The codec runs the one kernel chosen for this process; here every kernel the CPU runs works on
// the input's whole groups, as bytes to encode and as characters to decode.
void CheckKernels(const std::string& bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t byte_groups = bytes.size() / 3;
  std::string encoded;
  for (std::size_t g = 0; g < byte_groups; ++g) {
    const unsigned group =
        unsigned{data[3 * g]} << 16 | unsigned{data[3 * g + 1]} << 8 | unsigned{data[3 * g + 2]};
    for (int shift = 18; shift >= 0; shift -= 6) encoded += kAlphabet[(group >> shift) & 0x3F];
  }
  const std::size_t text_groups = bytes.size() / 4;
  Bytes decoded;
  for (std::size_t g = 0; g < text_groups; ++g) {
    const unsigned group = Value(bytes[4 * g]) << 18 | Value(bytes[4 * g + 1]) << 12 |
                           Value(bytes[4 * g + 2]) << 6 | Value(bytes[4 * g + 3]);
    for (int shift = 16; shift >= 0; shift -= 8) {
      decoded.push_back(static_cast<std::uint8_t>(group >> shift));
    }
  }
  for (const base64::Kernel& kernel : base64::Kernels()) {
    if (!kernels::CpuRuns(kernel.needs)) continue;
    std::string text(4 * byte_groups, '\0');
    kernel.encode(data, byte_groups, text.data());
    FUZZ_CHECK(text == encoded);
    Bytes out(3 * text_groups);
    kernel.decode(bytes.data(), text_groups, out.data());
    FUZZ_CHECK(out == decoded);
  }
}

}  // namespace
}  // namespace blowpipe::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  blowpipe::fuzz::CheckDecode(bytes);
  blowpipe::fuzz::CheckEncode(bytes);
  blowpipe::fuzz::CheckKernels(bytes);
  return 0;
}
