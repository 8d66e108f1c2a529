// Base64: the RFC 4648 vectors, round trips, the length check, the lenient decoder, and the
// forms that write into the caller's buffer.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <blowpipe/base64.h>
#include <blowpipe/exception.h>

#include "tests/support/raised.h"
#include "tests/support/vectors.h"

namespace blowpipe {
namespace {

using test::Bytes;
using test::ToHex;

std::string AsString(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}
std::string Hex(const std::string& text) {
  return ToHex(text.data(), text.size());
}

TEST(Base64Test, Rfc4648Vectors) {
  for (const test::Vector& vector : test::LoadVectors("base64.txt")) {
    const std::string plain = AsString(vector.Hex("plain"));
    const std::string& text = vector.Text("text");
    EXPECT_EQ(Base64Encode(plain), text) << vector.Where();
    EXPECT_EQ(Hex(Base64Decode(text)), Hex(plain)) << vector.Where();
  }
}

TEST(Base64Test, EveryLengthRoundTripsWithTheEncodedLength) {
  std::string data;
  for (std::size_t size = 0; size <= 300; ++size) {
    const std::string text = Base64Encode(data);
    EXPECT_EQ(text.size(), 4 * ((size + 2) / 3)) << size;
    EXPECT_EQ(
        text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
        std::string::npos)
        << size;
    EXPECT_EQ(Hex(Base64Decode(text)), Hex(data)) << size;
    data += static_cast<char>(size * 37 + 11);  // every byte value by length 256
  }
  EXPECT_EQ(Base64Encode("abcd"), "YWJjZA==");
}

// Past 12 MiB the text is encoded a piece at a time; it must equal the texts of the parts, each
// encoded whole, joined (the parts' lengths being multiples of 3).
TEST(Base64Test, LongTextEqualsItsPartsJoined) {
  std::string data(12 * 1024 * 1024 + 3 * 4097 + 2, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + i / 7);
  const std::size_t cut = 3 * (data.size() / 6);
  const std::string joined =
      Base64Encode(data.substr(0, cut)) + Base64Encode(data.substr(cut, std::string::npos));
  const std::string text = Base64Encode(data);
  ASSERT_EQ(text.size(), joined.size());
  EXPECT_TRUE(text == joined);
  EXPECT_TRUE(Base64Decode(text) == data);
  std::vector<char> buffer(text.size());
  ASSERT_EQ(Base64Encode(data, buffer), text.size());
  EXPECT_TRUE(std::string_view(buffer.data(), buffer.size()) == text);
}

TEST(Base64Test, LengthNotAMultipleOfFourIsRefused) {
  for (const char* text : {"Q", "QU", "QUI", "QUJDR", "QUJDRE"}) {
    EXPECT_EQ(test::RaisedMessage([&] { Base64Decode(text); }), "Base64: Incorrect string format")
        << text;
  }
}

TEST(Base64Test, DecoderIsLenient) {
  struct Case {
    std::string text;
    const char* bytes;
  };
  const Case cases[] = {
      {"AB=C", "00"},                             // third character '=': one byte, fourth ignored
      {"====", "FF"},                             // '=' in the first two places reads as 63
      {"ABC=", "0010"},                           // fourth character '=': two bytes
      {"QQ==QUJD", "410FFF414243"},               // padding in an earlier group reads as 63
      {"////", "FFFFFF"},                         // '/' is 63 in its own right
      {"*+*+", "FFEFFE"},                         // outside the alphabet: 63
      {"A\nB=", "03F0"},                          // a line feed counts toward the length
      {std::string("\0\x80\xFF ", 4), "FFFFFF"},  // zero byte, high bytes, space
      {"YR==", "61"},                             // trailing bits of the last character are dropped
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(Base64Decode(c.text)), c.bytes) << Hex(c.text);
  }
}

// ---- into the caller's buffer ----

constexpr char kUntouched = '~';  // in no text and no decoded byte the tests expect here

// The span forms give what the string forms give, over every data length up to 300 and over
// random texts of every padding, alphabet or not, and leave the output past the count alone.
TEST(Base64BufferTest, SpanFormsEqualTheStringForms) {
  std::mt19937 random(20261221);
  std::string data;
  for (std::size_t size = 0; size <= 300; ++size) {
    const std::string expected = Base64Encode(data);
    std::string text(expected.size() + 5, kUntouched);
    ASSERT_EQ(Base64EncodedSize(size), expected.size()) << size;
    ASSERT_EQ(Base64Encode(data, text), expected.size()) << size;
    EXPECT_EQ(text, expected + std::string(5, kUntouched)) << size;
    data += static_cast<char>(random());
  }

  static constexpr char kEdges[] = "AZaz09+/=@[`{:*,-\n \x00\x7F\x80\xFF";
  const std::string_view edges(kEdges, sizeof kEdges - 1);
  for (std::size_t size = 0; size <= 300; size += 4) {
    for (int round = 0; round < 8; ++round) {
      std::string text(size, '\0');
      for (char& c : text) {
        c = random() % 2 == 0 ? edges[random() % edges.size()] : static_cast<char>(random());
      }
      // Each padding of the last group, and '=' before it, which is no padding.
      if (size > 0 && round % 4 == 1) text[size - 1] = '=';
      if (size > 0 && round % 4 == 2) text[size - 2] = '=';
      if (size > 4 && round % 4 == 3) text[size - 5] = text[size - 6] = '=';
      const std::string expected = Base64Decode(text);
      std::vector<std::uint8_t> bytes(expected.size() + 5, kUntouched);
      ASSERT_EQ(Base64DecodedSize(text), expected.size()) << Hex(text);
      ASSERT_EQ(Base64Decode(text, bytes), expected.size()) << Hex(text);
      EXPECT_EQ(Hex(std::string(bytes.begin(), bytes.end())), Hex(expected + "~~~~~")) << Hex(text);
    }
  }
}

// A buffer one short is refused before anything is written, and one of the exact size taken.
TEST(Base64BufferTest, TooSmallOutputIsRefusedUntouched) {
  for (const std::size_t size : {1, 2, 3, 4, 299}) {
    const std::string data(size, 'x');
    const std::size_t needed = Base64EncodedSize(size);
    std::string text(needed - 1, kUntouched);
    EXPECT_EQ(test::RaisedMessage([&] { Base64Encode(data, text); }), "Base64: Output too small")
        << size;
    EXPECT_EQ(text, std::string(needed - 1, kUntouched)) << size;
    text.assign(needed, kUntouched);
    EXPECT_EQ(Base64Encode(data, text), needed) << size;
  }
  for (const std::string_view text : {"QUJD", "QUI=", "QQ==", "QQ=A", "QUJDQQ==", "////QUJD"}) {
    const std::size_t needed = Base64DecodedSize(text);
    std::string bytes(needed - 1, kUntouched);
    EXPECT_EQ(test::RaisedMessage([&] { Base64Decode(text, bytes); }), "Base64: Output too small")
        << text;
    EXPECT_EQ(bytes, std::string(needed - 1, kUntouched)) << text;
    bytes.assign(needed, kUntouched);
    EXPECT_EQ(Base64Decode(text, bytes), needed) << text;
  }
  // The length of the text is judged first, whatever the buffer.
  std::string none;
  EXPECT_EQ(test::RaisedMessage([&] { Base64Decode(std::string_view("QUJ"), none); }),
            "Base64: Incorrect string format");
  EXPECT_EQ(test::RaisedMessage([&] { Base64DecodedSize(std::string_view("QUJDR")); }),
            "Base64: Incorrect string format");
}

// Input and output in one buffer: in place, or the part to be written reaching into the input
// from either side, is refused before anything is written; output right beside the input, or a
// larger buffer whose part to be written stops short of it, is taken.
TEST(Base64BufferTest, OverlapIsRefusedUntouched) {
  struct Case {
    std::size_t in_at, out_at, out_size;
    bool refused;
  };
  // 6 bytes of data at in_at, encoded to 8 characters.
  const Case encodes[] = {
      {0, 0, 8, true},  {0, 5, 8, true},  {8, 1, 8, true},
      {8, 0, 8, false}, {0, 6, 8, false}, {8, 0, 40, false},
  };
  for (const Case& c : encodes) {
    std::string buffer(64, kUntouched);
    const std::string before = buffer;
    const auto data = std::as_bytes(std::span(buffer).subspan(c.in_at, 6));
    const std::span<char> text = std::span(buffer).subspan(c.out_at, c.out_size);
    EXPECT_EQ(test::RaisedMessage([&] { Base64Encode(data, text); }),
              c.refused ? "Base64: Output overlaps input" : test::kNothingRaised)
        << c.in_at << " " << c.out_at << " " << c.out_size;
    if (c.refused) {
      EXPECT_EQ(buffer, before) << c.in_at << " " << c.out_at;
    }
  }
  // The 4 characters "QUJD" at in_at, decoded to 3 bytes.
  const Case decodes[] = {
      {0, 0, 3, true},  {0, 3, 3, true},  {8, 6, 3, true},
      {8, 5, 3, false}, {0, 4, 3, false}, {8, 0, 40, false},
  };
  for (const Case& c : decodes) {
    std::string buffer(64, kUntouched);
    buffer.replace(c.in_at, 4, "QUJD");
    const std::string before = buffer;
    const std::span<const char> text = std::span(buffer).subspan(c.in_at, 4);
    const auto data = std::as_writable_bytes(std::span(buffer).subspan(c.out_at, c.out_size));
    EXPECT_EQ(test::RaisedMessage([&] { Base64Decode(text, data); }),
              c.refused ? "Base64: Output overlaps input" : test::kNothingRaised)
        << c.in_at << " " << c.out_at << " " << c.out_size;
    if (c.refused) {
      EXPECT_EQ(buffer, before) << c.in_at << " " << c.out_at;
    }
  }
}

// The size of a text past what a std::size_t counts is refused, not wrapped round to a small one.
TEST(Base64BufferTest, EncodedSizeDoesNotWrap) {
  constexpr std::size_t kMost = std::numeric_limits<std::size_t>::max() / 4 * 3;
  EXPECT_EQ(Base64EncodedSize(kMost), std::numeric_limits<std::size_t>::max() / 4 * 4);
  for (const std::size_t size : {kMost + 1, std::numeric_limits<std::size_t>::max()}) {
    EXPECT_EQ(test::RaisedMessage([&] { Base64EncodedSize(size); }), "Base64: Data too long")
        << size;
  }
}

// The output is the caller's own: a temporary container, whose text would be thrown away with
// it, does not compile; a string literal as text (its terminating zero included) does not either.
template <typename Out>
concept EncodesInto = requires(const std::string& data) {
  Base64Encode(data, std::declval<Out>());
};
template <typename Out>
concept DecodesInto = requires(const std::string& text) {
  Base64Decode(text, std::declval<Out>());
};
static_assert(EncodesInto<std::string&> && EncodesInto<std::vector<std::uint8_t>&> &&
              EncodesInto<std::span<char>> && EncodesInto<std::array<char, 8>&>);
static_assert(!EncodesInto<std::string> && !EncodesInto<std::vector<char>&&> &&
              !EncodesInto<const std::string&> && !EncodesInto<std::string_view>);
static_assert(DecodesInto<std::string&> && DecodesInto<std::span<std::byte>> &&
              DecodesInto<std::vector<std::uint8_t>&>);
template <typename Text>
concept DecodesFrom = requires(std::span<std::byte> data) {
  Base64Decode(std::declval<Text>(), data);
};
static_assert(DecodesFrom<std::string_view> && DecodesFrom<const std::vector<std::uint8_t>&> &&
              DecodesFrom<std::span<const char>>);
static_assert(!DecodesFrom<const char (&)[5]>);
static_assert(!DecodesInto<std::string> && !DecodesInto<std::vector<std::byte>> &&
              !DecodesInto<const std::vector<std::uint8_t>&>);

}  // namespace
}  // namespace blowpipe
