// A corpus for blowpipe-findkey's tests, built at run time: texts in several languages and
// encodings, compressed data, images, an archive, a database, an executable, a short message
// and random bytes, made here or taken from this machine's own files.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace blowpipe::test {

using CorpusBytes = std::vector<std::uint8_t>;

struct CorpusEntry {
  std::string name;
  // Nothing in it can stand out (random bytes, a few bytes): no key may be reported clear.
  bool expect_no_clear_key = false;
  // Makes the plaintext, using `random` where it needs randomness. Returns false with the
  // reason in `why` when this machine or build cannot make it (a file that is not there, no
  // zlib to compress with).
  std::function<bool(std::mt19937_64& random, CorpusBytes& plaintext, std::string& why)> build;
};

// Test names show an entry by its name.
inline void PrintTo(const CorpusEntry& entry, std::ostream* out) {
  *out << entry.name;
}

// Every sample of the corpus, in a fixed order.
const std::vector<CorpusEntry>& CorpusEntries();

// The texts the corpus is made of, also for the tests of single signals.
extern const char kEnglishText[];
extern const char kGermanText[];
extern const char kRussianText[];
extern const char kChineseText[];
extern const char kShortMessage[];

// Encodings the corpus covers. Utf8ToLatin1 takes text whose characters are all in ISO-8859-1.
CorpusBytes Utf8ToLatin1(const std::string& utf8);
CorpusBytes Utf8ToUtf16(const std::string& utf8, bool big_endian, bool byte_order_mark);

// The machine code of this test program: its .text section, or empty with the reason in `why`
// when this program is not a 64-bit little-endian ELF file.
CorpusBytes TextSection(std::string& why);

// Format samples, also for the tests of the format checks.
CorpusBytes MakePng();
CorpusBytes MakeJpeg();
CorpusBytes MakeTar(const std::string& name, const std::string& content);
CorpusBytes MakeSqlite();
CorpusBytes MakePdf();
// Compressed streams and OpenPGP messages made by their structure: headers and trailers as the
// tools write them around random bytes that stand for the compressed or encrypted data (LZ4's
// blocks are stored, so they hold `content`).
CorpusBytes MakeLzmaAlone(std::mt19937_64& random, std::size_t packed_bytes);
CorpusBytes MakeLzip(std::mt19937_64& random, std::size_t packed_bytes);
CorpusBytes MakeLz4(const std::string& content);
CorpusBytes MakeOpenPgpSymmetric(std::mt19937_64& random, std::size_t encrypted_bytes);
CorpusBytes MakeOpenPgpPublicKey(std::mt19937_64& random, std::size_t encrypted_bytes);
CorpusBytes MakeOpenPgpLiteral(const std::string& name, const std::string& content);
// These need zlib: they return an empty vector without it.
CorpusBytes MakeOpenPgpCompressed(const std::string& name, const std::string& content);
CorpusBytes MakeGzip(const std::string& content);
CorpusBytes MakeZlib(const std::string& content);
CorpusBytes MakeZip(const std::string& name, const std::string& content);

}  // namespace blowpipe::test
