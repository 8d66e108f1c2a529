// The key search of blowpipe-findkey: the keys decrypt exactly as the filter does, the screen
// and the whole examination agree with one decryption, known plaintext rules keys out, and the
// margin decides what is clear.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <blowpipe/blowfish.h>

#include "findkey/key_ring.h"
#include "findkey/search.h"
#include "tests/support/filter_run.h"
#include "tests/support/findkey_corpus.h"
#include "tests/support/vectors.h"

namespace blowpipe::findkey {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes BytesOf(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// As blowpipe-encrypt encrypts.
Bytes Encrypt(const Bytes& plaintext, std::uint8_t key_byte) {
  return test::EncryptForFilter(key_byte, plaintext);
}

Bytes RandomBytes(std::mt19937_64& random, std::size_t size) {
  Bytes bytes(size);
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

class FindKeySearchTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    scorer_ = new Scorer;
    search_ = new KeySearch(*scorer_);
  }
  static void TearDownTestSuite() {
    delete search_;
    delete scorer_;
  }

  static SearchResult Search(const Bytes& ciphertext, std::optional<KnownPlaintext> known = {}) {
    SearchSettings settings;
    settings.known = std::move(known);
    return search_->Search(ciphertext, settings);
  }

  static Scorer* scorer_;
  static KeySearch* search_;
};

Scorer* FindKeySearchTest::scorer_ = nullptr;
KeySearch* FindKeySearchTest::search_ = nullptr;

TEST(FindKeyKeyRingTest, KeySettingIsTheKeyByteAndZeros) {
  EXPECT_EQ(KeySettingFor(0xC3), (KeySetting{0xC3, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(KeySettingFor(0), KeySetting{});
}

// The computed vectors of the filter's mode: the first key-stream byte of every key, and whole
// messages decrypted in two pieces split at every length, as the screen and the whole
// examination split them.
TEST(FindKeyKeyRingTest, DecryptsAsTheFilterDoes) {
  const KeyRing shared;
  RingRegisters ring(shared);
  for (const test::Vector& vector : test::LoadVectors("cfb8_filter.txt", "kind", "iv")) {
    const std::uint8_t key_byte = vector.Hex("key")[0];
    const std::uint8_t ciphertext[1] = {0x00};
    std::uint8_t plaintext[1];
    ring.Restart(key_byte);
    ring.Decrypt(key_byte, ciphertext, plaintext);
    EXPECT_EQ(plaintext[0], vector.Hex("ks0")[0]) << vector.Where();
  }
  for (const test::Vector& vector : test::LoadVectors("cfb8_filter.txt", "kind", "cfb8")) {
    const std::uint8_t key_byte = vector.Hex("key")[0];
    const Bytes ciphertext = vector.Hex("cipher");
    for (std::size_t split = 0; split <= ciphertext.size(); split += 1 + split / 8) {
      Bytes plaintext(ciphertext.size());
      ring.Restart(key_byte);
      ring.Decrypt(key_byte, std::span(ciphertext).first(split), plaintext);
      ring.Decrypt(key_byte, std::span(ciphertext).subspan(split),
                   std::span(plaintext).subspan(split));
      EXPECT_EQ(plaintext, vector.Hex("plain")) << vector.Where() << " split at " << split;
    }
  }
}

TEST_F(FindKeySearchTest, RanksEveryKeyOnceBestFirst) {
  const Bytes plaintext = BytesOf(test::kEnglishText);
  const SearchResult result = Search(Encrypt(plaintext, 0x5A));
  ASSERT_EQ(result.ranking.size(), 256u);
  std::set<int> keys;
  for (const Candidate& candidate : result.ranking) keys.insert(candidate.key_byte);
  EXPECT_EQ(keys.size(), 256u);
  EXPECT_TRUE(
      std::is_sorted(result.ranking.begin(), result.ranking.end(),
                     [](const Candidate& a, const Candidate& b) { return a.score > b.score; }));
  const Candidate& best = result.ranking[0];
  EXPECT_EQ(best.key_byte, 0x5A);
  EXPECT_TRUE(best.examined_whole);
  EXPECT_EQ(best.preview, std::string(test::kEnglishText).substr(0, kPreviewBytes));
  EXPECT_DOUBLE_EQ(result.margin, best.score - result.ranking[1].score);
  EXPECT_TRUE(result.clear);
  EXPECT_EQ(result.ClearBest(), &best);
  EXPECT_EQ(result.examined_bytes, plaintext.size());
}

// Evidence that only the whole start holds: a format whose checks reach past the screen, text
// that begins after a binary header. The whole examination must see the very bytes the filter
// would write.
TEST_F(FindKeySearchTest, TheWholeStartContinuesTheScreen) {
  const Bytes png = test::MakePng();
  const SearchResult result = Search(Encrypt(png, 0x11));
  ASSERT_EQ(result.ranking[0].key_byte, 0x11);
  EXPECT_EQ(result.ranking[0].kind.substr(0, 3), "PNG");
  // The PNG's checks cover every chunk: 64 bits of signature and 32 for each CRC that holds,
  // less the cost of the formats tried and of the looks at the start's prefixes.
  EXPECT_GE(result.ranking[0].signals[static_cast<int>(Signal::kFormat)],
            64 + 3 * 32 - std::log2(static_cast<double>(FormatNames().size())) -
                std::log2(static_cast<double>(LookCount(png.size()))));
}

TEST_F(FindKeySearchTest, WorkIsBounded) {
  std::mt19937_64 random(3);
  const Bytes text = BytesOf(std::string(test::kEnglishText) + test::kGermanText);
  const SearchResult clear = Search(Encrypt(text, 0x42));
  EXPECT_LE(clear.whole_decryptions, kMaxWholeCandidates);
  EXPECT_LE(clear.file_type_calls, 1) << "a clear best needs no file type of the others";
  const SearchResult noise = Search(Encrypt(RandomBytes(random, 4096), 0x42));
  EXPECT_FALSE(noise.clear);
  EXPECT_LE(noise.whole_decryptions, kMaxWholeCandidates + kDeepCandidates);
  EXPECT_GE(noise.whole_decryptions, kAlwaysWholeCandidates);
  EXPECT_LE(noise.file_type_calls, kMaxStructuredFileTypeCandidates);
}

// Machine code whose first 32 bytes earn a little evidence, less than the screen asks for and
// often less than a wrong key's, but whose whole start earns much: when nothing is clear, the
// best of the rest are examined further. Without that, such a start is missed under about
// half the keys, whenever two wrong keys happen to score above it.
TEST_F(FindKeySearchTest, ContentThatShowsLittleAtFirstIsExaminedFurther) {
  std::string why;
  const Bytes code = test::TextSection(why);
  if (code.empty()) GTEST_SKIP() << why;
  constexpr std::size_t kSample = 2048;
  Bytes sample;
  for (std::size_t at = 0; at + kSample <= code.size() && sample.empty(); at += 61) {
    const std::span<const std::uint8_t> window(code.data() + at, kSample);
    const double first = CombinedScore(scorer_->Screen(window.first(kScreenBytes)).signals);
    if (first > 0.2 && first < 2 && CombinedScore(scorer_->Examine(window).signals) > 200) {
      sample.assign(window.begin(), window.end());
    }
  }
  if (sample.empty())
    GTEST_SKIP() << "no stretch of this program's code shows that little at first";
  for (int key = 0; key < 256; key += 7) {
    const SearchResult result = Search(Encrypt(sample, static_cast<std::uint8_t>(key)));
    EXPECT_EQ(result.ranking[0].key_byte, key);
    EXPECT_TRUE(result.clear) << "key " << key << ", margin " << result.margin;
  }
}

// One engine serves input after input: nothing of one search carries into the next.
TEST_F(FindKeySearchTest, SearchesDoNotCarryOver) {
  const Bytes first = Encrypt(BytesOf(test::kRussianText), 0x01);
  const Bytes second = Encrypt(BytesOf(test::kShortMessage), 0xF0);
  Scorer scorer;
  KeySearch fresh(scorer);
  const SearchResult alone = fresh.Search(second, {});
  Search(first);
  const SearchResult after = Search(second);
  ASSERT_EQ(after.ranking[0].key_byte, 0xF0);
  for (int rank = 0; rank < 8; ++rank) {
    EXPECT_EQ(after.ranking[rank].key_byte, alone.ranking[rank].key_byte) << rank;
    EXPECT_EQ(after.ranking[rank].score, alone.ranking[rank].score) << rank;
    EXPECT_EQ(after.ranking[rank].preview, alone.ranking[rank].preview) << rank;
  }
}

// A known plaintext rules out every key that does not give it, and weighs 8 bits a byte: four
// bytes of random content make a key clear; three (24 bits, less the cost of choosing among the
// signals) fall just short of the margin, and two do not come near.
TEST_F(FindKeySearchTest, KnownPrefixDecidesWhenItIsLongEnough) {
  std::mt19937_64 random(11);
  const Bytes plaintext = RandomBytes(random, 4096);
  const Bytes ciphertext = Encrypt(plaintext, 0x77);
  EXPECT_FALSE(Search(ciphertext).clear) << "random content alone";
  const struct {
    std::size_t known_bytes;
    bool clear;
  } cases[] = {{2, false}, {3, false}, {4, true}, {100, true}};
  for (const auto& c : cases) {
    const SearchResult result = Search(
        ciphertext,
        KnownPlaintext{std::string(plaintext.begin(), plaintext.begin() + c.known_bytes), false});
    EXPECT_EQ(result.ranking[0].key_byte, 0x77) << c.known_bytes;
    EXPECT_EQ(result.clear, c.clear) << c.known_bytes << " bytes known, margin " << result.margin;
    const auto survivors = std::count_if(result.ranking.begin(), result.ranking.end(),
                                         [](const Candidate& k) { return !k.ruled_out; });
    EXPECT_LE(survivors, c.known_bytes == 2 ? 8 : 1) << c.known_bytes;
  }
}

TEST_F(FindKeySearchTest, KnownTextAnywhereWithinTheStart) {
  std::mt19937_64 random(12);
  Bytes plaintext = RandomBytes(random, 50000);
  const std::string marker = "keeper's log, page 7";
  std::copy(marker.begin(), marker.end(), plaintext.begin() + 40000);
  const Bytes ciphertext = Encrypt(plaintext, 0x9C);
  const SearchResult anywhere = Search(ciphertext, KnownPlaintext{marker, true});
  EXPECT_EQ(anywhere.ranking[0].key_byte, 0x9C);
  EXPECT_TRUE(anywhere.clear);
  EXPECT_EQ(anywhere.whole_decryptions, 256) << "every key is searched through";
  // As a prefix it is nowhere: every key is ruled out, and none is clear.
  const SearchResult prefix = Search(ciphertext, KnownPlaintext{marker, false});
  EXPECT_TRUE(prefix.ranking[0].ruled_out);
  EXPECT_FALSE(prefix.clear);
  EXPECT_EQ(prefix.margin, 0);
}

TEST_F(FindKeySearchTest, TinyInputsAreExaminedWhole) {
  for (const std::size_t size : {0u, 1u, 5u, 31u, 32u, 33u}) {
    const Bytes plaintext = BytesOf(std::string(test::kEnglishText).substr(0, size));
    const SearchResult result = Search(Encrypt(plaintext, 0x33));
    EXPECT_EQ(result.examined_bytes, size);
    EXPECT_EQ(result.ranking[0].preview.size(), std::min(size, kPreviewBytes)) << size;
    if (size <= kScreenBytes) {
      EXPECT_EQ(result.whole_decryptions, 0) << size;
      EXPECT_TRUE(std::all_of(result.ranking.begin(), result.ranking.end(), [](const Candidate& c) {
        return c.examined_whole;
      })) << size;
    }
    if (size >= 31) {
      EXPECT_EQ(result.ranking[0].key_byte, 0x33) << size;
      EXPECT_TRUE(result.clear) << size;
    } else if (size <= 5) {
      EXPECT_FALSE(result.clear) << size;
    }
  }
}

// Input that is not ciphertext: for structured input every key's plaintext repeats wherever
// 8 input bytes repeat, so all 256 keys score high and their spread passes the margin by
// chance; an input that is not ciphertext gives no clear key, whatever the margin, and says
// why.
TEST_F(FindKeySearchTest, InputThatCannotBeCiphertextHasNoClearKey) {
  std::mt19937_64 random(21);
  std::string passwd;
  for (int user = 0; user < 40; ++user) {
    const std::string id = std::to_string(1000 + user);
    passwd += "user" + id + ":x:" + id + ":" + id + "::/home/user" + id + ":/bin/sh\n";
  }
  Bytes repeated_block;
  const Bytes block = RandomBytes(random, 4096);
  for (int copy = 0; copy < 4; ++copy) {
    repeated_block.insert(repeated_block.end(), block.begin(), block.end());
  }
  Bytes ciphertext_then_plain = Encrypt(BytesOf(test::kEnglishText), 0x41);
  ciphertext_then_plain.insert(ciphertext_then_plain.end(), passwd.begin(), passwd.end());
  // Random bytes whose last 8 repeat their first 8: the repeat is found at both ends.
  Bytes ends_repeat = RandomBytes(random, 4096);
  std::copy(ends_repeat.begin(), ends_repeat.begin() + 8, ends_repeat.end() - 8);
  Bytes counters;
  for (std::uint32_t n = 0; n < 2048; ++n) {
    for (int shift = 24; shift >= 0; shift -= 8)
      counters.push_back(static_cast<std::uint8_t>(n >> shift));
  }
  const struct {
    const char* name;
    Bytes input;
    NotCiphertext why;
  } cases[] = {
      {"passwd lines", BytesOf(passwd), NotCiphertext::kRepeats},
      {"English text", BytesOf(test::kEnglishText), NotCiphertext::kRepeats},
      {"tar archive", test::MakeTar("notes.txt", test::kGermanText), NotCiphertext::kRepeats},
      {"a random block four times", repeated_block, NotCiphertext::kRepeats},
      {"ciphertext, then plain lines", ciphertext_then_plain, NotCiphertext::kRepeats},
      {"the last 8 bytes repeat the first 8", ends_repeat, NotCiphertext::kRepeats},
      {"one short sentence", BytesOf("Meet me at noon by the old mill, bring the papers.\n"),
       NotCiphertext::kScoresItself},
      {"32-bit counters", counters, NotCiphertext::kScoresItself},
  };
  for (const auto& c : cases) {
    const SearchResult result = Search(c.input);
    EXPECT_FALSE(result.clear) << c.name << ", margin " << result.margin;
    EXPECT_EQ(result.ClearBest(), nullptr) << c.name;
    EXPECT_EQ(result.not_ciphertext, c.why) << c.name;
    if (c.why == NotCiphertext::kScoresItself) {
      EXPECT_GE(result.own_score, kClearMarginBits) << c.name;
    }
  }
  // Real ciphertext is neither.
  const SearchResult real = Search(Encrypt(BytesOf(passwd), 0x41));
  EXPECT_EQ(real.not_ciphertext, NotCiphertext::kNo);
  EXPECT_TRUE(real.clear);
  EXPECT_EQ(real.ranking[0].key_byte, 0x41);
}

// Ciphertext with plain data after it within the start: the input is not ciphertext, yet the
// part before the first repeat is searched on its own, its end reported and its key found clear
// there, as a search of that part alone finds it; the input still has no clear key. Input that
// is structured from its start has no such part.
TEST_F(FindKeySearchTest, CiphertextBeforePlainDataIsSearchedOnItsOwn) {
  const Bytes english = BytesOf(test::kEnglishText);
  std::string passwd;
  for (int user = 0; user < 40; ++user) {
    const std::string id = std::to_string(1000 + user);
    passwd += "user" + id + ":x:" + id + ":" + id + "::/home/user" + id + ":/bin/sh\n";
  }
  Bytes joined = Encrypt(english, 0x41);
  joined.insert(joined.end(), passwd.begin(), passwd.end());
  const SearchResult result = Search(joined);
  EXPECT_EQ(result.not_ciphertext, NotCiphertext::kRepeats);
  EXPECT_FALSE(result.clear);
  EXPECT_EQ(result.ClearBest(), nullptr);
  EXPECT_EQ(result.examined_bytes, joined.size());
  // The part ends in the plain lines, within their first line or two.
  EXPECT_GE(result.ciphertext_bytes, english.size());
  EXPECT_LT(result.ciphertext_bytes, english.size() + 2 * passwd.find('\n') + 2);
  EXPECT_TRUE(result.clear_before_repeat) << "margin " << result.margin;
  EXPECT_EQ(result.ranking[0].key_byte, 0x41);
  const SearchResult part = Search(Bytes(joined.begin(), joined.begin() + result.ciphertext_bytes));
  EXPECT_TRUE(part.clear);
  EXPECT_EQ(part.ranking[0].key_byte, 0x41);
  EXPECT_DOUBLE_EQ(part.margin, result.margin);

  const struct {
    const char* name;
    Bytes input;
  } structured[] = {
      {"passwd lines", BytesOf(passwd)}, {"English text", english}, {"zeros", Bytes(4096, 0)}};
  for (const auto& c : structured) {
    const SearchResult plain = Search(c.input);
    EXPECT_EQ(plain.not_ciphertext, NotCiphertext::kRepeats) << c.name;
    EXPECT_EQ(plain.ciphertext_bytes, 0u) << c.name;
    EXPECT_FALSE(plain.clear_before_repeat) << c.name;
  }
}

// Where ciphertext gives way to plain data, the earliest 8-byte sequence that comes again lies
// in the plain data but for the up to 7 bytes it may share with the ciphertext by chance: the
// ciphertext ends at or before that sequence's last byte, and the part reported ends there, or
// sooner where the bytes up to there score themselves. The part is searched alone even when the
// plain data after it would make a longer part score itself. Plain data that repeats its first
// sequence later has the part end within 7 bytes of the ciphertext's.
TEST_F(FindKeySearchTest, TheCiphertextEndsAtOrBeforeTheReportedByte) {
  std::string english;
  while (english.size() < 3000) english += test::kEnglishText;
  std::string passwd;
  for (int user = 0; user < 40; ++user) {
    const std::string id = std::to_string(1000 + user);
    passwd += "user" + id + ":x:" + id + ":" + id + "::/home/user" + id + ":/bin/sh\n";
  }
  // Its first line comes once, the rest twice.
  const std::string preamble = "Subject: Hafenbuch, Winter 1911\n";
  const std::string german = preamble + test::kGermanText + test::kGermanText;
  const struct {
    std::size_t ciphertext_bytes;
    const char* name;
    std::string plain;
    // How far after the ciphertext the earliest sequence that comes again may begin.
    std::size_t plain_head;
  } cases[] = {
      {512, "German text", german, 32},
      {3000, "German text", german, 32},
      {512, "passwd lines", passwd, 0},
      {3000, "passwd lines", passwd, 0},
      {512, "zeros", std::string(4096, '\0'), 0},
      // The first repeat is of its second sequence; its first comes again 7 bytes after that.
      {512, "sequences that overlap", "PQRSTUVWabcdefgPabcdefgPQRSTUVW", 0},
      // Its first sequence to come again begins 230 bytes in: the bytes up to there score
      // themselves.
      {512, "text that comes once", test::kEnglishText, std::strlen(test::kEnglishText)},
  };
  for (const auto& c : cases) {
    const std::string label = std::to_string(c.ciphertext_bytes) + " bytes, then " + c.name;
    const std::uint8_t key = static_cast<std::uint8_t>(0x17 + c.ciphertext_bytes);
    Bytes joined = Encrypt(BytesOf(std::string_view(english).substr(0, c.ciphertext_bytes)), key);
    joined.insert(joined.end(), c.plain.begin(), c.plain.end());
    const SearchResult result = Search(joined);
    EXPECT_EQ(result.not_ciphertext, NotCiphertext::kRepeats) << label;
    EXPECT_FALSE(result.clear) << label;
    EXPECT_GE(result.ciphertext_bytes, c.ciphertext_bytes) << label;
    EXPECT_LE(result.ciphertext_bytes, c.ciphertext_bytes + c.plain_head + 7) << label;
    EXPECT_TRUE(result.clear_before_repeat) << label << ", margin " << result.margin;
    EXPECT_EQ(result.ranking[0].key_byte, key) << label;
    const SearchResult part = Search(
        Bytes(joined.begin(), joined.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                   result.ciphertext_bytes, joined.size()))));
    EXPECT_EQ(part.not_ciphertext, NotCiphertext::kNo) << label;
    EXPECT_TRUE(part.clear) << label;
    EXPECT_EQ(part.ranking[0].key_byte, key) << label;
  }
}

// An engine asked for no file types never opens libmagic, whose database takes a while to load
// and warns by itself when memory is short.
TEST(FindKeySearchEngineTest, FileTypesAreOpenedOnlyWhenWanted) {
  Scorer scorer;
  KeySearch engine(scorer);
  SearchSettings settings;
  settings.recognize_file_types = false;
  const SearchResult result = engine.Search(Encrypt(BytesOf(test::kEnglishText), 0x10), settings);
  EXPECT_EQ(result.file_type_calls, 0);
  EXPECT_FALSE(engine.HasOpenedFileTypes());
  settings.recognize_file_types = true;
  engine.Search(Encrypt(BytesOf(test::kEnglishText), 0x10), settings);
  EXPECT_TRUE(engine.HasOpenedFileTypes());
}

// Text goes through libmagic's encoding and text checks alone, however much more the byte
// distribution weighs than the text reading: its signature database names this start an
// "exported SGML document" after some 18 ms of text patterns for the first buffer.
TEST_F(FindKeySearchTest, TextIsDescribedWithoutTheSignatureDatabase) {
  if (!search_->FileTypes().Available()) GTEST_SKIP() << search_->FileTypes().Status();
  std::string text = "<!-- notes kept for the next release -->\n";
  while (text.size() < 4096) text += test::kEnglishText;
  text.resize(4096);
  const SearchResult result = Search(Encrypt(BytesOf(text), 0x3C));
  const Candidate& best = result.ranking[0];
  ASSERT_EQ(best.key_byte, 0x3C);
  EXPECT_GT(best.signals[static_cast<int>(Signal::kEntropy)],
            best.signals[static_cast<int>(Signal::kText)]);
  EXPECT_EQ(best.kind, "ASCII text");
}

TEST_F(FindKeySearchTest, WipeOverwritesThePlaintextCopies) {
  SearchResult result = Search(Encrypt(BytesOf(test::kEnglishText), 0x21));
  result.Wipe();
  for (const Candidate& candidate : result.ranking) {
    EXPECT_TRUE(candidate.preview.empty());
    EXPECT_TRUE(candidate.kind.empty());
  }
}

}  // namespace
}  // namespace blowpipe::findkey
