// The length-safe forms over a run past 2^31 bytes, checked against the 32-bit forms in
// consecutive calls. Slow: every byte passes through the cipher three times.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include <blowpipe/blowfish.h>
#include <blowpipe/sha1.h>

#include "crypto/blowfish_state.h"
#include "tests/support/vectors.h"

namespace blowpipe {
namespace {

using test::Bytes;
using test::FromHex;
using test::ToHex;

// Past 2^31, with a CBC tail: the span forms cut it into pieces, the checks below into chunks.
constexpr std::size_t kLength = (std::size_t{1} << 31) + 13;
constexpr std::size_t kChunk = std::size_t{1} << 20;  // a multiple of the block

// Byte i of the plaintext. Not periodic, so that a piece processed at a wrong offset shows.
std::uint8_t PlainByte(std::size_t i) {
  return static_cast<std::uint8_t>((i * 0x9E3779B97F4A7C15u) >> 56);
}

Bytes Plaintext() {
  Bytes data(kLength);
  for (std::size_t i = 0; i < kLength; ++i) data[i] = PlainByte(i);
  return data;
}

// Where `bytes`, standing at `offset` of the run, first differ from the plaintext.
testing::AssertionResult IsPlaintext(const std::uint8_t* bytes, std::size_t size,
                                     std::size_t offset) {
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] != PlainByte(offset + i)) {
      return testing::AssertionFailure() << "first difference at byte " << offset + i;
    }
  }
  return testing::AssertionSuccess();
}

Bytes Chain(const Blowfish& cipher) {
  const std::span<const std::uint8_t, 8> chain = blowfish::State::ChainOf(cipher);
  return Bytes(chain.begin(), chain.end());
}

using ModeCall = void (Blowfish::*)(const void*, void*, std::int32_t);

struct Mode {
  const char* name;
  void (*encrypt)(Blowfish&, Bytes&);  // the length-safe forms, in place
  void (*decrypt)(Blowfish&, Bytes&);
  ModeCall decrypt_32;
};

void PrintTo(const Mode& mode, std::ostream* out) {
  *out << mode.name;
}

class LargeRunTest : public testing::TestWithParam<Mode> {
 protected:
  void Key(Blowfish& cipher) {
    cipher.Init(key_.data(), 8 * static_cast<std::int32_t>(key_.size()), vector_.data());
  }
  Bytes key_ = FromHex("5A0F3C96E1B27D48");
  Bytes vector_ = FromHex("0123456789ABCDEF");
};

TEST_P(LargeRunTest, EncryptionAndDecryptionEqualThe32BitForms) {
  const Mode& mode = GetParam();
  Bytes data = Plaintext();
  Blowfish cipher;
  Key(cipher);
  mode.encrypt(cipher, data);

  // The ciphertext is checked at every byte: decrypting it with the 32-bit form in consecutive
  // calls gives the plaintext back, which only the one right ciphertext does.
  Blowfish check;
  Key(check);
  Bytes chunk(kChunk);
  for (std::size_t done = 0; done < kLength; done += kChunk) {
    const std::size_t size = std::min(kChunk, kLength - done);
    (check.*mode.decrypt_32)(data.data() + done, chunk.data(), static_cast<std::int32_t>(size));
    ASSERT_TRUE(IsPlaintext(chunk.data(), size, done)) << mode.name << " encryption";
  }
  EXPECT_EQ(ToHex(Chain(cipher)), ToHex(Chain(check))) << mode.name << " encryption";

  cipher.ResetChain();
  mode.decrypt(cipher, data);
  EXPECT_TRUE(IsPlaintext(data.data(), kLength, 0)) << mode.name << " decryption";
  EXPECT_EQ(ToHex(Chain(cipher)), ToHex(Chain(check))) << mode.name << " decryption";
}

INSTANTIATE_TEST_SUITE_P(
    Modes, LargeRunTest,
    testing::Values(Mode{"CFB8", [](Blowfish& c, Bytes& data) { c.EncryptCFB8(data, data); },
                         [](Blowfish& c, Bytes& data) { c.DecryptCFB8(data, data); },
                         &Blowfish::DecryptCFB8},
                    Mode{"CBC", [](Blowfish& c, Bytes& data) { c.EncryptCBC(data, data); },
                         [](Blowfish& c, Bytes& data) { c.DecryptCBC(data, data); },
                         &Blowfish::DecryptCBC}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LargeRunSha1Test, DigestEqualsThe32BitFormInConsecutiveCalls) {
  const Bytes data = Plaintext();
  Sha1 by_span;
  by_span.Init();
  by_span.Update(data);
  Bytes digest(20);
  by_span.Final(digest.data());

  Sha1 by_chunks;
  by_chunks.Init();
  for (std::size_t done = 0; done < kLength; done += kChunk) {
    by_chunks.Update(data.data() + done,
                     static_cast<std::int32_t>(std::min(kChunk, kLength - done)));
  }
  Bytes expected(20);
  by_chunks.Final(expected.data());
  EXPECT_EQ(ToHex(digest), ToHex(expected));
}

}  // namespace
}  // namespace blowpipe
