// Fuzz target: blowpipe-findkey's evidence and display over any candidate plaintext. Every
// signal is finite and never below zero, a format found has evidence, and what is shown holds
// no control character and only well-formed UTF-8, so JSON can carry it; a name in JSON decodes
// to exactly its bytes.
#include <cmath>
#include <cstdint>
#include <optional>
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

void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The inside of a JSON string decoded, for the escapes AppendJsonExact writes; nullopt for
// anything else.
std::optional<std::string> DecodeJsonInside(std::string_view json) {
  std::string out;
  const auto hex4 = [&](std::size_t at) -> std::optional<std::uint32_t> {
    if (at + 4 > json.size()) return std::nullopt;
    std::uint32_t unit = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
      const char c = json[i];
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (digit < 0) return std::nullopt;
      unit = unit << 4 | static_cast<std::uint32_t>(digit);
    }
    return unit;
  };
  for (std::size_t i = 0; i < json.size();) {
    if (json[i] == '"') return std::nullopt;
    if (json[i] != '\\') {
      out += json[i++];
      continue;
    }
    if (++i >= json.size()) return std::nullopt;
    const char e = json[i++];
    if (e == '"' || e == '\\') {
      out += e;
    } else if (e == 'n' || e == 't' || e == 'r') {
      out += e == 'n' ? '\n' : e == 't' ? '\t' : '\r';
    } else if (e == 'u') {
      const std::optional<std::uint32_t> unit = hex4(i);
      if (!unit) return std::nullopt;
      i += 4;
      std::uint32_t cp = *unit;
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        const std::optional<std::uint32_t> low =
            i + 2 <= json.size() && json.substr(i, 2) == "\\u" ? hex4(i + 2) : std::nullopt;
        if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
        i += 6;
        cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
      }
      AppendUtf8(out, cp);
    } else {
      return std::nullopt;
    }
  }
  return out;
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

  // A name as JSON carries it: exactly the bytes, nothing a terminal acts on.
  if (findkey::IsWellFormedUtf8(text)) {
    FUZZ_CHECK(fuzz::IsWellFormedUtf8(text));
    std::string exact;
    findkey::AppendJsonExact(exact, text);
    FUZZ_CHECK(exact.size() <= findkey::JsonExactBound(size));
    for (const char c : exact) {
      const auto byte = static_cast<std::uint8_t>(c);
      FUZZ_CHECK(byte >= 0x20 && byte != 0x7F);
    }
    // Nothing in it that the display would escape but the backslash and the double quote.
    std::string shown_as_is;
    for (const char c : exact) {
      if (c == '\\' || c == '"') shown_as_is += '\\';
      shown_as_is += c;
    }
    FUZZ_CHECK(findkey::EscapeForDisplay(exact) == shown_as_is);
    FUZZ_CHECK(fuzz::DecodeJsonInside(exact) == std::string(text));
  }

  const double type_bits = findkey::FileTypeBits(text);
  FUZZ_CHECK(type_bits >= 0 && type_bits <= 32);
  return 0;
}
