// Passphrase keying: the key is the SHA-1 digest of the passphrase, with no initial vector.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include <blowpipe/blowfish.h>
#include <blowpipe/core.h>
#include <blowpipe/exception.h>
#include <blowpipe/sha1.h>

#include "tests/support/vectors.h"

namespace blowpipe {
namespace {

using test::Bytes;
using test::FromHex;
using test::ToHex;

Bytes DigestOf(const std::string& text) {
  Sha1 sha;
  sha.Init();
  sha.Update(text.data(), static_cast<std::int32_t>(text.size()));
  Bytes digest(20);
  sha.Final(digest.data());
  return digest;
}

// A cipher that records how InitFromPassphrase keys it, and whether the hash object is among
// its owned components at that moment.
class RecordingCipher final : public BlockCipher {
 public:
  explicit RecordingCipher(std::int32_t max_key_size) { max_key_size_ = max_key_size; }

  void Init(const void* key, std::int32_t size, const void* init_vector) override {
    const auto* bytes = static_cast<const std::uint8_t*>(key);
    key_.assign(bytes, bytes + size / 8);
    size_ = size;
    had_init_vector_ = init_vector != nullptr;
    components_during_init_ = ComponentCount();
    hash_owned_during_init_ =
        ComponentCount() > 0 && dynamic_cast<Sha1*>(Components(ComponentCount() - 1)) != nullptr;
    if (!refusal_.empty()) throw Exception(refusal_);
  }
  void Wipe() override {}
  void ResetChain() override {}
  void EncryptECB(const void*, void*) override {}
  void DecryptECB(const void*, void*) override {}
  void EncryptCBC(const void*, void*, std::int32_t) override {}
  void DecryptCBC(const void*, void*, std::int32_t) override {}
  void EncryptCFB8(const void*, void*, std::int32_t) override {}
  void DecryptCFB8(const void*, void*, std::int32_t) override {}

  Bytes key_;
  std::int32_t size_ = 0;
  bool had_init_vector_ = true;
  int components_during_init_ = -1;
  bool hash_owned_during_init_ = false;
  std::string refusal_;  // when set, Init raises it
};

struct PassphraseCase {
  const char* name;
  std::string passphrase;
};

void PrintTo(const PassphraseCase& c, std::ostream* out) {
  *out << c.name;
}

class PassphraseTest : public testing::TestWithParam<PassphraseCase> {};

TEST_P(PassphraseTest, KeysThroughInitWithTheWholeDigestAndNoVector) {
  const std::string& passphrase = GetParam().passphrase;
  RecordingCipher cipher(448);
  Component* earlier = new Component(&cipher);

  cipher.InitFromPassphrase(passphrase);
  EXPECT_EQ(ToHex(cipher.key_), ToHex(DigestOf(passphrase)));
  EXPECT_EQ(cipher.size_, 160);
  EXPECT_FALSE(cipher.had_init_vector_);
  EXPECT_EQ(cipher.components_during_init_, 2);
  EXPECT_TRUE(cipher.hash_owned_during_init_);
  ASSERT_EQ(cipher.ComponentCount(), 1) << "the hash object is freed";
  EXPECT_EQ(cipher.Components(0), earlier);
}

INSTANTIATE_TEST_SUITE_P(
    Passphrases, PassphraseTest,
    testing::Values(PassphraseCase{"Empty", ""}, PassphraseCase{"Abc", "abc"},
                    PassphraseCase{"ZeroBytes", std::string("pass\0word\0", 10)},
                    PassphraseCase{"LongerThanABlock", std::string(200, 'p')}),
    [](const testing::TestParamInfo<PassphraseCase>& info) { return info.param.name; });

TEST(PassphraseKeyingTest, DigestOfTheEmptyAndOfAZeroBytePassphrase) {
  RecordingCipher cipher(448);
  cipher.InitFromPassphrase("");
  EXPECT_EQ(ToHex(cipher.key_), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
  // Hashed over its whole length, not up to the first zero byte.
  cipher.InitFromPassphrase(std::string("abc\0", 4));
  EXPECT_NE(ToHex(cipher.key_), "A9993E364706816ABA3E25717850C26C9CD0D89D");
}

TEST(PassphraseKeyingTest, KeySizeIsCutToMaxKeySize) {
  RecordingCipher cipher(128);
  cipher.InitFromPassphrase("abc");
  EXPECT_EQ(cipher.size_, 128);
  EXPECT_EQ(ToHex(cipher.key_), "A9993E364706816ABA3E25717850C26C");
}

TEST(PassphraseKeyingTest, FailureOfInitPassesThroughAndTheHashIsFreed) {
  RecordingCipher cipher(448);
  cipher.refusal_ = "Recording: Invalid key size - 160";
  try {
    cipher.InitFromPassphrase("abc");
    ADD_FAILURE() << "nothing raised";
  } catch (const Exception& failure) {
    EXPECT_STREQ(failure.what(), "Recording: Invalid key size - 160");
  }
  EXPECT_EQ(cipher.ComponentCount(), 0);
}

// CBC over three blocks shows both the key and the initial vector the cipher got.
Bytes EncryptSample(Blowfish& cipher) {
  Bytes data = FromHex("000102030405060708090A0B0C0D0E0F1011121314151617");
  cipher.EncryptCBC(data.data(), data.data(), static_cast<std::int32_t>(data.size()));
  return data;
}

TEST(PassphraseKeyingTest, BlowfishEqualsInitWithTheDigestAndNoVector) {
  const std::string passphrase("secret\0phrase", 13);
  const Bytes digest = DigestOf(passphrase);
  Blowfish by_init;
  by_init.Init(digest.data(), 160, nullptr);
  const Bytes expected = EncryptSample(by_init);

  Blowfish fresh;
  fresh.InitFromPassphrase(passphrase);
  EXPECT_EQ(ToHex(EncryptSample(fresh)), ToHex(expected));

  // A keyed cipher with an advanced chain is keyed anew.
  Blowfish keyed;
  const Bytes other_key = FromHex("0123456789ABCDEF");
  const Bytes vector = FromHex("FEDCBA9876543210");
  keyed.Init(other_key.data(), 64, vector.data());
  EncryptSample(keyed);
  keyed.InitFromPassphrase(passphrase);
  EXPECT_EQ(ToHex(EncryptSample(keyed)), ToHex(expected));
  EXPECT_EQ(keyed.ComponentCount(), 0);
}

}  // namespace
}  // namespace blowpipe
