// Base64 (RFC 4648, section 4): padded text in one line, and a lenient decoder.
#pragma once

#include <string>

namespace blowpipe {

// The padded Base64 text of `data`: 4 * ceil(n / 3) characters for n bytes, no line breaks.
// Never fails.
std::string Base64Encode(const std::string& data);

// The bytes of Base64 `text`. The one check is the length: one that is not a multiple of 4
// raises Exception "Base64: Incorrect string format". Everything else is accepted:
// - a byte outside the alphabet (also "=" outside the padding, spaces, line breaks) is read as
//   the value 63;
// - padding is looked for only in the last group of four: a third character "=" gives one
//   byte (the fourth is not examined), else a fourth character "=" gives two;
// - bits of the last used character beyond the last byte are dropped.
// Text produced by Base64Encode decodes to exactly the bytes that were encoded.
std::string Base64Decode(const std::string& text);

}  // namespace blowpipe
