// Blowfish: published vectors, the lifecycle, and the mode properties callers rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <blowpipe/blowfish.h>
#include <blowpipe/exception.h>

#include "crypto/blowfish_state.h"
#include "tests/support/raised.h"
#include "tests/support/vectors.h"

namespace blowpipe {
namespace {

using test::Bytes;
using test::FromHex;
using test::RaisedMessage;
using test::ToHex;
using test::Vector;

Bytes RandomBytes(std::size_t size, std::mt19937& random) {
  Bytes bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

void Key(Blowfish& cipher, const Bytes& key, const Bytes* init_vector = nullptr) {
  cipher.Init(key.data(), static_cast<std::int32_t>(8 * key.size()),
              init_vector != nullptr ? init_vector->data() : nullptr);
}

using ModeCall = void (Blowfish::*)(const void*, void*, std::int32_t);

Bytes Apply(Blowfish& cipher, ModeCall mode, const Bytes& in) {
  Bytes out(in.size());
  (cipher.*mode)(in.data(), out.data(), static_cast<std::int32_t>(in.size()));
  return out;
}

// ---- published and computed vectors ----

class EcbVectorTest : public testing::TestWithParam<Vector> {};

TEST_P(EcbVectorTest, EncryptsAndDecrypts) {
  const Vector& vector = GetParam();
  const Bytes plain = vector.Hex("plain");
  const Bytes cipher_text = vector.Hex("cipher");
  Blowfish cipher;
  Key(cipher, vector.Hex("key"));

  Bytes block(8);
  cipher.EncryptECB(plain.data(), block.data());
  EXPECT_EQ(ToHex(block), ToHex(cipher_text)) << vector.Where();
  cipher.DecryptECB(block.data(), block.data());  // in place
  EXPECT_EQ(ToHex(block), ToHex(plain)) << vector.Where();
}

std::vector<Vector> EcbVectors() {
  std::vector<Vector> all = test::LoadVectors("blowfish_ecb.txt");
  for (Vector& vector : test::LoadVectors("blowfish_varkey.txt")) all.push_back(vector);
  return all;
}

INSTANTIATE_TEST_SUITE_P(Published, EcbVectorTest, testing::ValuesIn(EcbVectors()));

TEST(BlowfishChainVectorTest, CbcWholeBlocksShortTailAndCfb8) {
  for (const Vector& vector : test::LoadVectors("blowfish_chain.txt")) {
    const std::string& mode = vector.Text("mode");
    if (mode != "CBC" && mode != "CBC-TAIL" && mode != "CFB8") continue;  // 64-bit feedback modes
    Bytes plain = vector.Hex("plain");
    Bytes expected = vector.Hex("cipher");
    if (mode == "CBC") {  // the published ciphertext padded the tail; its whole blocks apply
      const auto full = static_cast<std::size_t>(std::stoi(vector.Text("full")));
      plain.resize(full);
      expected.resize(full);
    }
    const Bytes iv = vector.Hex("iv");
    Blowfish cipher;
    Key(cipher, vector.Hex("key"), &iv);
    const bool cbc = mode != "CFB8";
    const ModeCall encrypt =
        cbc ? ModeCall{&Blowfish::EncryptCBC} : ModeCall{&Blowfish::EncryptCFB8};
    const ModeCall decrypt =
        cbc ? ModeCall{&Blowfish::DecryptCBC} : ModeCall{&Blowfish::DecryptCFB8};
    EXPECT_EQ(ToHex(Apply(cipher, encrypt, plain)), ToHex(expected)) << vector.Where();

    if (vector.Has("chain_after")) {
      // The chaining vector shows in the next call: a zero block encrypts to E(chain).
      const Bytes chain = vector.Hex("chain_after");
      Bytes expected_next(8);
      cipher.EncryptECB(chain.data(), expected_next.data());
      EXPECT_EQ(ToHex(Apply(cipher, &Blowfish::EncryptCBC, Bytes(8, 0))), ToHex(expected_next));
    }

    cipher.ResetChain();
    EXPECT_EQ(ToHex(Apply(cipher, decrypt, expected)), ToHex(plain)) << vector.Where();
  }
}

TEST(BlowfishFilterVectorTest, OneByteKeyDerivesTheVectorFromFFBytes) {
  const Bytes ff(8, 0xFF);
  for (const Vector& vector : test::LoadVectors("cfb8_filter.txt", "kind", "iv")) {
    // An 8-byte key setting under a size of 8 bits: bytes 2 to 8 must not matter.
    Bytes setting = vector.Hex("key");
    setting.resize(8, 0xA5);
    Blowfish cipher;
    cipher.Init(setting.data(), 8, nullptr);

    Bytes iv(8);
    cipher.EncryptECB(ff.data(), iv.data());
    EXPECT_EQ(ToHex(iv), vector.Text("iv")) << vector.Where();
    // The first key-stream byte: a zero ciphertext byte decrypts to it.
    EXPECT_EQ(ToHex(Apply(cipher, &Blowfish::DecryptCFB8, Bytes(1, 0))), vector.Text("ks0"))
        << vector.Where();
  }
}

TEST(BlowfishFilterVectorTest, Cfb8Messages) {
  for (const Vector& vector : test::LoadVectors("cfb8_filter.txt", "kind", "cfb8")) {
    const Bytes plain = vector.Hex("plain");
    const Bytes cipher_text = vector.Hex("cipher");
    Blowfish cipher;
    Key(cipher, vector.Hex("key"));
    EXPECT_EQ(ToHex(Apply(cipher, &Blowfish::EncryptCFB8, plain)), ToHex(cipher_text))
        << vector.Where();
    cipher.ResetChain();
    EXPECT_EQ(ToHex(Apply(cipher, &Blowfish::DecryptCFB8, cipher_text)), ToHex(plain))
        << vector.Where();
  }
}

// ---- lifecycle ----

TEST(BlowfishLifecycleTest, FreshObjectReportsItsFactsAndIsUnkeyed) {
  Blowfish cipher;
  cipher.SetAlgorithm("AES");
  cipher.SetBlockSize(128);
  cipher.SetMaxKeySize(-1);
  EXPECT_EQ(cipher.Algorithm(), "Blowfish");
  EXPECT_EQ(cipher.BlockSize(), 64);
  EXPECT_EQ(cipher.MaxKeySize(), 448);
  EXPECT_EQ(cipher.AlgorithmId(), 5);
  EXPECT_FALSE(cipher.Initialized());
  EXPECT_NO_THROW(cipher.Wipe());
  EXPECT_NO_THROW(cipher.ResetChain());
}

// Every mode refuses an unkeyed object before it writes anything, and before it looks at the
// count: a count that processes nothing is refused too.
void ExpectEveryModeRefused(Blowfish& cipher) {
  const Bytes in(16, 0x11);
  Bytes out(16, 0xEE);
  const std::vector<std::pair<const char*, std::function<void()>>> blocks = {
      {"EncryptECB", [&] { cipher.EncryptECB(in.data(), out.data()); }},
      {"DecryptECB", [&] { cipher.DecryptECB(in.data(), out.data()); }},
  };
  for (const auto& [name, block] : blocks) {
    EXPECT_EQ(RaisedMessage(block), "Blowfish: Not initialized") << name;
    EXPECT_EQ(out, Bytes(16, 0xEE)) << name << " touched the output";
  }
  const std::pair<const char*, ModeCall> modes[] = {
      {"EncryptCBC", &Blowfish::EncryptCBC},
      {"DecryptCBC", &Blowfish::DecryptCBC},
      {"EncryptCFB8", &Blowfish::EncryptCFB8},
      {"DecryptCFB8", &Blowfish::DecryptCFB8},
  };
  for (const auto& [name, call] : modes) {
    const ModeCall mode = call;  // clang 14 cannot capture a structured binding
    for (const std::int32_t count : {16, 0, -1}) {
      EXPECT_EQ(RaisedMessage([&] { (cipher.*mode)(in.data(), out.data(), count); }),
                "Blowfish: Not initialized")
          << name << " of " << count;
      EXPECT_EQ(out, Bytes(16, 0xEE)) << name << " of " << count << " touched the output";
    }
  }
}

TEST(BlowfishLifecycleTest, UnkeyedAndWipedObjectsRefuseEveryMode) {
  Blowfish cipher;
  ExpectEveryModeRefused(cipher);
  Key(cipher, FromHex("0123456789"));
  EXPECT_TRUE(cipher.Initialized());
  cipher.Wipe();
  EXPECT_FALSE(cipher.Initialized());
  ExpectEveryModeRefused(cipher);
}

TEST(BlowfishLifecycleTest, KeySizeRule) {
  const Bytes key(57, 0x80);  // a byte of 0x80 or more catches sign-extension faults
  for (std::int32_t size : {8, 16, 64, 128, 440, 448}) {
    Blowfish cipher;
    EXPECT_EQ(RaisedMessage([&] { cipher.Init(key.data(), size, nullptr); }), test::kNothingRaised)
        << size;
    EXPECT_TRUE(cipher.Initialized());
  }
  for (std::int32_t size : {0, 1, 7, 12, 449, 456, 512, -8, -2147483647 - 1}) {
    Blowfish cipher;
    EXPECT_EQ(RaisedMessage([&] { cipher.Init(key.data(), size, nullptr); }),
              "Blowfish: Invalid key size - " + std::to_string(size));
    EXPECT_FALSE(cipher.Initialized());
  }
}

// A null key of a size that would be accepted is refused, not read; a refused size still says
// so first.
TEST(BlowfishLifecycleTest, NullKeyIsRefused) {
  const struct {
    std::int32_t size;
    const char* message;
  } cases[] = {{64, "Blowfish: Null key"},
               {8, "Blowfish: Null key"},
               {0, "Blowfish: Invalid key size - 0"},
               {12, "Blowfish: Invalid key size - 12"}};
  for (const auto& c : cases) {
    Blowfish cipher;
    Key(cipher, FromHex("F0E1D2C3"));
    EXPECT_EQ(RaisedMessage([&] { cipher.Init(nullptr, c.size, nullptr); }), c.message) << c.size;
    EXPECT_FALSE(cipher.Initialized()) << c.size;
  }
}

// The byte form counts the key's bytes itself: every byte keys the object, so 16-byte keys that
// share their first two bytes differ, where the bit form given key.size() takes two bytes only.
TEST(BlowfishLifecycleTest, ByteFormKeysFromEveryByte) {
  std::mt19937 random(56);
  const Bytes plain = FromHex("0123456789ABCDEF");
  const Bytes iv = FromHex("F0E1D2C3B4A59687");
  auto encrypt = [&](const std::function<void(Blowfish&)>& key) {
    Blowfish cipher;
    key(cipher);
    return ToHex(Apply(cipher, &Blowfish::EncryptCBC, plain));
  };
  for (const std::size_t size : {1, 2, 16, 56}) {
    const Bytes key = RandomBytes(size, random);
    const std::string by_bits = encrypt([&](Blowfish& c) { Key(c, key); });
    EXPECT_EQ(encrypt([&](Blowfish& c) { c.Init(key); }), by_bits) << size << " bytes";
    EXPECT_EQ(encrypt([&](Blowfish& c) { c.Init(std::as_bytes(std::span(key))); }), by_bits);
    EXPECT_EQ(encrypt([&](Blowfish& c) { c.Init(key, iv); }),
              encrypt([&](Blowfish& c) { Key(c, key, &iv); }))
        << size << " bytes with a vector";
  }
  Bytes first = RandomBytes(16, random), second = first;
  second[15] ^= 1;
  EXPECT_NE(encrypt([&](Blowfish& c) { c.Init(first); }),
            encrypt([&](Blowfish& c) { c.Init(second); }));
}

TEST(BlowfishLifecycleTest, ByteFormRefusesKeyAndVectorSizes) {
  const Bytes key(8, 0x42);
  const struct {
    Bytes key;
    std::optional<Bytes> iv;
    std::string message;
  } cases[] = {
      {{}, std::nullopt, "Blowfish: Invalid key size - 0"},
      {Bytes(57, 1), std::nullopt, "Blowfish: Invalid key size - 456"},
      {key, Bytes{}, "Blowfish: Invalid initial vector size - 0"},
      {key, Bytes(7, 1), "Blowfish: Invalid initial vector size - 56"},
      {key, Bytes(9, 1), "Blowfish: Invalid initial vector size - 72"},
  };
  for (const auto& c : cases) {
    Blowfish cipher;
    Key(cipher, FromHex("F0E1D2C3"));
    EXPECT_EQ(RaisedMessage([&] { c.iv ? cipher.Init(c.key, *c.iv) : cipher.Init(c.key); }),
              c.message);
    EXPECT_FALSE(cipher.Initialized()) << c.message;
  }
}

TEST(BlowfishLifecycleTest, RefusedSizeOnKeyedObjectLeavesItUnkeyed) {
  Blowfish cipher;
  Key(cipher, FromHex("F0E1D2C3"));
  const Bytes key(8, 1);
  EXPECT_NE(RaisedMessage([&] { cipher.Init(key.data(), 12, nullptr); }), test::kNothingRaised);
  EXPECT_FALSE(cipher.Initialized());
  ExpectEveryModeRefused(cipher);
}

TEST(BlowfishLifecycleTest, GivenVectorStartsTheChainAndRekeyingRestartsIt) {
  const Bytes key = FromHex("FEDCBA9876543210");
  const Bytes iv = FromHex("0011223344556677");
  Blowfish cipher;
  Key(cipher, key, &iv);
  Bytes expected(8);
  cipher.EncryptECB(iv.data(), expected.data());
  // CBC of a zero block is the encryption of the chaining vector.
  EXPECT_EQ(ToHex(Apply(cipher, &Blowfish::EncryptCBC, Bytes(8, 0))), ToHex(expected));
  Key(cipher, key, &iv);  // rekeying an advanced chain starts it again
  EXPECT_EQ(ToHex(Apply(cipher, &Blowfish::EncryptCBC, Bytes(8, 0))), ToHex(expected));
}

TEST(BlowfishLifecycleTest, KeyedObjectIsWipedBeforeItsMemoryIsGivenUp) {
  // Build the cipher in storage the test keeps, so its bytes can be read after destruction.
  alignas(Blowfish) unsigned char storage[sizeof(Blowfish)];
  auto longest_ff_run = [&] {
    std::size_t longest = 0;
    std::size_t run = 0;
    for (unsigned char byte : storage) {
      run = byte == 0xFF ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    return longest;
  };
  // Tables and vectors: 4 S-boxes, the P-array and the two vectors, all 0xFF when wiped.
  constexpr std::size_t kKeyMaterial = 4 * 256 * 4 + 18 * 4 + 8 + 8;

  auto* cipher = new (storage) Blowfish();
  EXPECT_GE(longest_ff_run(), kKeyMaterial) << "a new object starts wiped";
  const Bytes key = FromHex("0123456789ABCDEF");
  Key(*cipher, key);
  EXPECT_LT(longest_ff_run(), 64u);
  cipher->~Blowfish();
  EXPECT_GE(longest_ff_run(), kKeyMaterial) << "key material left behind at destruction";
}

TEST(BlowfishLifecycleTest, OwnerDestroysAnOwnedCipher) {
  Component owner;
  auto* cipher = new Blowfish(&owner);
  Key(*cipher, FromHex("01"));
  EXPECT_EQ(owner.ComponentCount(), 1);
  delete cipher;
  EXPECT_EQ(owner.ComponentCount(), 0);
  new Blowfish(&owner);  // left to the owner; a leak checker sees it released
  EXPECT_EQ(owner.ComponentCount(), 1);
}

// ---- mode properties ----

struct ModePair {
  const char* name;
  ModeCall encrypt;
  ModeCall decrypt;
  std::size_t split_unit;  // splits at multiples of this equal one call
  std::size_t long_run;    // a length whose decryption may be run by the kernel it measures fastest
};

void PrintTo(const ModePair& mode, std::ostream* out) {
  *out << mode.name;
}

const ModePair kModes[] = {
    {"CFB8", &Blowfish::EncryptCFB8, &Blowfish::DecryptCFB8, 1, blowfish::kMeasuredCfb8Bytes + 3},
    {"CBC", &Blowfish::EncryptCBC, &Blowfish::DecryptCBC, 8, 8 * blowfish::kMeasuredCbcBlocks + 5},
};

class BlowfishModeTest : public testing::TestWithParam<ModePair> {
 protected:
  void SetUp() override { Key(cipher_, FromHex("9F1E2D3C4B5A6978"), &iv_); }
  Bytes iv_ = FromHex("A1B2C3D4E5F60718");
  Blowfish cipher_;
  std::mt19937 random_{20261218};
};

TEST_P(BlowfishModeTest, RoundTripInPlaceAndMisalignedForEveryLength) {
  const ModePair& mode = GetParam();
  for (std::size_t length = 0; length <= 70; ++length) {
    const Bytes plain = RandomBytes(length, random_);
    cipher_.ResetChain();
    const Bytes encrypted = Apply(cipher_, mode.encrypt, plain);

    // In place, at an odd offset: the same bytes as separate buffers.
    Bytes shifted(length + 3);
    std::copy(plain.begin(), plain.end(), shifted.begin() + 3);
    cipher_.ResetChain();
    (cipher_.*mode.encrypt)(shifted.data() + 3, shifted.data() + 3,
                            static_cast<std::int32_t>(length));
    EXPECT_EQ(ToHex(shifted.data() + 3, length), ToHex(encrypted)) << mode.name << length;

    cipher_.ResetChain();
    (cipher_.*mode.decrypt)(shifted.data() + 3, shifted.data() + 3,
                            static_cast<std::int32_t>(length));
    EXPECT_EQ(ToHex(shifted.data() + 3, length), ToHex(plain)) << mode.name << length;
  }
}

TEST_P(BlowfishModeTest, SplitCallsEqualOneCall) {
  const ModePair& mode = GetParam();
  const Bytes plain = RandomBytes(1000, random_);
  for (ModeCall call : {mode.encrypt, mode.decrypt}) {
    cipher_.ResetChain();
    const Bytes whole = Apply(cipher_, call, plain);
    const Bytes after_whole = Apply(cipher_, call, Bytes(16, 0));  // shows the final chain

    for (int trial = 0; trial < 20; ++trial) {
      cipher_.ResetChain();
      Bytes pieces(plain.size());
      std::size_t done = 0;
      while (done < plain.size()) {
        std::size_t piece = mode.split_unit * (random_() % 9);  // pieces of 0 included
        piece = std::min(piece, plain.size() - done);
        (cipher_.*call)(plain.data() + done, pieces.data() + done,
                        static_cast<std::int32_t>(piece));
        done += piece;
      }
      ASSERT_EQ(ToHex(pieces), ToHex(whole)) << mode.name << " trial " << trial;
      ASSERT_EQ(ToHex(Apply(cipher_, call, Bytes(16, 0))), ToHex(after_whole)) << mode.name;
    }
  }
}

// A long decryption, whose kernel the run may choose by measuring its candidates on its first
// pieces, gives what calls too short for that give, the chain after it included.
TEST_P(BlowfishModeTest, LongDecryptionEqualsShorterCalls) {
  const ModePair& mode = GetParam();
  const Bytes in = RandomBytes(mode.long_run, random_);
  cipher_.ResetChain();
  const Bytes whole = Apply(cipher_, mode.decrypt, in);
  const Bytes after_whole = Apply(cipher_, mode.decrypt, Bytes(16, 0));

  cipher_.ResetChain();
  Bytes pieces(in.size());
  const std::size_t quarter = in.size() / 4 / mode.split_unit * mode.split_unit;
  for (std::size_t done = 0; done < in.size(); done += quarter) {
    const std::size_t piece = std::min(quarter, in.size() - done);
    (cipher_.*mode.decrypt)(in.data() + done, pieces.data() + done,
                            static_cast<std::int32_t>(piece));
  }
  ASSERT_TRUE(pieces == whole) << mode.name;
  EXPECT_EQ(ToHex(Apply(cipher_, mode.decrypt, Bytes(16, 0))), ToHex(after_whole)) << mode.name;
}

TEST_P(BlowfishModeTest, CountOfZeroOrLessWritesNothingAndKeepsTheChain) {
  const ModePair& mode = GetParam();
  const Bytes in(8, 0x42);
  cipher_.ResetChain();
  const Bytes first = Apply(cipher_, mode.encrypt, in);
  for (std::int32_t count : {0, -1, -8}) {
    cipher_.ResetChain();
    Bytes out(8, 0xEE);
    (cipher_.*mode.encrypt)(in.data(), out.data(), count);
    (cipher_.*mode.decrypt)(in.data(), out.data(), count);
    EXPECT_EQ(out, Bytes(8, 0xEE));
    EXPECT_EQ(Apply(cipher_, mode.encrypt, in), first) << "the chain moved";
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, BlowfishModeTest, testing::ValuesIn(kModes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BlowfishModeTest, Cfb8DecryptionEqualsASerialReference) {
  // A byte-at-a-time CFB-8 built on the block encryption alone.
  auto reference = [&](const Bytes& in) {
    Bytes reg = iv_;
    Bytes out(in.size());
    Bytes stream(8);
    for (std::size_t i = 0; i < in.size(); ++i) {
      cipher_.EncryptECB(reg.data(), stream.data());
      out[i] = in[i] ^ stream[0];
      reg.erase(reg.begin());
      reg.push_back(in[i]);
    }
    return out;
  };
  for (std::size_t length = 0; length <= 40; ++length) {
    const Bytes cipher_text = RandomBytes(length, random_);
    cipher_.ResetChain();
    EXPECT_EQ(ToHex(Apply(cipher_, &Blowfish::DecryptCFB8, cipher_text)),
              ToHex(reference(cipher_text)))
        << length;
  }
}

TEST_F(BlowfishModeTest, CbcShortTailIsXoredWithTheEncryptedChainAndKeepsIt) {
  const Bytes plain = RandomBytes(13, random_);
  Bytes stream(8);
  auto chain = [&] { return ToHex(blowfish::State::ChainOf(cipher_).data(), 8); };

  // No whole block: the tail takes E(chain), and the chain stays, so a second call repeats it.
  cipher_.ResetChain();
  cipher_.EncryptECB(iv_.data(), stream.data());
  const Bytes five(plain.begin(), plain.begin() + 5);
  Bytes expected(5);
  XorBytes(stream.data(), five.data(), expected.data(), 5);
  EXPECT_EQ(ToHex(Apply(cipher_, &Blowfish::EncryptCBC, five)), ToHex(expected));
  EXPECT_EQ(chain(), ToHex(iv_));
  EXPECT_EQ(ToHex(Apply(cipher_, &Blowfish::EncryptCBC, five)), ToHex(expected));
  EXPECT_EQ(ToHex(Apply(cipher_, &Blowfish::DecryptCBC, expected)), ToHex(five));
  EXPECT_EQ(chain(), ToHex(iv_));

  // 13 bytes: one block, then a 5-byte tail under E(that block's ciphertext), which stays the
  // chain in both directions.
  cipher_.ResetChain();
  const Bytes out = Apply(cipher_, &Blowfish::EncryptCBC, plain);
  EXPECT_EQ(chain(), ToHex(out.data(), 8));
  cipher_.EncryptECB(out.data(), stream.data());
  XorBytes(stream.data(), plain.data() + 8, expected.data(), 5);
  EXPECT_EQ(ToHex(out.data() + 8, 5), ToHex(expected));
  cipher_.ResetChain();
  EXPECT_EQ(ToHex(Apply(cipher_, &Blowfish::DecryptCBC, out)), ToHex(plain));
  EXPECT_EQ(chain(), ToHex(out.data(), 8));
}

TEST_F(BlowfishModeTest, EcbNeitherReadsNorMovesTheChain) {
  const Bytes block = RandomBytes(8, random_);
  cipher_.ResetChain();
  const Bytes cbc_first = Apply(cipher_, &Blowfish::EncryptCBC, block);
  cipher_.ResetChain();
  Bytes a(8), b(8);
  cipher_.EncryptECB(block.data(), a.data());
  cipher_.EncryptECB(block.data(), b.data());
  EXPECT_EQ(a, b);
  EXPECT_EQ(Apply(cipher_, &Blowfish::EncryptCBC, block), cbc_first);
}

// ---- keying many objects at once ----

using KeyView = std::span<const std::uint8_t>;

// Whether `many` holds what `one` holds: tables, vectors and the keyed flag.
testing::AssertionResult SameState(const Blowfish& many, const Blowfish& one) {
  const blowfish::Schedule a = blowfish::State::TablesOf(many);
  const blowfish::Schedule b = blowfish::State::TablesOf(one);
  if (many.Initialized() != one.Initialized()) return testing::AssertionFailure() << "keyed flag";
  if (std::memcmp(a.sbox, b.sbox, 4 * 256 * 4) != 0)
    return testing::AssertionFailure() << "S-boxes";
  if (std::memcmp(a.parray, b.parray, 18 * 4) != 0) return testing::AssertionFailure() << "P-array";
  if (!std::ranges::equal(blowfish::State::InitVectorOf(many),
                          blowfish::State::InitVectorOf(one))) {
    return testing::AssertionFailure() << "initial vector";
  }
  if (!std::ranges::equal(blowfish::State::ChainOf(many), blowfish::State::ChainOf(one))) {
    return testing::AssertionFailure() << "chain";
  }
  return testing::AssertionSuccess();
}

// InitMany over `keys` against Init on each, with the vector derived or given. The ciphers are
// keyed beforehand under another key, so a lane left unkeyed or half keyed shows.
void ExpectInitManyEqualsInit(const std::vector<Bytes>& keys, const Bytes* init_vector,
                              const std::string& what) {
  const std::size_t count = keys.size();
  auto many = std::make_unique<Blowfish[]>(count);
  std::vector<KeyView> views;
  for (std::size_t i = 0; i < count; ++i) {
    Key(many[i], FromHex("0123456789"));
    views.emplace_back(keys[i]);
  }
  blowfish::State::InitMany(std::span(many.get(), count), views,
                            init_vector != nullptr ? init_vector->data() : nullptr);
  for (std::size_t i = 0; i < count; ++i) {
    Blowfish one;
    Key(one, keys[i], init_vector);
    ASSERT_TRUE(SameState(many[i], one)) << what << ", cipher " << i << " of " << count;
  }
}

// The ring's case: every one-byte key at once, and runs of every length up to past two whole
// groups of lanes, so that each group size and a partial group after whole ones is keyed.
TEST(BlowfishInitManyTest, OneByteKeysEqualInitOneByOne) {
  std::vector<Bytes> all;
  for (int key = 0; key < 256; ++key) all.push_back({static_cast<std::uint8_t>(key)});
  ExpectInitManyEqualsInit(all, nullptr, "all 256 one-byte keys");
  for (std::size_t count = 1; count <= 20; ++count) {
    const std::vector<Bytes> run(all.begin() + 100, all.begin() + 100 + count);
    ExpectInitManyEqualsInit(run, nullptr, std::to_string(count) + " one-byte keys");
  }
}

// Keys of random lengths from 1 to 56 bytes side by side, each lane taking its key bytes
// cyclically at its own length; with a given vector too.
TEST(BlowfishInitManyTest, KeysOfMixedLengthsEqualInitOneByOne) {
  std::mt19937 random(7);
  for (const std::size_t count : {1, 5, 13, 37}) {
    std::vector<Bytes> keys;
    for (std::size_t i = 0; i < count; ++i) keys.push_back(RandomBytes(1 + random() % 56, random));
    ExpectInitManyEqualsInit(keys, nullptr, std::to_string(count) + " random keys");
    const Bytes vector = RandomBytes(8, random);
    ExpectInitManyEqualsInit(keys, &vector, std::to_string(count) + " random keys, given vector");
  }
}

// A key that Init refuses raises Init's message before any cipher is keyed, and leaves every
// cipher unkeyed, as a refused Init does; so does a count of keys that is not the
// ciphers'.
TEST(BlowfishInitManyTest, RefusedKeyRaisesInitsMessageAndLeavesEveryCipherUnkeyed) {
  const Bytes good(16, 0x5A);
  const Bytes long_key(57, 0x80);
  const struct {
    KeyView bad;
    const char* message;
  } cases[] = {{KeyView(), "Blowfish: Invalid key size - 0"},
               {KeyView(long_key), "Blowfish: Invalid key size - 456"},
               {KeyView(static_cast<const std::uint8_t*>(nullptr), 8), "Blowfish: Null key"}};
  for (const auto& c : cases) {
    auto ciphers = std::make_unique<Blowfish[]>(3);
    for (int i = 0; i < 3; ++i) Key(ciphers[i], good);
    const KeyView keys[] = {KeyView(good), c.bad, KeyView(good)};
    EXPECT_EQ(RaisedMessage([&] { blowfish::State::InitMany(std::span(ciphers.get(), 3), keys); }),
              c.message);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(ciphers[i].Initialized()) << c.message << ", " << i;
  }
  auto ciphers = std::make_unique<Blowfish[]>(2);
  Key(ciphers[0], good);
  const KeyView one_key[] = {KeyView(good)};
  EXPECT_NE(RaisedMessage([&] { blowfish::State::InitMany(std::span(ciphers.get(), 2), one_key); }),
            test::kNothingRaised);
  EXPECT_FALSE(ciphers[0].Initialized());
}

}  // namespace
}  // namespace blowpipe
