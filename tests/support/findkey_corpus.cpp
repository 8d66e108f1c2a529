// The corpus of blowpipe-findkey's tests.
#include "tests/support/findkey_corpus.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#if BLOWPIPE_HAVE_ZLIB
#include <zlib.h>
#endif

namespace blowpipe::test {

// Texts written for these tests, one paragraph each, about the same keeper of a lighthouse.
const char kEnglishText[] =
    "The old lighthouse keeper walked down to the harbour every morning before dawn. He counted "
    "the fishing boats, checked the ropes, and wrote the weather in a small notebook that he kept "
    "in his coat. Most days nothing happened at all, and that was exactly how he liked it.\n"
    "In the winter the wind came straight from the north and the waves climbed the stone wall, "
    "but the lamp never went out while he was there. On Sundays his daughter brought bread, "
    "cheese and the newspaper, and they read the shipping news together by the stove.\n";
const char kGermanText[] =
    "Der alte Leuchtturmwärter ging jeden Morgen vor Sonnenaufgang zum Hafen hinunter. Er zählte "
    "die Fischerboote, prüfte die Seile und schrieb das Wetter in ein kleines Heft, das er in "
    "seiner Jacke trug. An den meisten Tagen geschah überhaupt nichts, und genau so gefiel es "
    "ihm.\nIm Winter kam der Wind direkt aus dem Norden, und die Wellen kletterten über die "
    "Mauer, doch die Lampe erlosch nie, solange er dort war. Größere Stürme fürchtete er nicht.\n";
const char kRussianText[] =
    "Старый смотритель маяка каждое утро до рассвета спускался к гавани. Он пересчитывал "
    "рыбацкие лодки, проверял канаты и записывал погоду в маленькую тетрадь, которую носил в "
    "кармане пальто. Почти каждый день ничего не происходило, и именно это ему нравилось.\n"
    "Зимой ветер дул прямо с севера, и волны взбирались на каменную стену, но лампа никогда не "
    "гасла, пока он был рядом.\n";
const char kChineseText[] =
    "老灯塔看守人每天清晨天亮之前都会走到港口。他数一数渔船，检查绳索，并把天气记在一本放在外套"
    "口袋里的小本子上。大多数日子里什么事情也没有发生，而这正是他喜欢的样子。\n冬天的风从北方直接"
    "吹来，海浪爬上石墙，但只要他在那里，灯就从来没有熄灭过。星期天他的女儿会带来面包和报纸。\n";
const char kShortMessage[] = "Meet me at the north gate at six tonight.";

namespace {

using Bytes = CorpusBytes;

void PutBe16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void PutBe32(Bytes& out, std::uint32_t v) {
  PutBe16(out, v >> 16);
  PutBe16(out, v & 0xFFFF);
}
void PutLe16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
[[maybe_unused]] void PutLe32(Bytes& out, std::uint32_t v) {
  PutLe16(out, v & 0xFFFF);
  PutLe16(out, v >> 16);
}
// By resize and copy: GCC 12 warns falsely (-Warray-bounds, -Wstringop-overflow) about a
// range inserted at the end of a vector.
void Put(Bytes& out, std::string_view text) {
  if (text.empty()) return;
  const std::size_t at = out.size();
  out.resize(at + text.size());
  std::memcpy(out.data() + at, text.data(), text.size());
}
Bytes BytesOf(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// CRC-32 bit by bit, apart from the code under test.
std::uint32_t ReferenceCrc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// A zlib stream of stored (uncompressed) deflate blocks, which needs no zlib to make.
Bytes StoredZlib(const Bytes& data) {
  Bytes out = {0x78, 0x01};
  std::size_t at = 0;
  do {
    const std::size_t piece = std::min<std::size_t>(data.size() - at, 65535);
    out.push_back(at + piece == data.size() ? 1 : 0);
    PutLe16(out, static_cast<std::uint32_t>(piece));
    PutLe16(out, static_cast<std::uint32_t>(~piece & 0xFFFF));
    out.insert(out.end(), data.begin() + at, data.begin() + at + piece);
    at += piece;
  } while (at < data.size());
  std::uint32_t a = 1, b = 0;
  for (const std::uint8_t byte : data) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  PutBe32(out, b << 16 | a);
  return out;
}

void PngChunk(Bytes& out, std::string_view type, const Bytes& data) {
  PutBe32(out, static_cast<std::uint32_t>(data.size()));
  Bytes typed = BytesOf(type);
  typed.insert(typed.end(), data.begin(), data.end());
  out.insert(out.end(), typed.begin(), typed.end());
  PutBe32(out, ReferenceCrc32(typed.data(), typed.size()));
}

// Sentences of the English text in a random order, to about `size` bytes.
std::string ShuffledEnglish(std::mt19937_64& random, std::size_t size) {
  std::vector<std::string> sentences;
  std::string sentence;
  for (const char c : std::string(kEnglishText)) {
    sentence += c;
    if (c == '.') {
      sentences.push_back(sentence);
      sentence.clear();
    }
  }
  std::string text;
  while (text.size() < size) {
    text += sentences[random() % sentences.size()];
    if (random() % 5 == 0) text += "\n";
  }
  return text;
}

bool ReadFile(const std::string& path, std::size_t limit, Bytes& out, std::string& why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    why = path + " is not there";
    return false;
  }
  out.assign(limit, 0);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(limit));
  out.resize(static_cast<std::size_t>(in.gcount()));
  if (out.empty()) {
    why = path + " is empty";
    return false;
  }
  return true;
}

// The first file under `roots` whose name ends in one of `suffixes`, looking at a bounded
// number of entries.
std::string FindFile(const std::vector<std::string>& roots,
                     const std::vector<std::string>& suffixes) {
  namespace fs = std::filesystem;
  constexpr int kMaxEntries = 20000;
  int seen = 0;
  for (const std::string& root : roots) {
    std::error_code error;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::recursive_directory_iterator() && seen < kMaxEntries;
         it.increment(error), ++seen) {
      const std::string path = it->path().string();
      for (const std::string& suffix : suffixes) {
        if (path.size() > suffix.size() &&
            path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0 &&
            it->is_regular_file(error) && it->file_size(error) > 256) {
          return path;
        }
      }
    }
  }
  return {};
}

// A machine file's start: enough for a 64 KiB examination and some beyond.
constexpr std::size_t kMachineSampleBytes = 80 * 1024;

CorpusEntry Fixed(std::string name, std::function<Bytes()> make) {
  return {std::move(name), false, [make](std::mt19937_64&, Bytes& out, std::string&) {
            out = make();
            return true;
          }};
}

CorpusEntry MachineFile(std::string name, std::vector<std::string> paths) {
  return {std::move(name), false, [paths](std::mt19937_64&, Bytes& out, std::string& why) {
            for (const std::string& path : paths) {
              if (ReadFile(path, kMachineSampleBytes, out, why)) return true;
            }
            return false;
          }};
}

CorpusEntry FoundFile(std::string name, std::vector<std::string> roots,
                      std::vector<std::string> suffixes) {
  return {std::move(name), false,
          [roots, suffixes](std::mt19937_64&, Bytes& out, std::string& why) {
            const std::string path = FindFile(roots, suffixes);
            if (path.empty()) {
              why = "no such file found on this machine";
              return false;
            }
            return ReadFile(path, kMachineSampleBytes, out, why);
          }};
}

CorpusEntry NeedsZlib(std::string name, std::function<Bytes(std::mt19937_64&)> make) {
  return {std::move(name), false, [make](std::mt19937_64& random, Bytes& out, std::string& why) {
            out = make(random);
            if (out.empty()) why = "built without zlib, which makes compressed samples";
            return !out.empty();
          }};
}

#if BLOWPIPE_HAVE_ZLIB
Bytes Deflate(const std::string& content, int window_bits) {
  z_stream stream{};
  if (deflateInit2(&stream, 9, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  Bytes out(deflateBound(&stream, content.size()) + 64);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  stream.avail_in = static_cast<uInt>(content.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return status == Z_STREAM_END ? out : Bytes{};
}
#endif

}  // namespace

Bytes Utf8ToLatin1(const std::string& utf8) {
  Bytes out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(utf8[i]);
    if (c < 0x80) {
      out.push_back(c);
    } else {
      // Two-byte characters up to U+00FF.
      out.push_back(static_cast<std::uint8_t>((c & 0x1F) << 6 | (utf8[++i] & 0x3F)));
    }
  }
  return out;
}

Bytes Utf8ToUtf16(const std::string& utf8, bool big_endian, bool byte_order_mark) {
  Bytes out;
  auto put = [&](std::uint32_t unit) { big_endian ? PutBe16(out, unit) : PutLe16(out, unit); };
  if (byte_order_mark) put(0xFEFF);
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<std::uint8_t>(utf8[i]);
    const int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    std::uint32_t cp = length == 1 ? c : c & (0x7F >> length);
    for (int k = 1; k < length; ++k) cp = cp << 6 | (utf8[i + k] & 0x3F);
    i += static_cast<std::size_t>(length);
    if (cp >= 0x10000) {
      put(0xD800 + ((cp - 0x10000) >> 10));
      put(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

Bytes TextSection(std::string& why) {
  std::ifstream in("/proc/self/exe", std::ios::binary);
  const Bytes program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto load = [&](std::size_t at, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | program.at(at + i);
    return value;
  };
  if (program.size() < 64 || program[4] != 2 || program[5] != 1) {
    why = "this program is not a 64-bit little-endian ELF file";
    return {};
  }
  const std::uint64_t sections = load(0x28, 8);
  const std::uint64_t entry = load(0x3A, 2);
  const std::uint64_t count = load(0x3C, 2);
  const std::uint64_t names = load(sections + entry * load(0x3E, 2) + 0x18, 8);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::size_t header = sections + i * entry;
    const std::size_t name = names + load(header, 4);
    if (std::string(reinterpret_cast<const char*>(&program.at(name))) != ".text") continue;
    const std::uint64_t offset = load(header + 0x18, 8);
    const std::uint64_t length = load(header + 0x20, 8);
    const auto from = program.begin() + static_cast<std::ptrdiff_t>(offset);
    return Bytes(from, from + static_cast<std::ptrdiff_t>(length));
  }
  why = "this program has no .text section";
  return {};
}

Bytes MakePng() {
  Bytes png = BytesOf("\x89PNG\r\n\x1A\n");
  constexpr int kSide = 16;
  Bytes header;
  PutBe32(header, kSide);
  PutBe32(header, kSide);
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, no interlace
  PngChunk(png, "IHDR", header);
  Bytes rows;
  for (int y = 0; y < kSide; ++y) {
    rows.push_back(0);  // no filter
    for (int x = 0; x < kSide; ++x) {
      rows.insert(rows.end(), {static_cast<std::uint8_t>(x * 16), static_cast<std::uint8_t>(y * 16),
                               static_cast<std::uint8_t>(128)});
    }
  }
  PngChunk(png, "IDAT", StoredZlib(rows));
  PngChunk(png, "IEND", {});
  return png;
}

Bytes MakeJpeg() {
  // An 8x8 grey baseline JPEG: one block whose coefficients are all zero, with Huffman tables
  // of one code each.
  Bytes jpeg;
  jpeg.reserve(256);
  Put(jpeg, std::string_view("\xFF\xD8", 2));
  Put(jpeg, std::string_view("\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 18));
  jpeg.insert(jpeg.end(), {0xFF, 0xDB, 0x00, 0x43, 0x00});
  jpeg.insert(jpeg.end(), 64, 1);
  jpeg.insert(jpeg.end(),
              {0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x08, 0x00, 0x08, 0x01, 0x01, 0x11, 0x00});
  for (const std::uint8_t table : {0x00, 0x10}) {
    jpeg.insert(jpeg.end(), {0xFF, 0xC4, 0x00, 0x14, table, 1});
    jpeg.insert(jpeg.end(), 15, 0);
    jpeg.push_back(0x00);
  }
  jpeg.insert(jpeg.end(), {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00});
  jpeg.insert(jpeg.end(), {0x3F, 0xFF, 0xD9});
  return jpeg;
}

Bytes MakeTar(const std::string& name, const std::string& content) {
  Bytes header(512, 0);
  auto field = [&](std::size_t at, const std::string& text) {
    std::copy(text.begin(), text.end(), header.begin() + static_cast<std::ptrdiff_t>(at));
  };
  char octal[16];
  field(0, name);
  field(100, "0000644");
  field(108, "0001750");
  field(116, "0001750");
  std::snprintf(octal, sizeof octal, "%011zo", content.size());
  field(124, octal);
  field(136, "14527041360");
  header[156] = '0';
  field(257, std::string("ustar\0"
                         "00",
                         8));
  field(265, "keeper");
  field(297, "keeper");
  std::fill(header.begin() + 148, header.begin() + 156, ' ');
  unsigned sum = 0;
  for (const std::uint8_t byte : header) sum += byte;
  std::snprintf(octal, sizeof octal, "%06o", sum);
  field(148, octal);
  header[154] = 0;
  header[155] = ' ';
  // The content padded to whole blocks, then two zero blocks to end the archive.
  Bytes tar((512 + content.size() + 511) / 512 * 512 + 1024, 0);
  std::copy(header.begin(), header.end(), tar.begin());
  std::copy(content.begin(), content.end(), tar.begin() + 512);
  return tar;
}

Bytes MakeSqlite() {
  constexpr std::uint32_t kPage = 4096;
  Bytes db = BytesOf(std::string_view("SQLite format 3\0", 16));
  PutBe16(db, kPage);
  db.insert(db.end(), {1, 1, 0, 64, 32, 32});
  PutBe32(db, 3);  // change counter
  PutBe32(db, 2);  // pages
  PutBe32(db, 0);  // first free page
  PutBe32(db, 0);  // free pages
  PutBe32(db, 1);  // schema cookie
  PutBe32(db, 4);  // schema format
  PutBe32(db, 0);  // page cache size
  PutBe32(db, 0);  // largest root page
  PutBe32(db, 1);  // UTF-8
  PutBe32(db, 0);  // user version
  PutBe32(db, 0);  // incremental vacuum
  PutBe32(db, 0);  // application id
  db.resize(92, 0);
  PutBe32(db, 3);        // version-valid-for
  PutBe32(db, 3040001);  // the version that wrote it
  // Page 1 goes on as an empty table leaf: the schema holds nothing yet.
  db.insert(db.end(), {0x0D, 0, 0, 0, 0, 0x10, 0x00, 0});
  db.resize(2 * kPage, 0);
  return db;
}

Bytes MakePdf() {
  return BytesOf(
      "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
      "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
      "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>\nendobj\n"
      "4 0 obj\n<< /Length 44 >>\nstream\nBT /F1 24 Tf 72 700 Td (The keeper) Tj ET\nendstream\n"
      "endobj\ntrailer\n<< /Root 1 0 R /Size 5 >>\n%%EOF\n");
}

Bytes MakeGzip(const std::string& content) {
#if BLOWPIPE_HAVE_ZLIB
  return Deflate(content, 31);
#else
  (void)content;
  return {};
#endif
}

Bytes MakeZlib(const std::string& content) {
#if BLOWPIPE_HAVE_ZLIB
  return Deflate(content, 15);
#else
  (void)content;
  return {};
#endif
}

namespace {

void AppendRandom(Bytes& out, std::mt19937_64& random, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(random()));
}

}  // namespace

Bytes MakeLzmaAlone(std::mt19937_64& random, std::size_t packed_bytes) {
  // Properties lc=3 lp=0 pb=2, a 64 KiB dictionary, the size unknown; then the range coder's
  // zero and what stands for its compressed data.
  Bytes out = {0x5D, 0x00, 0x00, 0x01, 0x00};
  for (int i = 0; i < 8; ++i) out.push_back(0xFF);
  out.push_back(0);
  AppendRandom(out, random, packed_bytes);
  return out;
}

Bytes MakeLzip(std::mt19937_64& random, std::size_t packed_bytes) {
  // Version 1, a 64 KiB dictionary, the range coder's zero; the trailer's CRC and data size
  // stand in, its member size is the member's.
  Bytes out;
  Put(out, std::string_view("LZIP\x01\x10\x00", 7));
  AppendRandom(out, random, packed_bytes + 12);
  const std::uint64_t member = out.size() + 8;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(member >> (8 * i)));
  return out;
}

Bytes MakeLz4(const std::string& content) {
  // Independent blocks with a content checksum, 64 KiB at most (the header checksum of that
  // descriptor is A7); each block stored, ended by the end mark.
  Bytes out;
  Put(out, std::string_view("\x04\x22\x4D\x18\x64\x40\xA7", 7));
  for (std::size_t at = 0; at < content.size(); at += 65536) {
    const std::size_t size = std::min<std::size_t>(65536, content.size() - at);
    PutLe32(out, static_cast<std::uint32_t>(size) | 0x80000000u);
    Put(out, std::string_view(content).substr(at, size));
  }
  PutLe32(out, 0);
  PutLe32(out, 0x5A5A5A5A);  // the content checksum stands in: it is not checked
  return out;
}

Bytes MakeOpenPgpSymmetric(std::mt19937_64& random, std::size_t encrypted_bytes) {
  // A session key from a passphrase (version 4, AES-256, iterated and salted S2K of SHA-1), then
  // integrity-protected data of a definite length: version 1 and its ciphertext.
  Bytes out = {0x8C, 0x0D, 0x04, 0x09, 0x03, 0x02};
  AppendRandom(out, random, 8);
  out.push_back(0xFF);
  out.push_back(0xD2);
  const std::size_t length = encrypted_bytes + 1;
  out.push_back(0xFF);
  PutBe32(out, static_cast<std::uint32_t>(length));
  out.push_back(0x01);
  AppendRandom(out, random, encrypted_bytes);
  return out;
}

Bytes MakeOpenPgpPublicKey(std::mt19937_64& random, std::size_t encrypted_bytes) {
  // A session key encrypted to a 2048-bit RSA key (version 3, a key ID, one MPI of 256 bytes,
  // its top bit set), then integrity-protected data as for a passphrase.
  Bytes out = {0x85, 0x01, 0x0C, 0x03};
  AppendRandom(out, random, 8);
  out.push_back(0x01);
  PutBe16(out, 2048);
  out.push_back(static_cast<std::uint8_t>(0x80 | random()));
  AppendRandom(out, random, 255);
  out.push_back(0xD2);
  out.push_back(0xFF);
  PutBe32(out, static_cast<std::uint32_t>(encrypted_bytes + 1));
  out.push_back(0x01);
  AppendRandom(out, random, encrypted_bytes);
  return out;
}

Bytes MakeOpenPgpLiteral(const std::string& name, const std::string& content) {
  // A literal packet of binary data, with an old header and a two-byte length.
  Bytes out = {0xAD};
  PutBe16(out, static_cast<std::uint32_t>(6 + name.size() + content.size()));
  out.push_back('b');
  out.push_back(static_cast<std::uint8_t>(name.size()));
  Put(out, name);
  PutBe32(out, 1700000000u);
  Put(out, content);
  return out;
}

Bytes MakeOpenPgpCompressed(const std::string& name, const std::string& content) {
#if BLOWPIPE_HAVE_ZLIB
  const Bytes literal = MakeOpenPgpLiteral(name, content);
  const Bytes packed =
      Deflate(std::string(reinterpret_cast<const char*>(literal.data()), literal.size()), -15);
  if (packed.empty()) return {};
  // Raw deflate, of an indeterminate length, as gpg --store writes it.
  Bytes out = {0xA3, 0x01};
  out.insert(out.end(), packed.begin(), packed.end());
  return out;
#else
  (void)name;
  (void)content;
  return {};
#endif
}

Bytes MakeZip(const std::string& name, const std::string& content) {
#if BLOWPIPE_HAVE_ZLIB
  const Bytes packed = Deflate(content, -15);
  const std::uint32_t crc =
      ReferenceCrc32(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
  auto header = [&](Bytes& out, bool central) {
    Put(out, central ? std::string_view("PK\x01\x02", 4) : std::string_view("PK\x03\x04", 4));
    if (central) PutLe16(out, 0x031E);  // made by: Unix, 3.0
    PutLe16(out, 20);
    PutLe16(out, 0);       // flags
    PutLe16(out, 8);       // deflated
    PutLe16(out, 0x6000);  // time
    PutLe16(out, 0x5A21);  // date
    PutLe32(out, crc);
    PutLe32(out, static_cast<std::uint32_t>(packed.size()));
    PutLe32(out, static_cast<std::uint32_t>(content.size()));
    PutLe16(out, static_cast<std::uint32_t>(name.size()));
    PutLe16(out, 0);
    if (central) {
      PutLe16(out, 0);  // comment
      PutLe16(out, 0);  // disk
      PutLe16(out, 1);  // text
      PutLe32(out, 0100644u << 16);
      PutLe32(out, 0);  // local header offset
    }
    Put(out, name);
  };
  Bytes zip;
  header(zip, false);
  zip.insert(zip.end(), packed.begin(), packed.end());
  const auto central_at = static_cast<std::uint32_t>(zip.size());
  header(zip, true);
  const auto central_size = static_cast<std::uint32_t>(zip.size()) - central_at;
  Put(zip, std::string_view("PK\x05\x06\0\0\0\0", 8));
  PutLe16(zip, 1);
  PutLe16(zip, 1);
  PutLe32(zip, central_size);
  PutLe32(zip, central_at);
  PutLe16(zip, 0);
  return zip;
#else
  (void)name;
  (void)content;
  return {};
#endif
}

const std::vector<CorpusEntry>& CorpusEntries() {
  static const std::vector<CorpusEntry> entries = {
    // Texts in several languages and encodings.
    Fixed("english-ascii", [] { return BytesOf(kEnglishText); }),
    Fixed("german-utf8", [] { return BytesOf(kGermanText); }),
    Fixed("russian-utf8", [] { return BytesOf(kRussianText); }),
    Fixed("chinese-utf8", [] { return BytesOf(kChineseText); }),
    Fixed("german-latin1", [] { return Utf8ToLatin1(kGermanText); }),
    Fixed("english-utf16le", [] { return Utf8ToUtf16(kEnglishText, false, true); }),
    Fixed("russian-utf16le", [] { return Utf8ToUtf16(kRussianText, false, false); }),
    Fixed("chinese-utf16be", [] { return Utf8ToUtf16(kChineseText, true, true); }),
    {"english-long", false,
     [](std::mt19937_64& random, Bytes& out, std::string&) {
       out = BytesOf(ShuffledEnglish(random, 100 * 1024));
       return true;
     }},
    {"csv-numbers", false,
     [](std::mt19937_64& random, Bytes& out, std::string&) {
       std::string csv = "id,reading,station\n";
       for (int row = 0; row < 300; ++row) {
         csv += std::to_string(row) + "," + std::to_string(random() % 100000) + ",north-" +
                std::to_string(random() % 12) + "\n";
       }
       out = BytesOf(csv);
       return true;
     }},
    Fixed("short-message", [] { return BytesOf(kShortMessage); }),
    // Formats.
    NeedsZlib("gzip",
              [](std::mt19937_64& random) { return MakeGzip(ShuffledEnglish(random, 20000)); }),
    NeedsZlib("zlib",
              [](std::mt19937_64& random) { return MakeZlib(ShuffledEnglish(random, 20000)); }),
    NeedsZlib("zip",
              [](std::mt19937_64& random) {
                return MakeZip("notes/keeper.txt", ShuffledEnglish(random, 20000));
              }),
    Fixed("png", [] { return MakePng(); }),
    Fixed("jpeg", [] { return MakeJpeg(); }),
    Fixed("tar", [] { return MakeTar("notes/keeper.txt", kEnglishText); }),
    Fixed("sqlite", [] { return MakeSqlite(); }),
    Fixed("pdf", [] { return MakePdf(); }),
    {"lzma", false,
     [](std::mt19937_64& random, Bytes& out, std::string&) {
       out = MakeLzmaAlone(random, 3000 + random() % 20000);
       return true;
     }},
    {"lzip", false,
     [](std::mt19937_64& random, Bytes& out, std::string&) {
       out = MakeLzip(random, 3000 + random() % 20000);
       return true;
     }},
    {"lz4", false,
     [](std::mt19937_64& random, Bytes& out, std::string&) {
       out = MakeLz4(ShuffledEnglish(random, 20000));
       return true;
     }},
    {"openpgp-symmetric", false,
     [](std::mt19937_64& random, Bytes& out, std::string&) {
       out = MakeOpenPgpSymmetric(random, 3000 + random() % 20000);
       return true;
     }},
    {"openpgp-public-key", false,
     [](std::mt19937_64& random, Bytes& out, std::string&) {
       out = MakeOpenPgpPublicKey(random, 3000 + random() % 20000);
       return true;
     }},
    NeedsZlib("openpgp-store",
              [](std::mt19937_64& random) {
                return MakeOpenPgpCompressed("keeper.txt", ShuffledEnglish(random, 20000));
              }),
    // This machine's files.
    MachineFile("machine-elf-self", {"/proc/self/exe"}),
    MachineFile("machine-elf-ls", {"/bin/ls", "/usr/bin/ls"}),
    {"machine-code", false,
     [](std::mt19937_64&, Bytes& out, std::string& why) {
       const Bytes text = TextSection(why);
       if (text.size() < 6000) {
         if (why.empty()) why = "this program's .text section is too small";
         return false;
       }
       // From the first padding between functions past the middle (a multi-byte nop or int3s,
       // as both compilers align functions): the search judges every key by its first 32
       // bytes, where the middle of a function can look like random bytes.
       const auto middle = text.begin() + static_cast<std::ptrdiff_t>(text.size() / 2);
       const std::array<std::uint8_t, 2> nop = {0x0F, 0x1F};
       const std::array<std::uint8_t, 2> traps = {0xCC, 0xCC};
       auto from = std::min(std::search(middle, text.end() - 3000, nop.begin(), nop.end()),
                            std::search(middle, text.end() - 3000, traps.begin(), traps.end()));
       out.assign(from, from + 3000);
       return true;
     }},
    MachineFile("machine-licence",
                {"/usr/share/common-licenses/GPL-3", "/usr/share/common-licenses/Apache-2.0"}),
    MachineFile("machine-etc-text", {"/etc/services", "/etc/protocols", "/etc/passwd"}),
#if BLOWPIPE_HAVE_ZLIB
    FoundFile("machine-manual-gzip", {"/usr/share/man/man1", "/usr/share/man"}, {".1.gz", ".gz"}),
#else
      {"machine-manual-gzip", false,
       [](std::mt19937_64&, Bytes&, std::string& why) {
         why = "built without zlib: gzip is judged by its header alone, too little to be clear";
         return false;
       }},
#endif
    FoundFile("machine-png", {"/usr/share/pixmaps", "/usr/share/icons", "/usr/share"}, {".png"}),
    FoundFile("machine-jpeg", {"/usr/share/backgrounds", "/usr/share/doc", "/usr/share"},
              {".jpg", ".jpeg"}),
    // Nothing to find.
    {"random-64k", true,
     [](std::mt19937_64& random, Bytes& out, std::string&) {
       out.resize(64 * 1024);
       for (std::uint8_t& byte : out) byte = static_cast<std::uint8_t>(random());
       return true;
     }},
    {"random-300", true,
     [](std::mt19937_64& random, Bytes& out, std::string&) {
       out.resize(300);
       for (std::uint8_t& byte : out) byte = static_cast<std::uint8_t>(random());
       return true;
     }},
    {"empty", true,
     [](std::mt19937_64&, Bytes& out, std::string&) {
       out.clear();
       return true;
     }},
    {"one-byte", true,
     [](std::mt19937_64&, Bytes& out, std::string&) {
       out = {'A'};
       return true;
     }},
    {"three-bytes", true,
     [](std::mt19937_64&, Bytes& out, std::string&) {
       out = BytesOf("Hi!");
       return true;
     }},
  };
  return entries;
}

}  // namespace blowpipe::test
