// Base64: the RFC 4648 vectors, round trips, the length check and the lenient decoder.
#include <gtest/gtest.h>

#include <string>

#include <blowpipe/base64.h>
#include <blowpipe/exception.h>

#include "tests/raised.h"
#include "tests/vectors.h"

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

}  // namespace
}  // namespace blowpipe
