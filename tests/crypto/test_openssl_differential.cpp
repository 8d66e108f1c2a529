// Blowfish and SHA-1 against OpenSSL's libcrypto on random keys, vectors, lengths and splits.
//
// OpenSSL offers no CFB-8 for Blowfish and no CBC with our short-tail rule, so those modes are
// built here on its block function (its CBC for the whole blocks). Every run prints its seed;
// BLOWPIPE_TEST_SEED=<seed> repeats it.
// The Blowfish interface is deprecated in OpenSSL 3, and it is the one that exposes the block
// function; the deprecation is silenced for this file alone.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <gtest/gtest.h>
#include <openssl/blowfish.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <blowpipe/blowfish.h>
#include <blowpipe/sha1.h>

#include "tests/support/vectors.h"

namespace blowpipe {
namespace {

using test::Bytes;
using test::ToHex;

constexpr int kBlock = 8;
constexpr int kMaxKeyBytes = 56;
// Several MiB: well past any buffering, grouping or cache-sized effect.
constexpr std::size_t kLargeLength = 5 * 1024 * 1024 + 3;

class OpenSslDifferentialTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* given = std::getenv("BLOWPIPE_TEST_SEED");
    const std::uint32_t seed = given != nullptr
                                   ? static_cast<std::uint32_t>(std::strtoul(given, nullptr, 10))
                                   : std::random_device{}();
    std::printf("seed %u (BLOWPIPE_TEST_SEED=%u repeats this run)\n", seed, seed);
    random_.seed(seed);
  }
  void TearDown() override {
    std::printf("%zu cases, %zu input bytes, %zu output bytes compared\n", cases_, input_bytes_,
                bytes_compared_);
  }

  Bytes RandomBytes(std::size_t size) {
    Bytes bytes(size);
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random_());
    return bytes;
  }
  std::size_t Uniform(std::size_t low, std::size_t high) {
    return std::uniform_int_distribution<std::size_t>(low, high)(random_);
  }
  // Ascending cut positions from 0 to `length`; with `step` 8 every inner cut is on a block
  // boundary.
  std::vector<std::size_t> RandomCuts(std::size_t length, std::size_t step = 1) {
    std::vector<std::size_t> cuts = {0, length};
    for (std::size_t k = Uniform(0, 4); k > 0; --k) {
      cuts.push_back(Uniform(0, length / step) * step);
    }
    std::sort(cuts.begin(), cuts.end());
    return cuts;
  }
  void Compare(const Bytes& ours, const Bytes& theirs, std::size_t input_bytes,
               const std::string& what) {
    ++cases_;
    input_bytes_ += input_bytes;
    bytes_compared_ += theirs.size();
    ASSERT_EQ(ours.size(), theirs.size()) << what;
    // A hex dump of megabytes helps nobody: report the first difference.
    const auto difference = std::mismatch(ours.begin(), ours.end(), theirs.begin());
    EXPECT_TRUE(difference.first == ours.end())
        << what << ": first difference at byte " << (difference.first - ours.begin());
  }

  std::mt19937 random_;
  std::size_t cases_ = 0;
  std::size_t input_bytes_ = 0;
  std::size_t bytes_compared_ = 0;
};

// Keys both sides alike: our cipher from `key` (its size in bits) and OpenSSL's schedule.
struct KeyedPair {
  KeyedPair(const Bytes& key, const std::uint8_t* init_vector) {
    ours.Init(key.data(), static_cast<std::int32_t>(8 * key.size()), init_vector);
    BF_set_key(&theirs, static_cast<int>(key.size()), key.data());
    if (init_vector != nullptr) {
      std::memcpy(chain, init_vector, kBlock);
    } else {
      std::memset(chain, 0xFF, kBlock);
      BF_ecb_encrypt(chain, chain, &theirs, BF_ENCRYPT);
    }
  }
  Blowfish ours;
  BF_KEY theirs;
  std::uint8_t chain[kBlock];  // OpenSSL side's chaining state
};

using ModeCall = void (Blowfish::*)(const void*, void*, std::int32_t);

Bytes OursInPieces(Blowfish& cipher, ModeCall mode, const Bytes& in,
                   const std::vector<std::size_t>& cuts) {
  Bytes out(in.size());
  for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
    (cipher.*mode)(in.data() + cuts[k], out.data() + cuts[k],
                   static_cast<std::int32_t>(cuts[k + 1] - cuts[k]));
  }
  return out;
}

Bytes TheirCfb8(KeyedPair& pair, const Bytes& in, bool decrypt) {
  Bytes out(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    std::uint8_t stream[kBlock];
    BF_ecb_encrypt(pair.chain, stream, &pair.theirs, BF_ENCRYPT);
    out[i] = in[i] ^ stream[0];
    std::memmove(pair.chain, pair.chain + 1, kBlock - 1);
    pair.chain[kBlock - 1] = decrypt ? in[i] : out[i];
  }
  return out;
}

// OpenSSL's CBC for the whole blocks; the short tail is xored with the encryption of the chain
// in both directions and leaves the chain as it is.
Bytes TheirCbc(KeyedPair& pair, const Bytes& in, bool decrypt) {
  Bytes out(in.size());
  const std::size_t whole = in.size() - in.size() % kBlock;
  if (whole > 0) {
    BF_cbc_encrypt(in.data(), out.data(), static_cast<long>(whole), &pair.theirs, pair.chain,
                   decrypt ? BF_DECRYPT : BF_ENCRYPT);
  }
  std::uint8_t stream[kBlock];
  BF_ecb_encrypt(pair.chain, stream, &pair.theirs, BF_ENCRYPT);
  for (std::size_t i = whole; i < in.size(); ++i) out[i] = in[i] ^ stream[i - whole];
  return out;
}

TEST_F(OpenSslDifferentialTest, BlockFunctionForEveryKeySize) {
  for (int key_bytes = 1; key_bytes <= kMaxKeyBytes; ++key_bytes) {
    for (int round = 0; round < 8; ++round) {
      const Bytes key = RandomBytes(static_cast<std::size_t>(key_bytes));
      KeyedPair pair(key, nullptr);
      const Bytes blocks = RandomBytes(64 * kBlock);
      Bytes ours(blocks.size()), theirs(blocks.size()), ours_back(blocks.size());
      Bytes theirs_back(blocks.size());
      for (std::size_t i = 0; i < blocks.size(); i += kBlock) {
        pair.ours.EncryptECB(&blocks[i], &ours[i]);
        BF_ecb_encrypt(&blocks[i], &theirs[i], &pair.theirs, BF_ENCRYPT);
        pair.ours.DecryptECB(&blocks[i], &ours_back[i]);
        BF_ecb_encrypt(&blocks[i], &theirs_back[i], &pair.theirs, BF_DECRYPT);
      }
      Compare(ours, theirs, blocks.size(), "EncryptECB, key " + ToHex(key));
      Compare(ours_back, theirs_back, blocks.size(), "DecryptECB, key " + ToHex(key));
    }
  }
}

struct ModeCase {
  const char* name;
  ModeCall encrypt;
  ModeCall decrypt;
  Bytes (*theirs)(KeyedPair&, const Bytes&, bool);
  std::size_t cut_step;  // CBC pieces must be whole blocks to equal one call
};

void PrintTo(const ModeCase& mode, std::ostream* out) {
  *out << mode.name;
}

class OpenSslModeTest : public OpenSslDifferentialTest,
                        public testing::WithParamInterface<ModeCase> {
 protected:
  // One message both ways under a random key of `key_bytes` bytes, with a random vector or
  // none; ours in random pieces.
  void CompareMessage(std::size_t key_bytes, std::size_t length) {
    const ModeCase& mode = GetParam();
    const Bytes key = RandomBytes(key_bytes);
    const Bytes init_vector = RandomBytes(kBlock);
    const bool given = Uniform(0, 1) == 1;
    const Bytes plain = RandomBytes(length);
    const std::string what = std::string(mode.name) + ", key " + ToHex(key) +
                             (given ? ", vector " + ToHex(init_vector) : ", derived vector") +
                             ", length " + std::to_string(length);

    KeyedPair encrypting(key, given ? init_vector.data() : nullptr);
    const Bytes cipher_text = mode.theirs(encrypting, plain, false);
    Compare(OursInPieces(encrypting.ours, mode.encrypt, plain, RandomCuts(length, mode.cut_step)),
            cipher_text, length, "encrypt " + what);

    KeyedPair decrypting(key, given ? init_vector.data() : nullptr);
    Compare(
        OursInPieces(decrypting.ours, mode.decrypt, cipher_text, RandomCuts(length, mode.cut_step)),
        mode.theirs(decrypting, cipher_text, true), length, "decrypt " + what);
  }
};

TEST_P(OpenSslModeTest, RandomKeysVectorsLengthsAndPieces) {
  for (std::size_t key_bytes = 1; key_bytes <= kMaxKeyBytes; ++key_bytes) {
    for (int round = 0; round < 4; ++round) CompareMessage(key_bytes, Uniform(0, 4000));
  }
  // Every short length, where the tail rules and the grouping of bytes bite.
  for (std::size_t length = 0; length <= 80; ++length) CompareMessage(Uniform(1, 56), length);
  CompareMessage(Uniform(1, 56), kLargeLength);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, OpenSslModeTest,
    testing::Values(ModeCase{"CFB8", &Blowfish::EncryptCFB8, &Blowfish::DecryptCFB8, &TheirCfb8, 1},
                    ModeCase{"CBC", &Blowfish::EncryptCBC, &Blowfish::DecryptCBC, &TheirCbc, 8}),
    [](const testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

Bytes TheirSha1(const Bytes& message) {
  Bytes digest(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(message.data(), message.size(), digest.data(), &size, EVP_sha1(), nullptr),
            1);
  digest.resize(size);
  return digest;
}

TEST_F(OpenSslDifferentialTest, Sha1InRandomPieces) {
  std::vector<std::size_t> lengths;
  for (std::size_t length = 0; length <= 200; ++length) lengths.push_back(length);
  for (int round = 0; round < 200; ++round) lengths.push_back(Uniform(0, 5000));
  lengths.push_back(kLargeLength);
  for (const std::size_t length : lengths) {
    const Bytes message = RandomBytes(length);
    Sha1 hash;
    hash.Init();
    const std::vector<std::size_t> cuts = RandomCuts(length);
    for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
      hash.Update(message.data() + cuts[k], static_cast<std::int32_t>(cuts[k + 1] - cuts[k]));
    }
    Bytes digest(20);
    hash.Final(digest.data());
    Compare(digest, TheirSha1(message), length, "SHA-1 of " + std::to_string(length) + " bytes");
  }
}

}  // namespace
}  // namespace blowpipe
