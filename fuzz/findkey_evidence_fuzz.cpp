// Fuzz target: blowpipe-findkey's evidence and display over any candidate plaintext. Every
// signal is finite and never below zero, a format found has evidence, and what is shown holds
// no control character and only well-formed UTF-8, so JSON can carry it.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "findkey/display.h"
#include "findkey/file_type.h"
#include "findkey/formats.h"
#include "findkey/scoring.h"
#include "fuzz/fuzz_support.h"

namespace blowpipe::fuzz {
namespace {

bool IsWellFormedUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    const int length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (int k = 1; k < length; ++k) {
      if ((static_cast<std::uint8_t>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += static_cast<std::size_t>(length);
  }
  return true;
}

void CheckSignals(const findkey::Examination& found) {
  for (const double bits : found.signals) FUZZ_CHECK(std::isfinite(bits) && bits >= 0);
  const double score = findkey::CombinedScore(found.signals);
  FUZZ_CHECK(std::isfinite(score) && score >= 0);
  FUZZ_CHECK((found.format.name != nullptr) == (found.format.bits > 0));
  FUZZ_CHECK(found.text.printable_share >= 0 && found.text.printable_share <= 1);
  FUZZ_CHECK(found.text.printable_utf8_share >= 0 && found.text.printable_utf8_share <= 1);
}

}  // namespace
}  // namespace blowpipe::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace blowpipe;
  static const findkey::Scorer scorer;
  const std::span<const std::uint8_t> bytes(data, size);
  fuzz::CheckSignals(scorer.Examine(bytes));
  fuzz::CheckSignals(scorer.Screen(bytes.first(std::min<std::size_t>(size, 32))));

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string shown = findkey::EscapeForDisplay(text);
  for (const char c : shown) {
    const auto byte = static_cast<std::uint8_t>(c);
    FUZZ_CHECK(byte >= 0x20 && byte != 0x7F);
  }
  FUZZ_CHECK(fuzz::IsWellFormedUtf8(shown));
  const std::string quoted = findkey::JsonQuoted(shown);
  FUZZ_CHECK(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"');
  // Escaped for JSON in one pass, as the reports do, it is what quoting the shown text makes,
  // and it stays within the bound that the reports reserve.
  std::string inside;
  inside.reserve(findkey::EscapedBound(size, true));
  const char* block = inside.data();
  findkey::AppendEscaped(inside, text, true);
  FUZZ_CHECK(inside.data() == block);
  FUZZ_CHECK('"' + inside + '"' == quoted);
  std::string cut;
  findkey::AppendEscaped(cut, text, false, size % 61);
  FUZZ_CHECK(cut == shown || (cut.size() <= size % 61 + 3 &&
                              shown.starts_with(std::string_view(cut).substr(0, cut.size() - 3))));

  const double type_bits = findkey::FileTypeBits(text);
  FUZZ_CHECK(type_bits >= 0 && type_bits <= 32);
  return 0;
}
