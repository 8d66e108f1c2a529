// The key search over the corpus: each sample encrypted under a random key as the filter's
// peers encrypt, then searched. The right key ranks first and is clear wherever the content is
// not random; random content and a few bytes give no clear key, and neither does any sample
// searched as it stands.
//
// The keys come from a random seed, printed; BLOWPIPE_TEST_SEED=<seed> repeats a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>

#include <blowpipe/blowfish.h>

#include "findkey/key_ring.h"
#include "findkey/search.h"
#include "tests/support/filter_run.h"
#include "tests/support/findkey_corpus.h"

namespace blowpipe::findkey {
namespace {

using test::CorpusBytes;
using test::CorpusEntry;

// The start the tool examines by default.
constexpr std::size_t kStartBytes = 64 * 1024;

// As blowpipe-encrypt encrypts.
CorpusBytes Encrypt(const CorpusBytes& plaintext, std::uint8_t key_byte) {
  return test::EncryptForFilter(key_byte, plaintext);
}

class FindKeyCorpusTest : public testing::TestWithParam<CorpusEntry> {
 protected:
  static void SetUpTestSuite() {
    scorer_ = new Scorer;
    search_ = new KeySearch(*scorer_);
    if (!search_->FileTypes().Available()) {
      std::printf("file types not recognised here (%s): the search runs on its other signals\n",
                  search_->FileTypes().Status().c_str());
    }
  }
  static void TearDownTestSuite() {
    delete search_;
    delete scorer_;
  }

  // Builds the sample and its ciphertext's start under a key drawn for it; skips the test when
  // the sample cannot be made here.
  bool Prepare(CorpusBytes& start, std::uint8_t& key_byte, std::string& why) {
    const CorpusEntry& entry = GetParam();
    std::mt19937_64 random(test::TestSeed() ^ std::hash<std::string>{}(entry.name));
    CorpusBytes plaintext;
    if (!entry.build(random, plaintext, why)) return false;
    key_byte = static_cast<std::uint8_t>(random());
    start = Encrypt(plaintext, key_byte);
    start.resize(std::min(start.size(), kStartBytes));
    return true;
  }

  void ExpectOutcome(const SearchResult& result, std::uint8_t key_byte) {
    const CorpusEntry& entry = GetParam();
    const Candidate& best = result.ranking.front();
    const auto right = std::find_if(result.ranking.begin(), result.ranking.end(),
                                    [&](const Candidate& c) { return c.key_byte == key_byte; });
    const std::string story = "key " + std::to_string(key_byte) + " ranked " +
                              std::to_string(right - result.ranking.begin() + 1) + " with " +
                              std::to_string(right->score) + " bits (" + right->kind + "); best " +
                              std::to_string(best.key_byte) + " with " +
                              std::to_string(best.score) + " bits, margin " +
                              std::to_string(result.margin);
    if (entry.expect_no_clear_key) {
      EXPECT_FALSE(result.clear) << story;
    } else {
      EXPECT_EQ(best.key_byte, key_byte) << story;
      EXPECT_TRUE(result.clear) << story;
    }
    std::printf("%s: %s\n", entry.name.c_str(), story.c_str());
  }

  static Scorer* scorer_;
  static KeySearch* search_;
};

Scorer* FindKeyCorpusTest::scorer_ = nullptr;
KeySearch* FindKeyCorpusTest::search_ = nullptr;

TEST_P(FindKeyCorpusTest, RightKeyIsClearUnlessNothingCanStandOut) {
  CorpusBytes start;
  std::uint8_t key_byte = 0;
  std::string why;
  if (!Prepare(start, key_byte, why)) GTEST_SKIP() << GetParam().name << ": " << why;
  ExpectOutcome(search_->Search(start, {}), key_byte);
}

// libmagic only names the kind: the other signals find every key on their own.
TEST_P(FindKeyCorpusTest, RightKeyIsClearWithoutFileTypes) {
  CorpusBytes start;
  std::uint8_t key_byte = 0;
  std::string why;
  if (!Prepare(start, key_byte, why)) GTEST_SKIP() << GetParam().name << ": " << why;
  SearchSettings settings;
  settings.recognize_file_types = false;
  const SearchResult result = search_->Search(start, settings);
  EXPECT_EQ(result.file_type_calls, 0);
  ExpectOutcome(result, key_byte);
}

// Each sample as it stands, not encrypted: no key may be reported clear. Under every key the
// plaintext of structured input repeats wherever the input does, so all keys score high and
// the best stands above the next by chance.
TEST_P(FindKeyCorpusTest, UnencryptedContentHasNoClearKey) {
  const CorpusEntry& entry = GetParam();
  std::mt19937_64 random(test::TestSeed() ^ std::hash<std::string>{}(entry.name));
  CorpusBytes start;
  std::string why;
  if (!entry.build(random, start, why)) GTEST_SKIP() << entry.name << ": " << why;
  start.resize(std::min(start.size(), kStartBytes));
  const SearchResult result = search_->Search(start, {});
  EXPECT_FALSE(result.clear) << entry.name << ": key " << int{result.ranking[0].key_byte}
                             << ", margin " << result.margin;
}

// Content whose evidence lies in a short structured start, followed by compressed or encrypted
// data: a Type 1 font's text segment before its binary one, a Debian package's member headers
// before xz data, a text header before a binary body, a header that only libmagic or the first
// bytes' statistics recognise. The evidence must not drown in the random bytes after it: a key
// that is clear at a shorter start is clear at the default one, and no key is ever wrong.
class StructuredStartCorpus {
 public:
  enum Kind { kFont, kPackage, kTextHeader, kBinaryHeader, kKinds };
  static constexpr const char* kKindNames[kKinds] = {"pfb font", "deb package", "text header",
                                                     "binary header"};
  static constexpr int kSamplesPerKind = 16;

  static CorpusBytes Make(Kind kind, std::mt19937_64& random) {
    switch (kind) {
      case kFont:
        return Font(random);
      case kPackage:
        return Package(random);
      case kTextHeader:
        return TextHeader(random);
      default:
        return BinaryHeader(random);
    }
  }

 private:
  static void AppendRandom(CorpusBytes& out, std::mt19937_64& random, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(random()));
  }
  static void Append(CorpusBytes& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
  }
  static void AppendLe32(CorpusBytes& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
      out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
  static std::string Word(std::mt19937_64& random, int letters) {
    std::string word;
    for (int i = 0; i < letters; ++i) word += static_cast<char>('a' + random() % 26);
    return word;
  }

  // A .pfb: a text segment of about 900 bytes, then a binary segment of eexec-encrypted bytes.
  static CorpusBytes Font(std::mt19937_64& random) {
    const std::string name = "Blow" + Word(random, 6);
    std::string text = "%!PS-AdobeFont-1.0: " + name + " 1.00\n%%Title: " + name +
                       "\n%%CreationDate: Mon Jan " + std::to_string(1 + random() % 28) +
                       " 2024\n%%EndComments\n11 dict begin\n/FontInfo 8 dict dup begin\n";
    while (text.size() < 820 + random() % 160) {
      text += '/';
      text += Word(random, 3 + random() % 6);
      text += " (";
      text += Word(random, 4 + random() % 9);
      text += ' ';
      text += std::to_string(random() % 1000);
      text += ") readonly def\n";
    }
    text += "end readonly def\n/FontName /" + name + " def\ncurrentfile eexec\n";
    CorpusBytes out = {0x80, 0x01};
    AppendLe32(out, static_cast<std::uint32_t>(text.size()));
    Append(out, text);
    const std::uint32_t binary = 20000 + random() % 40000;
    out.push_back(0x80);
    out.push_back(0x02);
    AppendLe32(out, binary);
    AppendRandom(out, random, binary);
    return out;
  }

  static std::string ArHeader(const std::string& name, std::size_t size) {
    char header[61];
    std::snprintf(header, sizeof header, "%-16s%-12u%-6u%-6u%-8s%-10zu`\n", name.c_str(),
                  1700000000u, 0u, 0u, "100644", size);
    return std::string(header, 60);
  }

  // A Debian package: debian-binary, then control and data members of xz data.
  static CorpusBytes Package(std::mt19937_64& random) {
    CorpusBytes out;
    Append(out, "!<arch>\n" + ArHeader("debian-binary", 4) + "2.0\n");
    for (const char* member : {"control.tar.xz", "data.tar.xz"}) {
      const std::size_t size = member[0] == 'c' ? 600 + random() % 3000 : 30000 + random() % 60000;
      Append(out, ArHeader(member, size));
      Append(out, std::string("\xFD"
                              "7zXZ\0\0\x04\xE6\xD6\xB4\x46",
                              12));
      AppendRandom(out, random, size - 12 + (size & 1));
    }
    return out;
  }

  // A message's text header, then its binary body.
  static CorpusBytes TextHeader(std::mt19937_64& random) {
    std::string text = "From: " + Word(random, 7) + "@" + Word(random, 5) +
                       ".example\nTo: " + Word(random, 6) + "@" + Word(random, 8) +
                       ".example\nSubject: the " + Word(random, 8) + " figures for " +
                       Word(random, 5) + "\n";
    while (text.size() < 200 + random() % 700) {
      text += "X-";
      text += Word(random, 4 + random() % 8);
      text += ": ";
      text += Word(random, 3 + random() % 10);
      text += ' ';
      text += std::to_string(random() % 100000);
      text += '\n';
    }
    text += "Content-Type: application/octet-stream\n\n";
    CorpusBytes out;
    Append(out, text);
    AppendRandom(out, random, 65536);
    return out;
  }

  // A binary header of fixed fields that no format check of the program's own knows, then
  // compressed data.
  static CorpusBytes BinaryHeader(std::mt19937_64& random) {
    static const std::array<std::string, 5> kHeaders = {
        std::string("fLaC\0\0\0\x22\x10\0\x10\0\0\0\x0e\0\x31\x2a\x0a\xc4\x42\xf0\0\x0e", 24),
        std::string("\0\0\0\x20"
                    "ftypisom\0\0\x02\0"
                    "isomiso2avc1mp41\0\0\0\x08"
                    "free",
                    36),
        std::string("\x1a\x45\xdf\xa3\x9f\x42\x86\x81\x01\x42\xf7\x81\x01\x42\xf2\x81\x04\x42"
                    "\xf3\x81\x08\x42\x82\x84webm",
                    28),
        std::string("\xcf\xfa\xed\xfe\x07\0\0\x01\x03\0\0\0\x02\0\0\0\x10\0\0\0\x58\x05\0\0", 24),
        std::string("wOFF\0\x01\0\0\0\0\x5e\x30\0\x0f\0\0\0\0\xa0\x44", 20),
    };
    CorpusBytes out;
    Append(out, kHeaders[random() % kHeaders.size()]);
    AppendRandom(out, random, 65536);
    return out;
  }
};

TEST(FindKeyStructuredStartTest, MoreDataNeverHidesAKey) {
  Scorer scorer;
  KeySearch search(scorer);
  const bool have_magic = search.FileTypes().Available();
  constexpr std::array<std::size_t, 5> kStarts = {256, 1024, 4096, 16384, kStartBytes};
  // A margin this far above the bar at a shorter start leaves room for the looks the longer
  // start takes and for the runner-up's chance: below it the property is counted, not required.
  constexpr double kSafeMarginBits = kClearMarginBits + 8;
  std::mt19937_64 random(test::TestSeed() ^ 0x5157);
  struct Tally {
    std::array<int, 5> clear{}, not_clear{}, wrong{};
    int lost = 0;  // clear at a shorter start, not at the default
  };
  std::map<std::string, Tally> tallies;
  for (int kind = 0; kind < StructuredStartCorpus::kKinds; ++kind) {
    for (int sample = 0; sample < StructuredStartCorpus::kSamplesPerKind; ++sample) {
      const auto key_byte = static_cast<std::uint8_t>(random());
      const CorpusBytes whole = Encrypt(
          StructuredStartCorpus::Make(static_cast<StructuredStartCorpus::Kind>(kind), random),
          key_byte);
      for (const bool magic : {false, true}) {
        if (magic && !have_magic) continue;
        const std::string name =
            std::string(StructuredStartCorpus::kKindNames[kind]) + (magic ? "" : ", no libmagic");
        Tally& tally = tallies[name];
        double best_shorter = 0;
        for (std::size_t at = 0; at < kStarts.size(); ++at) {
          const CorpusBytes start(whole.begin(),
                                  whole.begin() + std::min(whole.size(), kStarts[at]));
          SearchSettings settings;
          settings.recognize_file_types = magic;
          const SearchResult result = search.Search(start, settings);
          const std::string story = name + " sample " + std::to_string(sample) + ", key " +
                                    std::to_string(key_byte) + ", " + std::to_string(kStarts[at]) +
                                    " bytes: best " + std::to_string(result.ranking[0].key_byte) +
                                    ", margin " + std::to_string(result.margin);
          const bool right = result.ranking[0].key_byte == key_byte;
          EXPECT_TRUE(!result.clear || right) << "a wrong key is clear: " << story;
          tally.clear[at] += result.clear && right;
          tally.wrong[at] += result.clear && !right;
          tally.not_clear[at] += !result.clear;
          if (at + 1 < kStarts.size()) {
            if (result.clear && right) best_shorter = std::max(best_shorter, result.margin);
            continue;
          }
          if (best_shorter > 0 && !result.clear) ++tally.lost;
          if (best_shorter >= kSafeMarginBits) {
            EXPECT_TRUE(result.clear && right)
                << "clear by " << best_shorter << " bits at a shorter start: " << story;
          }
        }
      }
    }
  }
  if (!have_magic) {
    std::printf("file types not recognised here (%s): counted without libmagic only\n",
                search.FileTypes().Status().c_str());
  }
  std::printf("clear / not clear / wrong at 256 B, 1 KiB, 4 KiB, 16 KiB, 64 KiB, of %d each:\n",
              StructuredStartCorpus::kSamplesPerKind);
  for (const auto& [name, tally] : tallies) {
    std::printf("  %-28s", name.c_str());
    for (std::size_t at = 0; at < kStarts.size(); ++at) {
      std::printf("  %2d/%2d/%d", tally.clear[at], tally.not_clear[at], tally.wrong[at]);
    }
    std::printf("  (clear shorter, lost at 64 KiB: %d)\n", tally.lost);
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, FindKeyCorpusTest, testing::ValuesIn(test::CorpusEntries()),
                         [](const testing::TestParamInfo<CorpusEntry>& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace blowpipe::findkey
