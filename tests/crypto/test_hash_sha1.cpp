// SHA-1 and the hash base: standard vectors, split input, lifecycle and the wipe of its state.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include <blowpipe/exception.h>
#include <blowpipe/sha1.h>

#include "tests/support/raised.h"
#include "tests/support/vectors.h"

namespace blowpipe {
namespace {

using test::Bytes;
using test::RaisedMessage;
using test::ToHex;
using test::Vector;

// A digest buffer of HashSize / 8 bytes.
using Digest = Bytes;

// Sha1's fields in their declaration order. They follow the Hash base directly, which the
// static_assert pins down, so the tests can read the state of a live or destroyed object.
struct Sha1State {
  std::uint32_t bit_count_high;
  std::uint32_t bit_count_low;
  std::int32_t block_fill;
  std::uint32_t chain_words[5];
  std::uint8_t message_block[64];
};
static_assert(sizeof(Sha1) == sizeof(Hash) + sizeof(Sha1State));

Sha1State StateAt(const void* object) {
  Sha1State state;
  std::memcpy(&state, static_cast<const std::uint8_t*>(object) + sizeof(Hash), sizeof state);
  return state;
}
Sha1State StateOf(const Sha1& sha) {
  return StateAt(&sha);
}

bool IsAllZero(const Sha1State& state) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&state);
  return std::all_of(bytes, bytes + sizeof state, [](std::uint8_t b) { return b == 0; });
}

std::uint64_t BitCount(const Sha1State& state) {
  return std::uint64_t{state.bit_count_high} << 32 | state.bit_count_low;
}

void Feed(Hash& hash, const Bytes& bytes) {
  hash.Update(bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

Digest Finish(Hash& hash) {
  Digest digest(20);
  hash.Final(digest.data());
  return digest;
}

Digest DigestOf(const Bytes& message) {
  Sha1 sha;
  sha.Init();
  Feed(sha, message);
  return Finish(sha);
}

// Byte i is (7 i + 3) mod 256, the computed messages of the vector file.
Bytes Pattern(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

// ---- standard and computed vectors ----

class Sha1VectorTest : public testing::TestWithParam<Vector> {};

TEST_P(Sha1VectorTest, Digest) {
  const Vector& vector = GetParam();
  Sha1 sha;
  sha.Init();
  std::uint64_t length = 0;
  if (vector.Has("msg")) {
    const Bytes message = vector.Hex("msg");
    Feed(sha, message);
    length = message.size();
  } else {
    // The message is `unit` repeated `count` times; fed as a buffer of about 1 MiB of whole
    // units at a time, so the 512 MiB message takes 512 calls.
    const Bytes unit = vector.Hex("repeat");
    const std::uint64_t count = std::stoull(vector.Text("count"));
    const std::uint64_t units_per_buffer = std::max<std::uint64_t>(1, (1u << 20) / unit.size());
    Bytes buffer;
    for (std::uint64_t i = 0; i < std::min(count, units_per_buffer); ++i) {
      buffer.insert(buffer.end(), unit.begin(), unit.end());
    }
    for (std::uint64_t done = 0; done < count;) {
      const std::uint64_t units = std::min(count - done, units_per_buffer);
      sha.Update(buffer.data(), static_cast<std::int32_t>(units * unit.size()));
      done += units;
    }
    length = count * unit.size();
  }
  // Past 2^32 bits the count has carried into its high word.
  EXPECT_EQ(BitCount(StateOf(sha)), 8 * length) << vector.Where();
  EXPECT_EQ(ToHex(Finish(sha)), ToHex(vector.Hex("digest"))) << vector.Where();
}

INSTANTIATE_TEST_SUITE_P(Fips180AndComputed, Sha1VectorTest,
                         testing::ValuesIn(test::LoadVectors("sha1.txt")));

// ---- buffering ----

TEST(Sha1BufferingTest, FullBlockIsCompressedInsideUpdate) {
  struct Case {
    std::size_t size;
    std::int32_t fill;
  };
  for (const Case& c : {Case{55, 55}, Case{56, 56}, Case{63, 63}, Case{64, 0}, Case{65, 1}}) {
    const Bytes message = Pattern(c.size);
    Sha1 sha;
    sha.Init();
    Feed(sha, message);
    const Sha1State state = StateOf(sha);
    EXPECT_EQ(state.block_fill, c.fill) << c.size;
    EXPECT_EQ(BitCount(state), 8 * c.size) << c.size;
    // The waiting bytes, then zeros up to the end of the block.
    Bytes expected_block(message.end() - c.fill, message.end());
    expected_block.resize(64, 0);
    EXPECT_EQ(ToHex(state.message_block, 64), ToHex(expected_block)) << c.size;
  }
}

TEST(Sha1BufferingTest, EverySplitGivesTheDigestOfOneCall) {
  const Bytes message = Pattern(300);
  const Digest whole = DigestOf(message);

  // Piece sizes used in turn until the message is used up; 0 is an empty call.
  const std::vector<std::vector<std::int32_t>> plans = {
      {1},              // single bytes
      {64},             // whole blocks
      {10, 54, 0, 64},  // pieces ending on block boundaries, with empty calls between
      {0, 63, 0, 1, 0, 65},
      {55, 9, 56, 8},
  };
  for (const auto& plan : plans) {
    Sha1 sha;
    sha.Init();
    std::size_t done = 0;
    for (std::size_t step = 0; done < message.size(); ++step) {
      const std::size_t piece =
          std::min<std::size_t>(plan[step % plan.size()], message.size() - done);
      sha.Update(message.data() + done, static_cast<std::int32_t>(piece));
      done += piece;
    }
    EXPECT_EQ(ToHex(Finish(sha)), ToHex(whole)) << "plan starting " << plan[0];
  }

  for (std::size_t cut = 0; cut <= message.size(); ++cut) {
    Sha1 sha;
    sha.Init();
    sha.Update(message.data(), static_cast<std::int32_t>(cut));
    sha.Update(message.data() + cut, static_cast<std::int32_t>(message.size() - cut));
    EXPECT_EQ(ToHex(Finish(sha)), ToHex(whole)) << "cut at " << cut;
  }
}

TEST(Sha1BufferingTest, NegativeCountAbsorbsNothing) {
  const Bytes message = Pattern(70);
  Sha1 sha;
  sha.Init();
  Feed(sha, message);
  sha.Update(message.data(), -1);
  sha.Update(message.data(), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(ToHex(Finish(sha)), ToHex(DigestOf(message)));
}

// ---- UpdateString ----

TEST(HashUpdateStringTest, DigestsEveryByteZeroBytesIncluded) {
  const std::string text("a\0b\0\0c", 6);
  Sha1 by_string;
  by_string.Init();
  by_string.UpdateString(text);
  EXPECT_EQ(ToHex(Finish(by_string)), ToHex(DigestOf(Bytes(text.begin(), text.end()))));

  Sha1 in_pieces;
  in_pieces.Init();
  in_pieces.UpdateString("");
  in_pieces.UpdateString(text.substr(0, 2));
  in_pieces.UpdateString(text.substr(2));
  EXPECT_EQ(ToHex(Finish(in_pieces)), ToHex(DigestOf(Bytes(text.begin(), text.end()))));
}

// Records the Update calls that UpdateString makes, without digesting.
class UpdateRecorder final : public Hash {
 public:
  struct Call {
    const void* buffer;
    std::int32_t count;
  };
  void Init() override {}
  void Wipe() override {}
  void Update(const void* buffer, std::int32_t count) override { calls.push_back({buffer, count}); }
  void Final(void*) override {}
  std::vector<Call> calls;
};

TEST(HashUpdateStringTest, TextLongerThanA32BitCountIsFedInPieces) {
  constexpr std::size_t kMax = std::numeric_limits<std::int32_t>::max();
  const std::string text(kMax + 2, 'x');
  UpdateRecorder recorder;
  recorder.UpdateString(text);
  ASSERT_EQ(recorder.calls.size(), 2u);
  EXPECT_EQ(recorder.calls[0].buffer, text.data());
  EXPECT_EQ(recorder.calls[0].count, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(recorder.calls[1].buffer, text.data() + kMax);
  EXPECT_EQ(recorder.calls[1].count, 2);

  UpdateRecorder empty;
  empty.UpdateString("");
  ASSERT_EQ(empty.calls.size(), 1u) << "an empty text is still a call, refused when not running";
  EXPECT_EQ(empty.calls[0].count, 0);
}

// ---- lifecycle ----

TEST(Sha1LifecycleTest, ReportsItsFactsAlsoAfterWrites) {
  Sha1 sha;
  EXPECT_EQ(sha.Algorithm(), "SHA1");
  EXPECT_EQ(sha.HashSize(), 160);
  EXPECT_EQ(sha.AlgorithmId(), 2);
  EXPECT_FALSE(sha.Initialized());
  sha.SetAlgorithm("MD5");
  sha.SetHashSize(128);
  sha.SetHashSize(-1);
  EXPECT_EQ(sha.Algorithm(), "SHA1");
  EXPECT_EQ(sha.HashSize(), 160);
}

TEST(Sha1LifecycleTest, ObjectThatIsNotRunningRefusesAndIsLeftAsItWas) {
  const Bytes message = Pattern(10);
  const std::vector<std::pair<const char*, std::function<void(Sha1&)>>> ways_to_stop = {
      {"new", [](Sha1&) {}},
      {"after Final",
       [&](Sha1& sha) {
         sha.Init();
         Feed(sha, message);
         Finish(sha);
       }},
      {"after Wipe",
       [&](Sha1& sha) {
         sha.Init();
         Feed(sha, message);
         sha.Wipe();
       }},
  };
  const std::vector<std::pair<const char*, std::function<void(Sha1&, Digest&)>>> refused_calls = {
      {"Update", [&](Sha1& sha, Digest&) { Feed(sha, message); }},
      {"Update of 0", [&](Sha1& sha, Digest&) { sha.Update(message.data(), 0); }},
      {"Update of -1", [&](Sha1& sha, Digest&) { sha.Update(message.data(), -1); }},
      {"UpdateString", [](Sha1& sha, Digest&) { sha.UpdateString(""); }},
      {"Final", [](Sha1& sha, Digest& digest) { sha.Final(digest.data()); }},
  };
  for (const auto& [stop_name, stop] : ways_to_stop) {
    for (const auto& refused : refused_calls) {
      const char* call_name = refused.first;
      Sha1 sha;
      stop(sha);
      Digest digest(20, 0xA5);
      EXPECT_EQ(RaisedMessage([&] { refused.second(sha, digest); }), "SHA1: Not initialized")
          << call_name << " " << stop_name;
      EXPECT_EQ(digest, Digest(20, 0xA5)) << call_name << " " << stop_name;
      EXPECT_FALSE(sha.Initialized());
      EXPECT_TRUE(IsAllZero(StateOf(sha))) << call_name << " " << stop_name;
    }
  }
}

TEST(Sha1LifecycleTest, InitDiscardsTheRunningDigest) {
  const Bytes abc = {'a', 'b', 'c'};
  Sha1 sha;
  sha.Init();
  Feed(sha, Pattern(100));
  sha.Init();
  Feed(sha, abc);
  EXPECT_EQ(ToHex(Finish(sha)), ToHex(DigestOf(abc)));
  sha.Init();  // after Final, too, a fresh digest
  Feed(sha, abc);
  EXPECT_EQ(ToHex(Finish(sha)), ToHex(DigestOf(abc)));
}

TEST(Sha1LifecycleTest, StateIsZeroWhenNotRunningAndAfterDestruction) {
  // The object lives in storage the test keeps, so its bytes can be read after destruction.
  alignas(Sha1) unsigned char storage[sizeof(Sha1)];
  auto* sha = new (storage) Sha1();
  EXPECT_TRUE(IsAllZero(StateAt(storage))) << "new";

  sha->Init();
  const Sha1State started = StateAt(storage);
  EXPECT_EQ(
      std::to_array(started.chain_words),
      (std::array<std::uint32_t, 5>{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0}))
      << "the state as the tests read it";
  EXPECT_EQ(BitCount(started), 0u);

  const Bytes message = Pattern(100);
  Feed(*sha, message);
  Finish(*sha);
  EXPECT_TRUE(IsAllZero(StateAt(storage))) << "after Final";

  sha->Init();
  Feed(*sha, message);
  sha->Wipe();
  EXPECT_TRUE(IsAllZero(StateAt(storage))) << "after Wipe";

  sha->Init();
  Feed(*sha, message);
  EXPECT_FALSE(IsAllZero(StateAt(storage)));
  sha->~Sha1();
  EXPECT_TRUE(IsAllZero(StateAt(storage))) << "state left behind at destruction";
}

}  // namespace
}  // namespace blowpipe
