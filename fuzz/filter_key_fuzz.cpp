// Fuzz target: the key file parser against a plain statement of its rule.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include <blowpipe/exception.h>

#include "filter/filter_key.h"
#include "fuzz/fuzz_support.h"

namespace blowpipe::fuzz {
namespace {

// The C locale's white space: space and the control characters 9 to 13.
bool IsSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

int HexValue(char c) {
  static constexpr char kDigits[] = "0123456789abcdef0123456789ABCDEF";
  for (int i = 0; i < 32; ++i) {
    if (kDigits[i] == c) return i % 16;
  }
  return -1;
}

// Accepted: exactly 16 hex digits of either case, with any white space before and after.
std::optional<Bytes> ReferenceParse(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsSpace(text[begin])) ++begin;
  while (end > begin && IsSpace(text[end - 1])) --end;
  if (end - begin != 16) return std::nullopt;
  Bytes key;
  for (std::size_t i = begin; i < end; i += 2) {
    const int high = HexValue(text[i]);
    const int low = HexValue(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    key.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return key;
}

}  // namespace
}  // namespace blowpipe::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace blowpipe;
  using namespace blowpipe::fuzz;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::optional<Bytes> expected = ReferenceParse(text);

  // Start from a key that holds something, so a refusal has to wipe it.
  FilterKey key;
  std::memset(key.MutableBytes(), 0xA5, kKeySettingBytes);
  std::optional<std::string> refusal;
  try {
    ParseFilterKey(reinterpret_cast<const char*>(data), size, key);
  } catch (const Exception& failure) {
    refusal = failure.Message();
    FUZZ_CHECK(std::string(failure.ClassName()) == "Exception");
  }
  const Bytes parsed(key.Bytes(), key.Bytes() + kKeySettingBytes);

  if (expected.has_value()) {
    FUZZ_CHECK(!refusal.has_value());
    FUZZ_CHECK(parsed == *expected);
  } else {
    FUZZ_CHECK(refusal.has_value());
    // One fixed text for every refusal, so nothing of the content can reach the report.
    FUZZ_CHECK(*refusal ==
               std::string(kFilterKeyVariable) + " does not hold exactly 16 hexadecimal digits");
    FUZZ_CHECK(parsed == Bytes(kKeySettingBytes, 0));
  }
  return 0;
}
