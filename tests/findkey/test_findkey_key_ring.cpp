// blowpipe-findkey's key ring: made ahead by the build or keyed on several threads, it equals
// the filter's keying, and searches on several threads read it at once, each through registers
// of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include <blowpipe/blowfish.h>

#include "findkey/file_type.h"
#include "findkey/key_ring.h"
#include "program_support/filter_keying.h"

namespace blowpipe::findkey {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes RandomBytes(std::uint32_t seed, std::size_t size) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

// What the filter writes for `ciphertext` under `key_byte`, through the public interface.
Bytes FilterPlaintext(std::uint8_t key_byte, const Bytes& ciphertext) {
  Blowfish cipher;
  KeyAsTheFilter(cipher, KeySettingFor(key_byte));
  Bytes plaintext = ciphertext;
  cipher.DecryptCFB8(plaintext, plaintext);
  return plaintext;
}

std::vector<Bytes> FilterPlaintexts(const Bytes& ciphertext) {
  std::vector<Bytes> plaintexts;
  for (int key = 0; key < kKeyCount; ++key) {
    plaintexts.push_back(FilterPlaintext(static_cast<std::uint8_t>(key), ciphertext));
  }
  return plaintexts;
}

// Every run split of the 256 keys: one thread, uneven runs, one key per thread, and more
// threads asked for than there are keys.
TEST(FindKeyKeyRingTest, KeyedOnSeveralThreadsDecryptsAsTheFilter) {
  const Bytes ciphertext = RandomBytes(1, 100);
  const std::vector<Bytes> expected = FilterPlaintexts(ciphertext);
  for (const int threads : {1, 3, 8, 256, 1000}) {
    const KeyRing ring(KeyRing::KeyedNow{threads});
    EXPECT_FALSE(ring.MadeAhead());
    EXPECT_EQ(ring.KeyingThreads(), std::min(threads, kKeyCount));
    RingRegisters registers(ring);
    for (int key = 0; key < kKeyCount; ++key) {
      const auto key_byte = static_cast<std::uint8_t>(key);
      Bytes plaintext(ciphertext.size());
      registers.Decrypt(key_byte, ciphertext, plaintext);
      ASSERT_EQ(plaintext, expected[key]) << threads << " threads, key " << key;
    }
  }
}

// All 256 keys at once from the start, as a screen decrypts, into strides of a buffer: the same
// plaintexts as one key at a time, and each register where the rest of the input continues.
TEST(FindKeyKeyRingTest, EveryKeyAtOnceDecryptsAsTheFilter) {
  const Bytes ciphertext = RandomBytes(2, 100);
  const std::vector<Bytes> expected = FilterPlaintexts(ciphertext);
  const KeyRing ring;
  RingRegisters registers(ring);
  for (const std::size_t start :
       {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{32}}) {
    constexpr std::size_t kStride = 40;
    Bytes plaintexts(kKeyCount * kStride, 0xEE);
    registers.Decrypt(7, std::span(ciphertext).first(9), std::span(plaintexts).first(9));
    registers.RestartAndDecryptEach(std::span(ciphertext).first(start), plaintexts, kStride);
    for (int key = 0; key < kKeyCount; ++key) {
      Bytes whole(plaintexts.begin() + key * kStride, plaintexts.begin() + key * kStride + start);
      whole.resize(ciphertext.size());
      registers.Decrypt(static_cast<std::uint8_t>(key), std::span(ciphertext).subspan(start),
                        std::span(whole).subspan(start));
      ASSERT_EQ(whole, expected[key]) << "start " << start << ", key " << key;
    }
  }
  Bytes too_small(kKeyCount * 32 - 1);
  EXPECT_THROW(registers.RestartAndDecryptEach(std::span(ciphertext).first(32), too_small, 32),
               std::length_error);
  Bytes overlapping(kKeyCount * 32);
  EXPECT_THROW(registers.RestartAndDecryptEach(std::span(ciphertext).first(32), overlapping, 31),
               std::length_error);
}

// The tables the build made are the ones keying at run time makes, byte for byte, and the ring
// a run reads is made of them.
TEST(FindKeyKeyRingTest, TablesMadeAheadAreTheTablesKeyedNow) {
  const KeyRing ring;
  if (!ring.MadeAhead()) GTEST_SKIP() << "this build keys its ring at run time";
  EXPECT_EQ(ring.KeyingThreads(), 0);
  const KeyRing keyed_now(KeyRing::KeyedNow{4});
  for (int key = 0; key < kKeyCount; ++key) {
    const auto key_byte = static_cast<std::uint8_t>(key);
    const std::span<const std::uint8_t> made = ring.TableBytes(key_byte);
    const std::span<const std::uint8_t> now = keyed_now.TableBytes(key_byte);
    ASSERT_TRUE(std::equal(made.begin(), made.end(), now.begin(), now.end())) << "key " << key;
  }
}

// Each thread decrypts its own ciphertext under every key, in pieces, over and over: a register
// kept in the shared ciphers would mix the threads' streams.
TEST(FindKeyKeyRingTest, SearchesOnSeveralThreadsShareOneRing) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 20;
  const KeyRing ring(kThreads);
  std::vector<Bytes> ciphertexts;
  std::vector<std::vector<Bytes>> expected;
  for (int t = 0; t < kThreads; ++t) {
    ciphertexts.push_back(RandomBytes(100 + t, 64));
    expected.push_back(FilterPlaintexts(ciphertexts.back()));
  }
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t]() {
      RingRegisters registers(ring);
      const Bytes& ciphertext = ciphertexts[t];
      for (int round = 0; round < kRounds; ++round) {
        for (int key = 0; key < kKeyCount; ++key) {
          const auto key_byte = static_cast<std::uint8_t>(key);
          Bytes plaintext(ciphertext.size());
          registers.Restart(key_byte);
          for (std::size_t at = 0; at < ciphertext.size(); at += 8) {
            registers.Decrypt(key_byte, std::span(ciphertext).subspan(at, 8),
                              std::span(plaintext).subspan(at, 8));
          }
          if (plaintext != expected[t][key]) ++mismatches[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

// The recognizer made on the thread is handed out once; later takers get ones of their own,
// and all of them describe alike.
TEST(FindKeyFileTypesOnThreadTest, HandsTheLoadedRecognizerOutOnce) {
  const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D',
                     'R',  0,   0,   0,   1,    0,    0,    0,    1, 8, 6, 0,  0,   0};
  FileTypeRecognizer fresh;
  FileTypesOnThread on_thread;
  const std::unique_ptr<FileTypeRecognizer> first = on_thread.Take();
  const std::unique_ptr<FileTypeRecognizer> second = on_thread.Take();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first.get(), second.get());
  for (FileTypeRecognizer* recognizer : {first.get(), second.get()}) {
    EXPECT_EQ(recognizer->Available(), fresh.Available());
    EXPECT_EQ(recognizer->Status(), fresh.Status());
    EXPECT_EQ(recognizer->Recognize(png).description, fresh.Recognize(png).description);
  }
  if (!fresh.Available()) GTEST_SKIP() << "descriptions not compared: " << fresh.Status();
}

}  // namespace
}  // namespace blowpipe::findkey
