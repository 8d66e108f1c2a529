// The signals of blowpipe-findkey, each on its own: random bytes (what a wrong key gives) rarely
// earn any of them evidence, and each one finds what it is for.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "findkey/byte_statistics.h"
#include "findkey/checksums.h"
#include "findkey/file_type.h"
#include "findkey/formats.h"
#include "findkey/scoring.h"
#include "findkey/text_evidence.h"
#include "tests/support/findkey_corpus.h"

namespace blowpipe::findkey {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes BytesOf(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

Bytes RandomBytes(std::mt19937_64& random, std::size_t size) {
  Bytes bytes(size);
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

struct SignalUnderTest {
  const char* name;
  std::function<double(const Bytes&)> bits;
};

const DistributionEvidence kDistribution;
const TextEvidence kText;

std::vector<SignalUnderTest> Signals() {
  return {
      {"distribution of a short run",
       [](const Bytes& b) { return kDistribution.Bits(std::span(b)); }},
      {"distribution from the histogram",
       [](const Bytes& b) { return kDistribution.Bits(ByteHistogram::Of(b)); }},
      {"text", [](const Bytes& b) { return kText.Text(b).bits; }},
      {"lines", [](const Bytes& b) { return kText.Lines(ByteHistogram::Of(b)); }},
      {"characters", [](const Bytes& b) { return kText.Characters(std::span(b)); }},
      {"format signature", [](const Bytes& b) { return MatchSignature(b).bits; }},
      {"format checks", [](const Bytes& b) { return ConfirmFormat(b).bits; }},
      {"known plaintext anywhere",
       [](const Bytes& b) {
         return KnownPlaintextBits(b, {std::string("\x12\x34", 2), true}).value_or(0);
       }},
      {"score of the screen",
       [](const Bytes& b) { return CombinedScore(Scorer().Screen(b).signals); }},
      {"score of the whole",
       [](const Bytes& b) { return CombinedScore(Scorer().Examine(b).signals); }},
  };
}

// Every signal is built so that random bytes reach s bits with a probability of at most 2^-s.
// Over 600 random buffers of each length, the counts that reach 3 and 10 bits stay within that
// with room for chance (a count above 2.5 times the bound plus 4 has odds far below one in a
// million); a signal that reads random bytes as text, as a format or as skewed would pass
// either bound by far.
TEST(FindKeySignalsTest, RandomBytesRarelyEarnEvidence) {
  constexpr int kBuffers = 600;
  const std::size_t lengths[] = {1, 7, 32, 300, 4096};
  std::mt19937_64 random(20240611);
  for (const SignalUnderTest& signal : Signals()) {
    for (const std::size_t length : lengths) {
      int reached_3 = 0;
      int reached_10 = 0;
      for (int i = 0; i < kBuffers; ++i) {
        const double bits = signal.bits(RandomBytes(random, length));
        reached_3 += bits >= 3;
        reached_10 += bits >= 10;
      }
      EXPECT_LE(reached_3, 2.5 * kBuffers / 8 + 4) << signal.name << ", " << length << " bytes";
      EXPECT_LE(reached_10, 2.5 * kBuffers / 1024 + 4) << signal.name << ", " << length << " bytes";
    }
  }
}

TEST(FindKeySignalsTest, RandomBytesRarelyEarnAWeightyFileType) {
  FileTypeRecognizer recognizer;
  if (!recognizer.Available()) GTEST_SKIP() << "file types not recognised: " << recognizer.Status();
  constexpr int kBuffers = 300;
  std::mt19937_64 random(7);
  for (const std::size_t length : {32u, 4096u}) {
    int reached_8 = 0;
    for (int i = 0; i < kBuffers; ++i) {
      const FileType type = recognizer.Recognize(RandomBytes(random, length));
      reached_8 += type.bits >= 8;
    }
    EXPECT_LE(reached_8, 2.5 * kBuffers / 256 + 4) << length << " bytes";
  }
}

TEST(FindKeySignalsTest, FileTypesAreWeighedByHowOftenRandomBytesEarnThem) {
  const struct {
    const char* description;
    double bits;
  } cases[] = {
      {"", 0},
      {"data", 0},
      {"empty", 0},
      {"ASCII text", 0},
      {"Non-ISO extended-ASCII text, with no line terminators", 0},
      {"UTF-8 Unicode text, with CRLF line terminators", 0},
      {"OpenPGP Public Key", 4},
      {"OpenPGP Secret Key Version 4", 4},
      {"DOS executable (COM), start instruction 0xeb 0x3c", 4},
      {"PGP Secret Sub-key -", 6},
      {"zlib compressed data", 8},
      {"MPEG ADTS, layer III, v1", 8},
      // libmagic names these from FF D8 FF and "BZh" alone.
      {"JPEG image data", 24},
      {"JPEG image data, JFIF standard 1.01", 24},
      {"bzip2 compressed data, block size = 900k", 24},
      {"PNG image data, 16 x 16, 8-bit/color RGB, non-interlaced", 32},
      {"ELF 64-bit LSB pie executable, x86-64", 32},
      {"SQLite 3.x database, last written using SQLite version 3040001", 32},
      {"Zip archive data, at least v2.0 to extract", 32},
      {"TeX DVI file", 8},
  };
  for (const auto& c : cases) EXPECT_EQ(FileTypeBits(c.description), c.bits) << c.description;
}

TEST(FindKeySignalsTest, TextReadsEachLanguageAndEncoding) {
  const struct {
    const char* name;
    Bytes bytes;
    TextEncoding encoding;
    double min_bits;
  } cases[] = {
      {"English", BytesOf(test::kEnglishText), TextEncoding::kAscii, 500},
      {"German UTF-8", BytesOf(test::kGermanText), TextEncoding::kUtf8, 400},
      {"Russian UTF-8", BytesOf(test::kRussianText), TextEncoding::kUtf8, 1000},
      {"Chinese UTF-8", BytesOf(test::kChineseText), TextEncoding::kUtf8, 700},
      {"German ISO-8859-1", test::Utf8ToLatin1(test::kGermanText), TextEncoding::kLatin1, 400},
      {"English UTF-16LE", test::Utf8ToUtf16(test::kEnglishText, false, true),
       TextEncoding::kUtf16Le, 3000},
      {"Russian UTF-16LE", test::Utf8ToUtf16(test::kRussianText, false, false),
       TextEncoding::kUtf16Le, 1000},
      {"Chinese UTF-16BE", test::Utf8ToUtf16(test::kChineseText, true, true),
       TextEncoding::kUtf16Be, 100},
      {"a short message", BytesOf(test::kShortMessage), TextEncoding::kAscii, 40},
  };
  for (const auto& c : cases) {
    const TextReading reading = kText.Text(c.bytes);
    EXPECT_EQ(reading.encoding, c.encoding) << c.name;
    EXPECT_GE(reading.bits, c.min_bits) << c.name;
    EXPECT_GE(reading.printable_share, 0.95) << c.name;
  }
}

TEST(FindKeySignalsTest, TextCountsStrayBytesAgainstTheReading) {
  Bytes text = BytesOf(test::kEnglishText);
  const double clean = kText.Text(text).bits;
  // Control bytes and a broken UTF-8 sequence, as a wrong key's bytes would have them.
  for (std::size_t at = 10; at < text.size(); at += 40) text[at] = 0x01;
  text[5] = 0xC3;
  const TextReading damaged = kText.Text(text);
  EXPECT_LT(damaged.bits, clean - 8 * 10);
  EXPECT_LT(damaged.printable_share, 0.99);
  EXPECT_GT(damaged.bits, 0) << "a few stray bytes leave text readable";
}

TEST(FindKeySignalsTest, LinesNeedLineFeedsAtTheRateOfText) {
  std::string lines;
  for (int i = 0; i < 40; ++i) lines += "line " + std::to_string(i) + " of the keeper's log\n";
  EXPECT_GE(kText.Lines(ByteHistogram::Of(BytesOf(lines))), 20);
  EXPECT_LE(kText.Lines(ByteHistogram::Of(BytesOf(test::kShortMessage))), 0);
}

TEST(FindKeySignalsTest, CharactersFavourOrdinaryText) {
  // The same letters, in English and scrambled into uncommon ones, weigh differently.
  const Bytes english = BytesOf(test::kEnglishText);
  Bytes rare = english;
  for (std::uint8_t& byte : rare) {
    if (byte >= 'a' && byte <= 'z') byte = "qjxzvkwyfb"[byte % 10];
  }
  const double english_bits = kText.Characters(std::span(english));
  EXPECT_GE(english_bits, 800);
  EXPECT_LT(kText.Characters(std::span(rare)), english_bits / 2);
  for (const char* other : {test::kRussianText, test::kChineseText}) {
    const Bytes text = BytesOf(other);
    EXPECT_GE(kText.Characters(std::span(text)), 400) << other;
  }
  // Both forms agree.
  EXPECT_NEAR(kText.Characters(ByteHistogram::Of(english)), english_bits, 1e-6);
}

TEST(FindKeySignalsTest, DistributionFindsSkewedBytesButNotCompressedOnes) {
  Bytes header(64, 0);
  for (std::size_t i = 0; i < header.size(); i += 7) header[i] = static_cast<std::uint8_t>(i);
  EXPECT_GE(kDistribution.Bits(std::span(header)), 100);
  const Bytes english = BytesOf(test::kEnglishText);
  EXPECT_GE(kDistribution.Bits(std::span(english)), 500);
  EXPECT_NEAR(kDistribution.Bits(std::span(english)),
              kDistribution.Bits(ByteHistogram::Of(english)), 1e-6);
  const Bytes gzip = test::MakeGzip(std::string(test::kEnglishText) + test::kEnglishText);
  if (!gzip.empty()) {
    EXPECT_LE(kDistribution.Bits(std::span(gzip)), 0) << "compressed data is dense";
  }
}

TEST(FindKeySignalsTest, EntropyPerByte) {
  Bytes all(256 * 4);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
  EXPECT_NEAR(EntropyBitsPerByte(ByteHistogram::Of(all)), 8, 1e-9);
  EXPECT_NEAR(EntropyBitsPerByte(ByteHistogram::Of(BytesOf("abab"))), 1, 1e-9);
  EXPECT_EQ(EntropyBitsPerByte(ByteHistogram::Of(Bytes(100, 7))), 0);
  EXPECT_EQ(EntropyBitsPerByte(ByteHistogram::Of(Bytes{})), 0);
}

TEST(FindKeySignalsTest, Crc32) {
  EXPECT_EQ(Crc32(BytesOf("123456789")), 0xCBF43926u);
  EXPECT_EQ(Crc32(BytesOf("6789"), Crc32(BytesOf("12345"))), 0xCBF43926u) << "continued";
  EXPECT_EQ(Crc32(Bytes{}), 0u);
}

// A format sample, a damage that its checks must catch, and whether zlib is needed.
struct FormatCase {
  const char* name;
  const char* format;
  std::function<Bytes()> make;
  std::function<void(Bytes&)> damage;
  bool needs_zlib = false;
};

std::vector<FormatCase> FormatCases() {
  const std::string text = std::string(test::kEnglishText) + test::kGermanText;
  return {
      {"gzip", "gzip compressed data", [=] { return test::MakeGzip(text); },
       [](Bytes& b) { b[b.size() - 6] ^= 0x55; }, true},
      {"zlib", "zlib compressed data", [=] { return test::MakeZlib(text); },
       [](Bytes& b) { b[b.size() - 2] ^= 0x55; }, true},
      {"zip", "Zip archive", [=] { return test::MakeZip("notes/keeper.txt", text); },
       [](Bytes& b) { b[14] ^= 0x01; }, true},
      {"PNG", "PNG image", [] { return test::MakePng(); }, [](Bytes& b) { b[20] ^= 0x01; }},
      {"JPEG", "JPEG image", [] { return test::MakeJpeg(); }, [](Bytes& b) { b[21] = 0x00; }},
      {"tar", "tar archive", [=] { return test::MakeTar("notes/keeper.txt", text); },
       [](Bytes& b) { b[0] ^= 0x20; }},
      {"SQLite", "SQLite 3 database", [] { return test::MakeSqlite(); },
       [](Bytes& b) { b[16] = 0x03; }},
      {"PDF", "PDF document", [] { return test::MakePdf(); }, [](Bytes& b) { b[5] = 'x'; }},
      {"ELF", "ELF file",
       [] {
         Bytes elf(64, 0);
         const char ident[] =
             "\x7F"
             "ELF\x02\x01\x01";
         std::copy(ident, ident + 7, elf.begin());
         elf[16] = 2;                // executable
         elf[20] = 1;                // version
         elf[52] = 64;               // header size
         elf[54] = 56, elf[56] = 1;  // program headers
         elf[58] = 64, elf[60] = 3;  // section headers
         return elf;
       },
       [](Bytes& b) { b[52] = 52; }},
      {"bzip2", "bzip2 compressed data",
       [] { return BytesOf(std::string_view("BZh91AY&SY\x12\x34\x56\x78", 14)); },
       [](Bytes& b) { b[4] = '2'; }},
      {"xz", "XZ compressed data",
       [] {
         Bytes xz =
             BytesOf(std::string_view("\xFD"
                                      "7zXZ\0\0\x04",
                                      8));
         const std::uint32_t crc = Crc32(std::span(xz).subspan(6, 2));
         for (int i = 0; i < 4; ++i) xz.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
         return xz;
       },
       [](Bytes& b) { b[8] ^= 1; }},
  };
}

TEST(FindKeySignalsTest, EachFormatIsConfirmedAndItsDamageCaught) {
  for (const FormatCase& c : FormatCases()) {
    Bytes sample = c.make();
    if (c.needs_zlib && sample.empty()) {
      std::printf("%s: not made, built without zlib\n", c.name);
      continue;
    }
    const FormatFinding found = ConfirmFormat(sample);
    ASSERT_NE(found.name, nullptr) << c.name;
    EXPECT_STREQ(found.name, c.format);
    EXPECT_GE(found.bits, 24) << c.name;
    EXPECT_EQ(found.confirmed, std::string(c.name) != "PDF" && (CanInflate() || !c.needs_zlib))
        << c.name;
    if (std::string(c.name) != "tar") {
      const FormatFinding signed_only =
          MatchSignature(std::span(sample).first(std::min<std::size_t>(sample.size(), 16)));
      EXPECT_STREQ(signed_only.name, c.format) << c.name << ": signature";
    }
    c.damage(sample);
    const FormatFinding damaged = ConfirmFormat(sample);
    if (c.needs_zlib && !CanInflate()) continue;
    EXPECT_TRUE(damaged.name == nullptr || std::string(damaged.name) != c.format) << c.name;
  }
}

TEST(FindKeySignalsTest, ATruncatedFormatKeepsItsSignature) {
  // The examined start may end anywhere: what is there is checked, what is not is not held
  // against it.
  const Bytes png = test::MakePng();
  const FormatFinding whole = ConfirmFormat(png);
  const FormatFinding start = ConfirmFormat(std::span(png).first(20));
  ASSERT_STREQ(start.name, "PNG image");
  EXPECT_LT(start.bits, whole.bits);
  const Bytes gzip = test::MakeGzip(std::string(200, 'a') + test::kEnglishText);
  if (gzip.empty()) GTEST_SKIP() << "built without zlib";
  const FormatFinding gzip_start = ConfirmFormat(std::span(gzip).first(gzip.size() / 2));
  EXPECT_STREQ(gzip_start.name, "gzip compressed data");
  EXPECT_TRUE(gzip_start.confirmed == CanInflate());
}

// A stream that inflates without ending shows little: random bytes pass a stored block's
// header (2^-18) and then inflate for as long as it says, whatever follows. Only a stream that
// ends with its checksum holding earns more.
TEST(FindKeySignalsTest, InflationThatHasNotEndedWeighsLittle) {
  if (!CanInflate()) GTEST_SKIP() << "built without zlib";
  std::mt19937_64 random(5);
  for (const std::size_t body : {1024u, 4096u}) {
    // A zlib header, then a stored block of 0x1234 bytes, its length's complement matching.
    Bytes stored = {0x78, 0x9C, 0x00, 0x34, 0x12, 0xCB, 0xED};
    const Bytes rest = RandomBytes(random, body);
    stored.insert(stored.end(), rest.begin(), rest.end());
    const FormatFinding found = ConfirmFormat(stored);
    ASSERT_STREQ(found.name, "zlib compressed data") << body;
    EXPECT_LT(found.bits, 24) << body << " bytes of a stored block";
  }
  const Bytes ended = test::MakeZlib(test::kEnglishText);
  EXPECT_GE(ConfirmFormat(ended).bits, 24 + 16) << "an ended stream keeps its checksum's bits";
}

TEST(FindKeySignalsTest, InflatingABombStopsEarly) {
  const Bytes bomb = test::MakeGzip(std::string(64 << 20, '\0'));
  if (bomb.empty()) GTEST_SKIP() << "built without zlib";
  ASSERT_LT(bomb.size(), 100u * 1024);
  const FormatFinding found = ConfirmFormat(bomb);
  EXPECT_STREQ(found.name, "gzip compressed data");
  EXPECT_TRUE(found.confirmed);
}

TEST(FindKeySignalsTest, KnownPlaintext) {
  const Bytes plaintext = BytesOf("The keeper's log, winter");
  const struct {
    const char* name;
    KnownPlaintext known;
    std::optional<double> bits;
  } cases[] = {
      {"prefix", {"The keeper", false}, 80},
      {"longer than the plaintext", {"The keeper's log, winter of 1911", false}, 8.0 * 24},
      {"prefix that is not there", {"The lamp", false}, std::nullopt},
      {"prefix found later only", {"log", false}, std::nullopt},
      {"anywhere", {"log", true}, 24 - std::log2(22.0)},
      {"anywhere, not there", {"lamp", true}, std::nullopt},
      {"anywhere, at the start", {"The", true}, 24 - std::log2(22.0)},
      {"anywhere, at the end", {"winter", true}, 48 - std::log2(19.0)},
      {"anywhere, after a partial match", {"eper", true}, 32 - std::log2(21.0)},
      {"anywhere, the whole plaintext", {"The keeper's log, winter", true}, 8.0 * 24},
      {"anywhere, cut off by the end", {"winters", true}, std::nullopt},
      {"anywhere, longer than the plaintext",
       {"The keeper's log, winter of 1911", true},
       std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<double> bits = KnownPlaintextBits(plaintext, c.known);
    ASSERT_EQ(bits.has_value(), c.bits.has_value()) << c.name;
    if (bits) {
      EXPECT_NEAR(*bits, *c.bits, 1e-9) << c.name;
    }
  }
}

TEST(FindKeySignalsTest, ScoreIsTheStrongestSignalLessTheCostOfChoosing) {
  SignalBits signals{};
  EXPECT_EQ(CombinedScore(signals), 0);
  signals[static_cast<int>(Signal::kLines)] = 40;
  signals[static_cast<int>(Signal::kText)] = 100;
  EXPECT_NEAR(CombinedScore(signals), 100 - std::log2(kSignalCount), 1e-9);
  signals = {};
  signals[0] = 1;
  EXPECT_EQ(CombinedScore(signals), 0) << "never below zero";
}

}  // namespace
}  // namespace blowpipe::findkey
