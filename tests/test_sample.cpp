// The shipped sample: its ciphertext, key file and plaintext agree.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include <blowpipe/blowfish.h>

#include "filter/filter_key.h"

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

}  // namespace
}  // namespace blowpipe
