// Bit helpers and the secure fill.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <blowpipe/core.h>

namespace blowpipe {
namespace {

TEST(BitsTest, Rotate16) {
  EXPECT_EQ(RotateLeft16(0x8001, 1), 0x0003);
  EXPECT_EQ(RotateRight16(0x8001, 1), 0xC000);
  for (std::int32_t count : {0, 16}) {
    EXPECT_EQ(RotateLeft16(0x1234, count), 0x1234);
    EXPECT_EQ(RotateRight16(0x1234, count), 0x1234);
  }
  for (std::int32_t n = 0; n <= 16; ++n) {
    EXPECT_EQ(RotateRight16(RotateLeft16(0xA5C3, n), n), 0xA5C3) << n;
  }
}

TEST(BitsTest, Rotate32TakesTheCountModulo32) {
  EXPECT_EQ(RotateLeft32(0x80000001u, 1), 0x00000003u);
  EXPECT_EQ(RotateRight32(0x80000001u, 1), 0xC0000000u);
  const std::uint32_t value = 0x12345678u;
  EXPECT_EQ(RotateLeft32(value, 32), value);
  EXPECT_EQ(RotateLeft32(value, 33), RotateLeft32(value, 1));
  EXPECT_EQ(RotateLeft32(value, -1), RotateLeft32(value, 31));
  EXPECT_EQ(RotateRight32(value, -1), RotateRight32(value, 31));
  for (std::int32_t n = 0; n <= 32; ++n) {
    EXPECT_EQ(RotateLeft32(value, n), RotateRight32(value, 32 - n)) << n;
  }
}

TEST(BitsTest, SwapBytes32) {
  EXPECT_EQ(SwapBytes32(0x12345678u), 0x78563412u);
  EXPECT_EQ(SwapBytes32(SwapBytes32(0xDEADBEEFu)), 0xDEADBEEFu);
}

TEST(BitsTest, XorBytes) {
  std::uint8_t a[5] = {0x00, 0xFF, 0x0F, 0x80, 0x7F};
  const std::uint8_t b[5] = {0xFF, 0xFF, 0xF0, 0x01, 0x7F};
  std::uint8_t out[5] = {1, 2, 3, 4, 5};

  XorBytes(a, b, out, 0);
  XorBytes(a, b, out, -3);
  EXPECT_EQ(std::memcmp(out, "\1\2\3\4\5", 5), 0) << "a count of 0 or less writes nothing";

  XorBytes(a, b, out, 5);
  EXPECT_EQ(std::memcmp(out, "\xFF\x00\xFF\x81\x00", 5), 0);

  XorBytes(a, b, a, 5);  // in place, output = first input
  EXPECT_EQ(std::memcmp(a, out, 5), 0);

  XorBytes(a, a, a, 5);
  EXPECT_EQ(std::memcmp(a, "\0\0\0\0\0", 5), 0);
}

TEST(BitsTest, SecureFill) {
  std::uint8_t secret[33];
  std::memset(secret, 0x5A, sizeof secret);
  SecureFill(secret + 1, 31, 0xFF);
  EXPECT_EQ(secret[0], 0x5A);
  EXPECT_EQ(secret[32], 0x5A);
  for (int i = 1; i < 32; ++i) EXPECT_EQ(secret[i], 0xFF);

  // An empty vector's data() may be null; the sanitizer build checks that memset never sees it.
  std::vector<std::uint8_t> empty;
  SecureFill(empty.data(), empty.size(), 0);
  SecureFill(nullptr, 0, 0);
}

}  // namespace
}  // namespace blowpipe
