// Base64 (RFC 4648, section 4): padded text in one line, and a lenient decoder.
#pragma once

#if __cplusplus < 202002L
#error "blowpipe needs C++20: compile with -std=c++20 or later"
#endif

#include <cstddef>
#include <span>
#include <string>

#include <blowpipe/core.h>

namespace blowpipe {

// The length of the padded text of `data_size` bytes: 4 * ceil(data_size / 3). A size whose
// text would not fit in a std::size_t raises Exception "Base64: Data too long".
std::size_t Base64EncodedSize(std::size_t data_size);

// The padded Base64 text of `data`: Base64EncodedSize(data.size()) characters, no line breaks.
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

// How many bytes Base64Decode gives for `text`: 3 per group of four characters, less what the
// padding of the last group leaves out, by the rules above. A length that is not a multiple of
// 4 raises Exception "Base64: Incorrect string format".
std::size_t Base64DecodedSize(std::span<const char> text);

// Forms that write into a buffer of the caller's, as the std::string forms above encode and
// decode (they are built on these), and return the number of characters or bytes written at
// the start of the output; the rest of it is left as it was. Before anything is written, an
// output shorter than Base64EncodedSize(data.size()) or Base64DecodedSize(text) raises
// Exception "Base64: Output too small" (Base64Decode checks the text's length first), and an
// output whose part to be written overlaps the input at all, the very same region included,
// raises "Base64: Output overlaps input": neither direction works in place. Any ByteRange serves
// as input and any OutputByteRange as output, so a std::vector<std::uint8_t> can take the text;
// a temporary container as output does not compile, and neither does a string literal as text
// (wrap it in std::string_view), which would bring its terminating zero along.
std::size_t Base64Encode(std::span<const std::byte> data, std::span<char> text);
std::size_t Base64Decode(std::span<const char> text, std::span<std::byte> data);

template <ByteRange Data, OutputByteRange Text>
std::size_t Base64Encode(Data&& data, Text&& text) {
  const std::span<std::byte> out = WritableByteView(text);
  return Base64Encode(ByteView(data),
                      std::span<char>(reinterpret_cast<char*>(out.data()), out.size()));
}
template <ByteRange Text, OutputByteRange Data>
std::size_t Base64Decode(Text&& text, Data&& data) {
  const std::span<const std::byte> in = ByteView(text);
  return Base64Decode(std::span<const char>(reinterpret_cast<const char*>(in.data()), in.size()),
                      WritableByteView(data));
}
template <ByteRange Text>
std::size_t Base64DecodedSize(Text&& text) {
  const std::span<const std::byte> in = ByteView(text);
  return Base64DecodedSize(
      std::span<const char>(reinterpret_cast<const char*>(in.data()), in.size()));
}

// A character array as text: a string literal, whose terminating zero would count.
template <std::size_t N>
std::size_t Base64Decode(const char (&text)[N], std::span<std::byte> data) = delete;
template <std::size_t N>
std::size_t Base64DecodedSize(const char (&text)[N]) = delete;

}  // namespace blowpipe
