// The shipped sample: its ciphertext, key file and plaintext agree, and the filter's keying
// decrypts it from the key's first byte alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <string>

#include <blowpipe/blowfish.h>

#include "filter/filter_key.h"
#include "program_support/filter_keying.h"

namespace blowpipe {
namespace {

std::string ReadSampleFile(const std::string& name) {
  std::ifstream in(std::string(BLOWPIPE_SOURCE_DIR) + "/examples/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SampleTest, CiphertextKeyAndPlaintextAgree) {
  const std::string plain = ReadSampleFile("sample.txt");
  const std::string cipher_text = ReadSampleFile("sample.bin");
  ASSERT_FALSE(plain.empty());
  ASSERT_EQ(plain.size(), cipher_text.size());

  FilterKey key;
  ReadFilterKey((std::string(BLOWPIPE_SOURCE_DIR) + "/examples/sample.key").c_str(), key);
  Blowfish cipher;
  cipher.Init(key.Bytes(), 8, nullptr);  // as the filter keys it: the first byte only

  std::string data = plain;
  cipher.EncryptCFB8(data.data(), data.data(), static_cast<std::int32_t>(data.size()));
  EXPECT_EQ(data, cipher_text) << "sample.bin is not sample.txt under sample.key";
  cipher.ResetChain();
  cipher.DecryptCFB8(data.data(), data.data(), static_cast<std::int32_t>(data.size()));
  EXPECT_EQ(data, plain);
}

// The sample key's bytes 2 to 8 are not zero, so the setting that keeps its first byte alone
// shows that nothing past the first byte keys the cipher.
TEST(FilterKeyingTest, DecryptsTheSampleFromItsFirstKeyByteAlone) {
  const std::string plain = ReadSampleFile("sample.txt");
  const std::string cipher_text = ReadSampleFile("sample.bin");
  ASSERT_FALSE(plain.empty());
  FilterKey key;
  ReadFilterKey((std::string(BLOWPIPE_SOURCE_DIR) + "/examples/sample.key").c_str(), key);
  const auto setting = key.Setting();
  ASSERT_TRUE(std::any_of(setting.begin() + 1, setting.end(), [](std::uint8_t b) {
    return b != 0;
  })) << "the sample key has no bytes to ignore";
  std::array<std::uint8_t, kKeySettingBytes> first_byte_only{};
  first_byte_only[0] = setting[0];

  for (const auto keyed_from :
       {setting, std::span<const std::uint8_t, kKeySettingBytes>(first_byte_only)}) {
    Blowfish cipher;
    KeyAsTheFilter(cipher, keyed_from);
    std::string data = cipher_text;
    cipher.DecryptCFB8(data, data);
    EXPECT_EQ(data, plain);
  }
}

}  // namespace
}  // namespace blowpipe
