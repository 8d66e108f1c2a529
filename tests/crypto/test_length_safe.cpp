// The length-safe forms of the chaining modes and of Update: runs of any length, fed to the
// 32-bit forms in pieces, with the refusals before anything is written.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <blowpipe/blowfish.h>
#include <blowpipe/exception.h>
#include <blowpipe/sha1.h>

#include "crypto/blowfish_state.h"
#include "tests/support/raised.h"
#include "tests/support/vectors.h"

namespace blowpipe {
namespace {

using test::Bytes;
using test::FromHex;
using test::RaisedMessage;
using test::ToHex;

constexpr std::size_t kMaxCount = std::numeric_limits<std::int32_t>::max();
constexpr std::size_t kTwoTo31 = std::size_t{1} << 31;
constexpr std::size_t kTwoTo32 = std::size_t{1} << 32;

// What the forms accept: runs of one-byte elements, written only where they can be, and no
// string literal, whose terminating zero would come along.
static_assert(ByteRange<std::string&> && ByteRange<const std::vector<std::uint8_t>&> &&
              ByteRange<std::string_view> && ByteRange<std::span<const std::byte>> &&
              ByteRange<const unsigned char (&)[16]>);
static_assert(!ByteRange<const char (&)[4]> && !ByteRange<std::vector<int>&> &&
              !ByteRange<std::vector<bool>&>);
static_assert(WritableByteRange<std::string&> && WritableByteRange<std::span<char>>);
static_assert(!WritableByteRange<const std::string&> && !WritableByteRange<std::string_view>);

// An output the caller keeps: an lvalue or a view onto the caller's memory. A temporary
// container would take the result away with it, so that call does not compile.
template <typename Out>
concept TakesAsOutput = requires(Blowfish& cipher, const std::string& in) {
  cipher.EncryptCFB8(in, std::declval<Out>());
};
static_assert(TakesAsOutput<std::string&> && TakesAsOutput<std::vector<std::uint8_t>&> &&
              TakesAsOutput<std::span<char>> && TakesAsOutput<std::span<std::byte>>);
static_assert(!TakesAsOutput<std::string> && !TakesAsOutput<std::string&&> &&
              !TakesAsOutput<std::vector<std::byte>> && !TakesAsOutput<std::array<char, 8>>);

// ---- the pieces ----

// One call of a 32-bit form.
struct Piece {
  const void* in;
  const void* out;
  std::int32_t count;
  bool operator==(const Piece&) const = default;
};

void PrintTo(const Piece& piece, std::ostream* out) {
  *out << "{" << piece.in << ", " << piece.out << ", " << piece.count << "}";
}

// Records the calls of the 32-bit forms, touching no byte.
class RecordingCipher final : public BlockCipher {
 public:
  RecordingCipher() { block_size_ = 64; }
  void Init(const void*, std::int32_t, const void*) override {}
  void Wipe() override {}
  void ResetChain() override {}
  void EncryptECB(const void*, void*) override {}
  void DecryptECB(const void*, void*) override {}
  void EncryptCBC(const void* in, void* out, std::int32_t count) override {
    pieces.push_back({in, out, count});
  }
  void DecryptCBC(const void* in, void* out, std::int32_t count) override {
    pieces.push_back({in, out, count});
  }
  void EncryptCFB8(const void* in, void* out, std::int32_t count) override {
    pieces.push_back({in, out, count});
  }
  void DecryptCFB8(const void* in, void* out, std::int32_t count) override {
    pieces.push_back({in, out, count});
  }
  using BlockCipher::DecryptCBC;
  using BlockCipher::DecryptCFB8;
  using BlockCipher::EncryptCBC;
  using BlockCipher::EncryptCFB8;

  std::vector<Piece> pieces;
};

class RecordingHash final : public Hash {
 public:
  void Init() override {}
  void Wipe() override {}
  void Update(const void* buffer, std::int32_t count) override {
    pieces.push_back({buffer, nullptr, count});
  }
  void Final(void*) override {}
  using Hash::Update;

  std::vector<Piece> pieces;
};

// Address space for runs of several GiB that nobody reads or writes: reserved, never backed.
class ReservedRun {
 public:
  static constexpr std::size_t kBytes = 3 * kTwoTo31 + 64;
  ReservedRun()
      : start_(
            mmap(nullptr, kBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)) {
    if (start_ == MAP_FAILED) throw std::runtime_error("cannot reserve address space");
  }
  ~ReservedRun() { munmap(start_, kBytes); }
  ReservedRun(const ReservedRun&) = delete;
  ReservedRun& operator=(const ReservedRun&) = delete;

  std::byte* Start() const { return static_cast<std::byte*>(start_); }

 private:
  void* start_;
};

// The calls one call of a length-safe form over `length` bytes must make: consecutive pieces,
// the largest multiple of `unit` that a 32-bit count holds but the last, and one call of no
// bytes for an empty run.
std::vector<Piece> ExpectedPieces(const std::byte* in, const std::byte* out, std::size_t length,
                                  std::size_t unit) {
  const std::size_t largest = kMaxCount - kMaxCount % unit;
  std::vector<Piece> pieces;
  std::size_t done = 0;
  do {
    const std::size_t piece = std::min(length - done, largest);
    pieces.push_back(
        {in + done, out == nullptr ? nullptr : out + done, static_cast<std::int32_t>(piece)});
    done += piece;
  } while (done < length);
  return pieces;
}

const std::size_t kLengths[] = {
    0, 1, 7, kMaxCount - 1, kMaxCount, kTwoTo31, kTwoTo31 + 13, kTwoTo32 + 5, 3 * kTwoTo31 + 1};

TEST(LengthSafePiecesTest, ModesFeedConsecutivePiecesThatA32BitCountHolds) {
  using SpanMode = void (BlockCipher::*)(std::span<const std::byte>, std::span<std::byte>);
  struct Mode {
    const char* name;
    SpanMode call;
    std::size_t unit;  // CBC: whole blocks but the last piece
  };
  const Mode modes[] = {{"EncryptCBC", &BlockCipher::EncryptCBC, 8},
                        {"DecryptCBC", &BlockCipher::DecryptCBC, 8},
                        {"EncryptCFB8", &BlockCipher::EncryptCFB8, 1},
                        {"DecryptCFB8", &BlockCipher::DecryptCFB8, 1}};
  const ReservedRun run;
  for (const Mode& mode : modes) {
    for (const std::size_t length : kLengths) {
      RecordingCipher cipher;
      // In place: the same pointers must reach both arguments of every piece.
      const std::span<std::byte> data(run.Start(), length);
      (cipher.*mode.call)(data, data);
      EXPECT_EQ(cipher.pieces, ExpectedPieces(run.Start(), run.Start(), length, mode.unit))
          << mode.name << " of " << length << " bytes";
    }
  }
}

TEST(LengthSafePiecesTest, UpdateFeedsConsecutivePiecesThatA32BitCountHolds) {
  const ReservedRun run;
  for (const std::size_t length : kLengths) {
    RecordingHash hash;
    hash.Update(std::span<const std::byte>(run.Start(), length));
    EXPECT_EQ(hash.pieces, ExpectedPieces(run.Start(), nullptr, length, 1)) << length << " bytes";
  }
}

// ---- Blowfish through the length-safe forms ----

class LengthSafeBlowfishTest : public testing::Test {
 protected:
  void SetUp() override {
    Key(cipher_);
    Key(reference_);
  }
  void Key(Blowfish& cipher) {
    cipher.Init(key_.data(), 8 * static_cast<std::int32_t>(key_.size()), vector_.data());
  }
  Bytes Chain(const Blowfish& cipher) const {
    const std::span<const std::uint8_t, 8> chain = blowfish::State::ChainOf(cipher);
    return Bytes(chain.begin(), chain.end());
  }

  Bytes key_ = FromHex("3C0D9E82F1A4576B");
  Bytes vector_ = FromHex("E1D2C3B4A5968778");
  Blowfish cipher_;
  Blowfish reference_;  // the same key, through the 32-bit forms
};

using ModeCall = void (Blowfish::*)(const void*, void*, std::int32_t);

// The forms a caller holding a std::string, a std::vector<std::uint8_t> or std::bytes writes;
// each must give what the 32-bit form gives, with the same chaining state after it.
TEST_F(LengthSafeBlowfishTest, EqualsThe32BitFormForTheCallersContainers) {
  struct Case {
    const char* name;
    std::function<void(Blowfish&, std::string&)> span_form;
    ModeCall reference;
  };
  const std::vector<Case> cases = {
      {"EncryptCFB8 on a string in place",
       [](Blowfish& cipher, std::string& text) { cipher.EncryptCFB8(text, text); },
       &Blowfish::EncryptCFB8},
      {"DecryptCFB8 from a string_view into a vector",
       [](Blowfish& cipher, std::string& text) {
         std::vector<std::uint8_t> out(text.size());
         cipher.DecryptCFB8(std::string_view(text), out);
         text.assign(out.begin(), out.end());
       },
       &Blowfish::DecryptCFB8},
      {"EncryptCBC from a vector into a span of char",
       [](Blowfish& cipher, std::string& text) {
         const std::vector<std::uint8_t> in(text.begin(), text.end());
         cipher.EncryptCBC(in, std::span<char>(text));
       },
       &Blowfish::EncryptCBC},
      {"DecryptCBC on std::bytes in place",
       [](Blowfish& cipher, std::string& text) {
         std::vector<std::byte> bytes(text.size());
         std::transform(text.begin(), text.end(), bytes.begin(),
                        [](char c) { return static_cast<std::byte>(c); });
         cipher.DecryptCBC(bytes, bytes);
         std::transform(bytes.begin(), bytes.end(), text.begin(),
                        [](std::byte b) { return static_cast<char>(b); });
       },
       &Blowfish::DecryptCBC},
  };
  for (const Case& c : cases) {
    for (const std::size_t length : {0, 1, 8, 13, 40, 301}) {
      std::string text(length, '\0');
      for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>(i * 37 + 11);
      std::string expected = text;
      cipher_.ResetChain();
      reference_.ResetChain();
      c.span_form(cipher_, text);
      (reference_.*c.reference)(expected.data(), expected.data(),
                                static_cast<std::int32_t>(length));
      EXPECT_EQ(ToHex(text.data(), length), ToHex(expected.data(), length))
          << c.name << ", " << length << " bytes";
      EXPECT_EQ(ToHex(Chain(cipher_)), ToHex(Chain(reference_)))
          << c.name << ", " << length << " bytes";
    }
  }
}

TEST_F(LengthSafeBlowfishTest, LongerOutputKeepsItsBytesPastTheInput) {
  const Bytes in(13, 0x42);
  Bytes out(20, 0xEE);
  cipher_.EncryptCBC(in, out);
  EXPECT_EQ(Bytes(out.begin() + 13, out.end()), Bytes(7, 0xEE));
  Bytes expected(13);
  reference_.EncryptCBC(in.data(), expected.data(), 13);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 13), expected);
}

// The four length-safe forms, for the refusal tests.
struct SpanCall {
  const char* name;
  std::function<void(Blowfish&, std::span<const std::uint8_t>, std::span<std::uint8_t>)> call;
};
const std::vector<SpanCall>& SpanCalls() {
  static const std::vector<SpanCall> calls = {
      {"EncryptCBC", [](Blowfish& c, auto in, auto out) { c.EncryptCBC(in, out); }},
      {"DecryptCBC", [](Blowfish& c, auto in, auto out) { c.DecryptCBC(in, out); }},
      {"EncryptCFB8", [](Blowfish& c, auto in, auto out) { c.EncryptCFB8(in, out); }},
      {"DecryptCFB8", [](Blowfish& c, auto in, auto out) { c.DecryptCFB8(in, out); }},
  };
  return calls;
}

TEST_F(LengthSafeBlowfishTest, ShorterOutputIsRefusedBeforeAnythingIsWritten) {
  const Bytes in(16, 0x42);
  for (const SpanCall& span_call : SpanCalls()) {
    for (const std::size_t out_size : {0, 1, 15}) {
      Bytes out(out_size, 0xEE);
      const Bytes chain = Chain(cipher_);
      EXPECT_EQ(RaisedMessage([&] { span_call.call(cipher_, in, out); }),
                "Blowfish: Output shorter than input")
          << span_call.name << " into " << out_size;
      EXPECT_EQ(out, Bytes(out_size, 0xEE)) << span_call.name << " into " << out_size;
      EXPECT_EQ(Chain(cipher_), chain) << span_call.name << " into " << out_size;
    }
  }
}

// An output that overlaps the input elsewhere than in place would give a result that depends
// on the order of reads and writes: refused before anything is written. Regions side by side
// and the very same region serve.
TEST_F(LengthSafeBlowfishTest, OverlapOtherThanInPlaceIsRefusedBeforeAnythingIsWritten) {
  constexpr std::ptrdiff_t kRun = 32;
  constexpr std::ptrdiff_t kInAt = 40;
  for (const SpanCall& span_call : SpanCalls()) {
    for (const std::ptrdiff_t shift : {-32, -31, -8, -1, 0, 1, 7, 31, 32}) {
      Bytes buffer(112);
      for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>(i);
      const Bytes before = buffer;
      const Bytes chain = Chain(cipher_);
      const std::span<const std::uint8_t> in(buffer.data() + kInAt, kRun);
      const std::span<std::uint8_t> out(buffer.data() + kInAt + shift, kRun);
      const bool refused = shift != 0 && shift > -kRun && shift < kRun;
      EXPECT_EQ(RaisedMessage([&] { span_call.call(cipher_, in, out); }),
                refused ? "Blowfish: Output overlaps input" : test::kNothingRaised)
          << span_call.name << " shifted by " << shift;
      if (refused) {
        EXPECT_EQ(buffer, before) << span_call.name << " shifted by " << shift;
        EXPECT_EQ(Chain(cipher_), chain) << span_call.name << " shifted by " << shift;
      }
    }
  }
}

// The refusal of an unkeyed object comes first: for an empty run, and before the output size.
TEST_F(LengthSafeBlowfishTest, UnkeyedObjectIsRefusedFirst) {
  Blowfish unkeyed;
  for (const SpanCall& span_call : SpanCalls()) {
    for (const auto& [in_size, out_size] : {std::pair{0, 0}, {16, 16}, {16, 3}, {0, 8}}) {
      const Bytes in(in_size, 0x42);
      Bytes out(out_size, 0xEE);
      EXPECT_EQ(RaisedMessage([&] { span_call.call(unkeyed, in, out); }),
                "Blowfish: Not initialized")
          << span_call.name << " of " << in_size << " into " << out_size;
      EXPECT_EQ(out, Bytes(out_size, 0xEE));
    }
  }
}

// ---- SHA-1 through the length-safe form ----

TEST(LengthSafeSha1Test, EqualsThe32BitFormAndRefusesAnEmptyRunWhenNotRunning) {
  const std::string text = "The quick brown fox jumps over the lazy dog";
  Sha1 by_span;
  by_span.Init();
  by_span.Update(std::string_view(text).substr(0, 10));
  by_span.Update(std::vector<std::uint8_t>(text.begin() + 10, text.end()));
  by_span.Update(std::span<const std::byte>());
  Bytes digest(20);
  by_span.Final(digest.data());
  EXPECT_EQ(ToHex(digest), "2FD4E1C67A2D28FCED849EE1BB76E7391B93EB12");

  Sha1 not_running;
  EXPECT_EQ(RaisedMessage([&] { not_running.Update(std::span<const std::byte>()); }),
            "SHA1: Not initialized");
  EXPECT_EQ(RaisedMessage([&] { not_running.Update(text); }), "SHA1: Not initialized");
}

}  // namespace
}  // namespace blowpipe
