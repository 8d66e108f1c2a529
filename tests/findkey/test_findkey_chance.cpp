// The chance that random bytes pass for a format: after each format's signature, with its free
// fields drawn at random, random bytes of several lengths may gain s bits over the signature
// alone with a probability of at most 2^-s, as the manual states. The draws come from fixed
// seeds, so a run repeats exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "findkey/formats.h"

namespace blowpipe::findkey {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Random = std::mt19937_64;

// A signature's bytes: each is `value`, with the bits of `mask` drawn at random.
struct SignatureByte {
  std::uint8_t value;
  std::uint8_t mask = 0;
};

struct SignatureCase {
  const char* name;
  // Writes the signature at the start of `out`, which holds random bytes.
  std::function<void(Random&, Bytes&)> write;
};

// A fixed string, then bytes drawn under masks.
std::function<void(Random&, Bytes&)> Fixed(std::string_view text,
                                           std::vector<SignatureByte> drawn = {}) {
  const std::string kept(text);
  return [kept, drawn](Random& random, Bytes& out) {
    std::size_t at = 0;
    for (const char c : kept) {
      if (at < out.size()) out[at] = static_cast<std::uint8_t>(c);
      ++at;
    }
    for (const SignatureByte& byte : drawn) {
      if (at < out.size()) {
        out[at] = static_cast<std::uint8_t>(byte.value | (random() & byte.mask));
      }
      ++at;
    }
  };
}

// A zlib stream header, among all that pass (method 8, window at most 32 KiB, no dictionary).
void WriteZlibHeader(Random& random, Bytes& out) {
  for (;;) {
    const std::uint8_t cmf = static_cast<std::uint8_t>(0x08 | (random() % 8) << 4);
    const std::uint8_t flevel = static_cast<std::uint8_t>((random() % 4) << 6);
    const std::uint8_t flg = static_cast<std::uint8_t>(flevel + (31 - (cmf * 256 + flevel) % 31));
    if ((flg & 0x20) != 0 || (cmf * 256 + flg) % 31 != 0) continue;
    out[0] = cmf;
    out[1] = flg;
    return;
  }
}

// An sfnt directory header of a random table count, its search fields right.
void WriteSfntHeader(Random& random, Bytes& out, std::string_view version) {
  const std::uint32_t tables = 1 + random() % 255;
  std::uint32_t selector = 0;
  while ((2u << selector) <= tables) ++selector;
  const std::uint32_t range = 16u << selector;
  for (std::size_t i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(version[i]);
  const std::uint32_t fields[] = {tables, range, selector, tables * 16 - range};
  for (std::size_t i = 0; i < 4; ++i) {
    out[4 + 2 * i] = static_cast<std::uint8_t>(fields[i] >> 8);
    out[5 + 2 * i] = static_cast<std::uint8_t>(fields[i]);
  }
}

constexpr SignatureByte kAny{0, 0xFF};

const std::vector<SignatureCase>& SignatureCases() {
  using namespace std::string_literals;
  static const std::vector<SignatureCase> cases = {
      {"nothing", [](Random&, Bytes&) {}},
      // Every flag, the reserved ones clear.
      {"gzip", Fixed("\x1F\x8B\x08"s, {{0, 0x1F}})},
      {"zlib", WriteZlibHeader},
      {"zip", Fixed("PK\x03\x04"s)},
      {"PNG", Fixed("\x89PNG\r\n\x1A\n"s)},
      {"JPEG", Fixed("\xFF\xD8\xFF"s)},
      {"PDF", Fixed("%PDF-1.7"s)},
      {"ELF", Fixed("\x7F"
                    "ELF"s)},
      {"SQLite", Fixed("SQLite format 3\0"s)},
      {"bzip2", Fixed("BZh9"s)},
      {"xz", Fixed("\xFD"
                   "7zXZ\0"s)},
      {"Zstandard", Fixed("\x28\xB5\x2F\xFD"s)},
      {"ar", Fixed("!<arch>\n"s)},
      {"deb", Fixed("!<arch>\ndebian-binary"s)},
      {"git pack", Fixed("PACK\0\0\0"s, {{2, 1}})},
      {"7z", Fixed("7z\xBC\xAF\x27\x1C\0"s)},
      {"RAR 4", Fixed("Rar!\x1A\x07\0"s)},
      {"RAR 5", Fixed("Rar!\x1A\x07\x01\0"s)},
      {"CAB", Fixed("MSCF\0\0\0\0"s, {kAny, kAny, kAny, kAny, {}, {}, {}, {}})},
      {"GIF", Fixed("GIF89a"s)},
      {"RIFF WAVE", Fixed("RIFF"s, {kAny, kAny, kAny, kAny, {'W'}, {'A'}, {'V'}, {'E'}})},
      {"RIFF AVI", Fixed("RIFF"s, {kAny, kAny, kAny, kAny, {'A'}, {'V'}, {'I'}, {' '}})},
      {"RIFF WebP", Fixed("RIFF"s, {kAny, kAny, kAny, kAny, {'W'}, {'E'}, {'B'}, {'P'}})},
      {"Ogg", Fixed("OggS\0"s, {{0, 0x07}})},
      // Version 2.4, no flags, a syncsafe size.
      {"ID3", Fixed("ID3\x04\0\0"s, {{0, 0x7F}, {0, 0x7F}, {0, 0x7F}, {0, 0x7F}})},
      {"TrueType", [](Random& r, Bytes& out) { WriteSfntHeader(r, out, "\0\1\0\0"s); }},
      {"OpenType", [](Random& r, Bytes& out) { WriteSfntHeader(r, out, "OTTO"); }},
      {"Type 1", Fixed("%!PS-AdobeFont"s)},
      {"Type 1 pfb", Fixed("\x80\x01"s, {kAny, kAny, {0, 0x7F}, {}})},
      {"Java class", Fixed("\xCA\xFE\xBA\xBE\0\0\0\x34"s)},
      {"PE", Fixed("MZ"s)},
      {"LZMA-alone", Fixed("\x5D\0\0\x01\0\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"s)},
      {"lzip", Fixed("LZIP\x01\x10"s)},
      {"LZ4", Fixed("\x04\x22\x4D\x18\x64\x40"s)},
      {"OpenPGP passphrase", Fixed("\x8C\x0D\x04\x09\x03\x02"s)},
      // RSA: a 2048-bit MPI, 256 bytes, fills a packet of 268.
      {"OpenPGP public key",
       Fixed("\x85\x01\x0C\x03"s,
             {kAny, kAny, kAny, kAny, kAny, kAny, kAny, kAny, {1}, {8}, {0}, {0x80, 0x7F}})},
      {"OpenPGP compressed", Fixed("\xA3\x01"s)},
      // A length of 64 to 127 bytes, no name.
      {"OpenPGP literal", Fixed("\xCB"s, {{0x40, 0x3F}, {'b'}, {0}})},
  };
  return cases;
}

// The pfb case's mark follows its segment header.
void CompleteSignature(const SignatureCase& c, Bytes& out) {
  if (std::string_view(c.name) == "Type 1 pfb" && out.size() >= 20) {
    const std::string_view mark = "%!PS-AdobeFont";
    for (std::size_t i = 0; i < mark.size(); ++i) out[6 + i] = static_cast<std::uint8_t>(mark[i]);
  }
}

// Over a few hundred draws at each of several lengths, the share that gains s bits over the
// signature stays within 2^-s, with room for the draws' own spread.
TEST(FindKeyChanceTest, RandomBytesAfterEachSignatureGainNoMoreThanChance) {
  constexpr int kDraws = 300;
  constexpr std::size_t kLengths[] = {24, 64, 300, 4096};
  constexpr double kGains[] = {2, 4, 6, 8, 12, 16};
  std::uint64_t seed = 1;
  for (const SignatureCase& c : SignatureCases()) {
    for (const std::size_t length : kLengths) {
      Random random(++seed);
      int reached[std::size(kGains)] = {};
      int signed_draws = 0;
      for (int draw = 0; draw < kDraws; ++draw) {
        Bytes bytes(length);
        for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
        c.write(random, bytes);
        CompleteSignature(c, bytes);
        const double signature =
            MatchSignature(std::span(bytes).first(std::min<std::size_t>(length, 32))).bits;
        signed_draws += signature > 0;
        const double gain = ConfirmFormat(bytes).bits - signature;
        for (std::size_t i = 0; i < std::size(kGains); ++i) reached[i] += gain >= kGains[i];
      }
      if (std::string_view(c.name) != "nothing" && length >= 32) {
        EXPECT_EQ(signed_draws, kDraws) << c.name << ": the signature is not the format's";
      }
      for (std::size_t i = 0; i < std::size(kGains); ++i) {
        const double expected = kDraws * std::exp2(-kGains[i]);
        EXPECT_LE(reached[i], expected + 3 * std::sqrt(expected) + 3)
            << c.name << ", " << length << " bytes: " << reached[i] << " of " << kDraws
            << " draws gained " << kGains[i] << " bits or more";
      }
    }
  }
}

}  // namespace
}  // namespace blowpipe::findkey
