// blowpipe-findkey's format checks: every format in the table has a sample made here from its
// structure, which is found by name and confirmed; a damaged copy is not; random bytes after a
// format's signature rarely earn more than the signature; the manual names every format; and
// a search finds the key of each new kind's ciphertext without libmagic.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <blowpipe/blowfish.h>
#include <blowpipe/sha1.h>

#include "findkey/formats.h"
#include "findkey/key_ring.h"
#include "findkey/search.h"
#include "tests/support/byte_fields.h"
#include "tests/support/filter_run.h"
#include "tests/support/findkey_corpus.h"

namespace blowpipe::findkey {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Random = std::mt19937_64;

// ---- Writing samples

using test::BytesOf;
using test::Put;
using test::PutBe;
using test::PutLe;
using test::SetBe;
using test::SetLe;

Bytes RandomBytes(Random& random, std::size_t size) {
  Bytes bytes(size);
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

std::size_t Between(Random& random, std::size_t low, std::size_t high) {
  return low + random() % (high - low + 1);
}

// A stretch of the English text, of a random length and place.
std::string SomeText(Random& random, std::size_t low, std::size_t high) {
  const std::string text = test::kEnglishText;
  const std::size_t size = std::min(Between(random, low, high), text.size());
  return text.substr(random() % (text.size() - size + 1), size);
}

using test::BitwiseCrc32;
using test::BitwiseOggCrc;

// zlib's stream of `content`, or empty without zlib.
Bytes Zlib(const std::string& content) {
  return test::MakeZlib(content);
}

// A zlib stream of stored blocks, which needs no zlib to make.
Bytes StoredZlib(const std::string& content) {
  Bytes out = {0x78, 0x01};
  std::size_t at = 0;
  do {
    const std::size_t size = std::min<std::size_t>(content.size() - at, 65535);
    out.push_back(at + size == content.size() ? 1 : 0);
    PutLe(out, size, 2);
    PutLe(out, ~size & 0xFFFF, 2);
    Put(out, std::string_view(content).substr(at, size));
    at += size;
  } while (at < content.size());
  std::uint32_t a = 1, b = 0;
  for (const char c : content) {
    a = (a + static_cast<std::uint8_t>(c)) % 65521;
    b = (b + a) % 65521;
  }
  PutBe(out, b << 16 | a, 4);
  return out;
}

// ---- Samples of the formats

// gzip with every optional field of the header: an extra field of one subfield, a name, a
// comment of two lines, and the header's CRC-16; empty without zlib.
Bytes MakeGzipWithFields(Random& random) {
  Bytes plain = test::MakeGzip(SomeText(random, 200, 3000));
  if (plain.empty()) return plain;
  Bytes out(plain.begin(), plain.begin() + 10);
  out[3] = 0x1E;
  PutLe(out, 8, 2);
  Put(out, "RA");
  PutLe(out, 4, 2);
  PutLe(out, random(), 4);
  Put(out, std::string_view("keeper.txt\0", 11));
  Put(out, std::string_view("notes of the keeper\nwinter\0", 27));
  PutLe(out, BitwiseCrc32(out, 0, out.size()) & 0xFFFF, 2);
  out.insert(out.end(), plain.begin() + 10, plain.end());
  return out;
}

Bytes MakeAr(Random& random, const std::vector<std::pair<std::string, Bytes>>& members) {
  Bytes out = BytesOf("!<arch>\n");
  for (const auto& [name, data] : members) {
    char header[61];
    std::snprintf(header, sizeof header, "%-16s%-12llu%-6d%-6d%-8o%-10zu`\n", name.c_str(),
                  static_cast<unsigned long long>(1700000000 + random() % 100000000), 0, 0, 0644,
                  data.size());
    Put(out, std::string_view(header, 60));
    Put(out, data);
    if (data.size() % 2 == 1) out.push_back('\n');
  }
  return out;
}

Bytes MakeArchive(Random& random) {
  return MakeAr(random, {{"notes.txt/", BytesOf(SomeText(random, 20, 900))},
                         {"keeper.o/", RandomBytes(random, Between(random, 100, 3000))}});
}

Bytes MakeDeb(Random& random) {
  return MakeAr(random, {{"debian-binary", BytesOf("2.0\n")},
                         {"control.tar.xz", RandomBytes(random, Between(random, 200, 900))},
                         {"data.tar.xz", RandomBytes(random, Between(random, 500, 8000))}});
}

// A small git pack: a few blobs and a commit, then the SHA-1 of it all. Objects are deflated
// with zlib where it is at hand, and stored otherwise and every other time.
Bytes PackOf(Random& random, const std::vector<std::pair<int, std::string>>& objects);

Bytes MakeGitPack(Random& random) {
  std::vector<std::pair<int, std::string>> objects;
  const std::size_t blobs = Between(random, 1, 3);
  for (std::size_t i = 0; i < blobs; ++i) objects.push_back({3, SomeText(random, 10, 400)});
  objects.push_back({1,
                     "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\nauthor Keeper <k@l> "
                     "1700000000 +0000\n\n" +
                         SomeText(random, 5, 60) + "\n"});
  return PackOf(random, objects);
}

// A pack of these objects (a type and the content), each deflated by zlib or stored at random.
Bytes PackOf(Random& random, const std::vector<std::pair<int, std::string>>& objects) {
  Bytes out = BytesOf("PACK");
  PutBe(out, 2, 4);
  PutBe(out, objects.size(), 4);
  for (const auto& [type, content] : objects) {
    std::uint64_t size = content.size();
    std::uint8_t first = static_cast<std::uint8_t>(type << 4 | (size & 15));
    size >>= 4;
    out.push_back(static_cast<std::uint8_t>(first | (size ? 0x80 : 0)));
    while (size) {
      out.push_back(static_cast<std::uint8_t>((size & 0x7F) | (size > 0x7F ? 0x80 : 0)));
      size >>= 7;
    }
    const Bytes packed = random() % 2 ? Zlib(content) : Bytes{};
    Put(out, packed.empty() ? StoredZlib(content) : packed);
  }
  Sha1 hash;
  hash.Init();
  hash.Update(out);
  std::uint8_t digest[20];
  hash.Final(digest);
  out.insert(out.end(), digest, digest + 20);
  return out;
}

Bytes MakeGitObject(Random& random) {
  const std::string content = SomeText(random, 1, 2000);
  return Zlib("blob " + std::to_string(content.size()) + std::string(1, '\0') + content);
}

// A GIF with a plain grey palette, a graphic control block and one image of random LZW data.
Bytes MakeGif(Random& random) {
  Bytes out = BytesOf("GIF89a");
  PutLe(out, 16, 2);
  PutLe(out, 16, 2);
  out.insert(out.end(), {0xF3, 0, 0});  // a palette of 16 colours
  for (int i = 0; i < 16; ++i) out.insert(out.end(), 3, static_cast<std::uint8_t>(i * 17));
  out.insert(out.end(), {0x21, 0xF9, 4, 0, 0, 0, 0, 0});
  out.insert(out.end(), {0x2C, 0, 0, 0, 0, 16, 0, 16, 0, 0, 4});
  for (std::size_t left = Between(random, 20, 600); left > 0;) {
    const std::size_t block = std::min<std::size_t>(left, 255);
    out.push_back(static_cast<std::uint8_t>(block));
    Put(out, RandomBytes(random, block));
    left -= block;
  }
  out.push_back(0);
  out.push_back(0x3B);
  return out;
}

Bytes RiffOf(std::string_view form, const Bytes& chunks) {
  Bytes out = BytesOf("RIFF");
  PutLe(out, 4 + chunks.size(), 4);
  Put(out, form);
  Put(out, chunks);
  return out;
}
void PutChunk(Bytes& out, std::string_view id, const Bytes& data) {
  Put(out, id);
  PutLe(out, data.size(), 4);
  Put(out, data);
  if (data.size() % 2 == 1) out.push_back(0);
}

Bytes MakeWave(Random& random) {
  Bytes format;
  const std::uint32_t rates[] = {8000, 22050, 44100, 48000};
  const std::uint32_t rate = rates[random() % 4];
  const int channels = static_cast<int>(Between(random, 1, 2));
  PutLe(format, 1, 2);
  PutLe(format, channels, 2);
  PutLe(format, rate, 4);
  PutLe(format, rate * channels * 2, 4);
  PutLe(format, channels * 2, 2);
  PutLe(format, 16, 2);
  Bytes chunks;
  PutChunk(chunks, "fmt ", format);
  PutChunk(chunks, "data", RandomBytes(random, 2 * channels * Between(random, 10, 4000)));
  return RiffOf("WAVE", chunks);
}

Bytes MakeAvi(Random& random) {
  Bytes header_list = BytesOf("hdrl");
  PutChunk(header_list, "avih", RandomBytes(random, 56));
  Bytes chunks;
  PutChunk(chunks, "LIST", header_list);
  Bytes movie = BytesOf("movi");
  PutChunk(movie, "00dc", RandomBytes(random, Between(random, 100, 5000)));
  PutChunk(chunks, "LIST", movie);
  return RiffOf("AVI ", chunks);
}

Bytes MakeWebp(Random& random) {
  Bytes chunks;
  PutChunk(chunks, "VP8L", RandomBytes(random, Between(random, 50, 3000)));
  return RiffOf("WEBP", chunks);
}

// An Ogg stream of a few pages, the first one beginning it.
Bytes MakeOgg(Random& random) {
  Bytes out;
  const std::uint32_t serial = static_cast<std::uint32_t>(random());
  const std::size_t pages = Between(random, 1, 4);
  for (std::size_t page = 0; page < pages; ++page) {
    Bytes body = page == 0 ? BytesOf(std::string_view("\x01vorbis", 7)) : Bytes{};
    Put(body, RandomBytes(random, page == 0 ? 23 : Between(random, 1, 3000)));
    Bytes header = BytesOf(std::string_view("OggS\0", 5));
    header.push_back(page == 0 ? 0x02 : 0x00);
    PutLe(header, page * 1024, 8);
    PutLe(header, serial, 4);
    PutLe(header, page, 4);
    PutLe(header, 0, 4);  // the CRC, computed below
    std::vector<std::uint8_t> lacing(body.size() / 255, 255);
    lacing.push_back(static_cast<std::uint8_t>(body.size() % 255));
    header.push_back(static_cast<std::uint8_t>(lacing.size()));
    Put(header, lacing);
    Put(header, body);
    SetLe(header, 22, BitwiseOggCrc(header), 4);
    Put(out, header);
  }
  return out;
}

// An ID3v2.3 tag with two text frames and padding, then MPEG-1 layer III frames.
Bytes MakeId3Mp3(Random& random) {
  Bytes frames;
  for (const char* id : {"TIT2", "TPE1"}) {
    // The text's encoding (ISO-8859-1), then the text.
    const std::string text = SomeText(random, 3, 40);
    Put(frames, id);
    PutBe(frames, 1 + text.size(), 4);
    PutBe(frames, 0, 2);
    frames.push_back(0);
    Put(frames, text);
  }
  frames.resize(frames.size() + Between(random, 0, 200), 0);
  Bytes out = BytesOf("ID3\x03");
  out.push_back(0);
  out.push_back(0);
  const std::size_t size = frames.size();
  for (int shift = 21; shift >= 0; shift -= 7) out.push_back((size >> shift) & 0x7F);
  Put(out, frames);
  for (std::size_t frame = Between(random, 1, 8); frame > 0; --frame) {
    // 128 kbit/s at 44.1 kHz: 417 bytes a frame.
    out.insert(out.end(), {0xFF, 0xFB, 0x90, 0x64});
    Put(out, RandomBytes(random, 413));
  }
  return out;
}

std::uint32_t SfntChecksum(const Bytes& table) {
  std::uint32_t sum = 0;
  for (std::size_t at = 0; at < table.size(); at += 4) {
    std::uint32_t word = 0;
    for (std::size_t i = 0; i < 4; ++i)
      word = word << 8 | (at + i < table.size() ? table[at + i] : 0);
    sum += word;
  }
  return sum;
}

// An sfnt with the tables a font has, of random content but for the head table's magic.
Bytes MakeSfnt(Random& random, bool cff) {
  std::vector<std::string> tags = {"OS/2", "cmap", "head", "hhea", "hmtx", "maxp", "name", "post"};
  tags.push_back(cff ? "CFF " : "glyf");
  if (!cff) tags.push_back("loca");
  std::sort(tags.begin(), tags.end());
  const std::size_t count = tags.size();
  Bytes out = cff ? BytesOf("OTTO") : Bytes{0, 1, 0, 0};
  int selector = 0;
  while ((2u << selector) <= count) ++selector;
  PutBe(out, count, 2);
  PutBe(out, 16 << selector, 2);
  PutBe(out, selector, 2);
  PutBe(out, count * 16 - (16 << selector), 2);
  std::vector<Bytes> tables;
  std::size_t offset = 12 + 16 * count;
  for (const std::string& tag : tags) {
    Bytes table = RandomBytes(random, tag == "head" ? 54 : Between(random, 6, 1500));
    if (tag == "head") {
      SetBe(table, 8, 0, 4);  // the checksum adjustment, left out of the sum
      SetBe(table, 12, 0x5F0F3CF5, 4);
    }
    Put(out, tag);
    PutBe(out, SfntChecksum(table), 4);
    PutBe(out, offset, 4);
    PutBe(out, table.size(), 4);
    offset += (table.size() + 3) / 4 * 4;
    tables.push_back(std::move(table));
  }
  for (Bytes& table : tables) {
    table.resize((table.size() + 3) / 4 * 4, 0);
    Put(out, table);
  }
  return out;
}

// A .pfb: the clear text, the encrypted part, the trailer of zeros, the end.
Bytes MakePfb(Random& random) {
  const std::string clear =
      "%!PS-AdobeFont-1.0: KeeperSerif 001.00" + std::to_string(random() % 10) +
      "\n%%Title: KeeperSerif\n/FontName /KeeperSerif def\ncurrentfile eexec\n";
  Bytes out;
  auto segment = [&](int type, const Bytes& data) {
    out.push_back(0x80);
    out.push_back(static_cast<std::uint8_t>(type));
    PutLe(out, data.size(), 4);
    Put(out, data);
  };
  segment(1, BytesOf(clear));
  segment(2, RandomBytes(random, Between(random, 100, 4000)));
  segment(1, BytesOf(std::string(512, '0') + "\ncleartomark\n"));
  out.insert(out.end(), {0x80, 0x03});
  return out;
}

// A class of Java 21 with a constant pool of each common kind of entry.
Bytes MakeJavaClass(Random& random) {
  Bytes out = {0xCA, 0xFE, 0xBA, 0xBE, 0, 0, 0, 65};
  Bytes pool;
  auto utf8 = [&](const std::string& text) {
    pool.push_back(1);
    PutBe(pool, text.size(), 2);
    Put(pool, text);
  };
  auto entry = [&](int tag, std::initializer_list<int> indices) {
    pool.push_back(static_cast<std::uint8_t>(tag));
    for (const int index : indices) PutBe(pool, index, 2);
  };
  entry(10, {2, 3});  // 1: Object.<init>
  entry(7, {4});      // 2
  entry(12, {5, 6});  // 3
  utf8("java/lang/Object");
  utf8("<init>");
  utf8("()V");
  entry(7, {8});  // 7: this class
  utf8("org/lighthouse/Keeper" + std::to_string(random() % 1000));
  utf8("Code");
  entry(8, {11});  // 10
  utf8(SomeText(random, 1, 200));
  pool.push_back(5);  // 12 and 13: a long
  PutBe(pool, random(), 8);
  pool.push_back(3);  // 14: an integer
  PutBe(pool, random(), 4);
  PutBe(out, 15, 2);
  Put(out, pool);
  out.insert(out.end(), {0x00, 0x21, 0, 7, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0});
  return out;
}

// A PE32+ image: the DOS header and stub, the COFF header, the optional header with its 16 data
// directories, the section table and random code.
Bytes MakePe(Random& random) {
  Bytes out = BytesOf("MZ");
  out.resize(0x3C, 0);
  PutLe(out, 0x80, 4);
  Put(out, "\x0E\x1F\xBA\x0E\x00\xB4\x09\xCD\x21This program cannot be run in DOS mode.\r\r\n$");
  out.resize(0x80, 0);
  Put(out, std::string_view("PE\0\0", 4));
  PutLe(out, 0x8664, 2);
  PutLe(out, 3, 2);
  PutLe(out, random(), 4);
  PutLe(out, 0, 8);
  PutLe(out, 0xF0, 2);
  PutLe(out, 0x22, 2);
  Bytes optional = {0x0B, 0x02};
  Put(optional, RandomBytes(random, 106));
  PutLe(optional, 16, 4);
  optional.resize(0xF0, 0);
  Put(out, optional);
  for (const char* name : {".text", ".data", ".reloc"}) {
    Bytes section(40, 0);
    std::copy(name, name + std::strlen(name), section.begin());
    Put(out, section);
  }
  Put(out, RandomBytes(random, Between(random, 200, 6000)));
  return out;
}

Bytes MakeSevenZip(Random& random) {
  const Bytes packed = RandomBytes(random, Between(random, 20, 3000));
  const Bytes next = RandomBytes(random, Between(random, 10, 100));
  Bytes out = BytesOf(std::string_view("7z\xBC\xAF\x27\x1C\x00\x04", 8));
  Bytes start;
  PutLe(start, packed.size(), 8);
  PutLe(start, next.size(), 8);
  PutLe(start, BitwiseCrc32(next, 0, next.size()), 4);
  PutLe(out, BitwiseCrc32(start, 0, start.size()), 4);
  Put(out, start);
  Put(out, packed);
  Put(out, next);
  return out;
}

Bytes MakeRar5(Random& random) {
  Bytes out = BytesOf(std::string_view("Rar!\x1A\x07\x01\x00", 8));
  const Bytes header = {3, 1, 0, 0};  // its size, then the main archive header with no flags
  PutLe(out, BitwiseCrc32(header, 0, header.size()), 4);
  Put(out, header);
  Put(out, RandomBytes(random, Between(random, 50, 3000)));
  return out;
}

Bytes MakeRar4(Random& random) {
  Bytes out = BytesOf(std::string_view("Rar!\x1A\x07\x00", 7));
  Bytes header = {0, 0, 0x73, 0, 0, 13, 0, 0, 0, 0, 0, 0, 0};
  SetLe(header, 0, BitwiseCrc32(header, 2, header.size()) & 0xFFFF, 2);
  Put(out, header);
  Put(out, RandomBytes(random, Between(random, 50, 3000)));
  return out;
}

// A cabinet of one stored file in one folder.
Bytes MakeCab(Random& random) {
  const std::string name = "keeper.txt";
  const Bytes content = BytesOf(SomeText(random, 10, 2000));
  const std::size_t file_at = 36 + 8;
  const std::size_t data_at = file_at + 16 + name.size() + 1;
  const std::size_t total = data_at + 8 + content.size();
  Bytes out = BytesOf("MSCF");
  PutLe(out, 0, 4);
  PutLe(out, total, 4);
  PutLe(out, 0, 4);
  PutLe(out, file_at, 4);
  PutLe(out, 0, 4);
  out.insert(out.end(), {3, 1});
  PutLe(out, 1, 2);  // folders
  PutLe(out, 1, 2);  // files
  PutLe(out, 0, 2);  // flags
  PutLe(out, random(), 2);
  PutLe(out, 0, 2);
  PutLe(out, data_at, 4);  // the folder
  PutLe(out, 1, 2);
  PutLe(out, 0, 2);
  PutLe(out, content.size(), 4);  // the file
  PutLe(out, 0, 4);
  PutLe(out, 0, 2);
  PutLe(out, 0x5A21, 2);
  PutLe(out, 0x6000, 2);
  PutLe(out, 0x20, 2);
  Put(out, name);
  out.push_back(0);
  PutLe(out, 0, 4);  // the data block: no checksum
  PutLe(out, content.size(), 2);
  PutLe(out, content.size(), 2);
  Put(out, content);
  return out;
}

// A Zstandard frame by hand: a single segment with its content size, a raw block, an RLE block
// and a last raw block.
Bytes MakeZstd(Random& random) {
  // At least 256 bytes of content, as the two-byte content size field holds it less 256.
  const Bytes first = BytesOf(SomeText(random, 256, 3000));
  const std::size_t run = Between(random, 1, 500);
  const Bytes last = BytesOf(SomeText(random, 1, 500));
  const std::size_t content = first.size() + run + last.size();
  Bytes out = {0x28, 0xB5, 0x2F, 0xFD, 0x60};
  PutLe(out, content - 256, 2);
  auto block = [&](bool is_last, int type, std::size_t size) {
    PutLe(out, (size << 3) | (type << 1) | (is_last ? 1 : 0), 3);
  };
  block(false, 0, first.size());
  Put(out, first);
  block(false, 1, run);
  out.push_back(' ');
  block(true, 0, last.size());
  Put(out, last);
  return out;
}

// A frame of one compressed block, as an encoder writes one for data it cannot shrink: raw
// literals (a 20-bit size), then no sequences.
Bytes MakeZstdCompressedBlock(Random& random) {
  const Bytes literals = BytesOf(SomeText(random, 40, 3000));
  // A 4-byte content size and a window of 128 KiB, which bounds the block.
  Bytes out = {0x28, 0xB5, 0x2F, 0xFD, 0x80, 0x38};
  PutLe(out, literals.size(), 4);
  const std::size_t block_size = 3 + literals.size() + 1;
  PutLe(out, (block_size << 3) | (2 << 1) | 1, 3);
  PutLe(out, (literals.size() << 4) | (3 << 2), 3);  // raw, size format 3
  Put(out, literals);
  out.push_back(0);  // no sequences
  return out;
}

Bytes MakeElf(Random&) {
  Bytes elf(64, 0);
  const Bytes ident =
      BytesOf(std::string_view("\x7F"
                               "ELF\x02\x01\x01",
                               7));
  std::copy(ident.begin(), ident.end(), elf.begin());
  elf[16] = 2;                // executable
  elf[20] = 1;                // version
  elf[52] = 64;               // header size
  elf[54] = 56, elf[56] = 1;  // program headers
  elf[58] = 64, elf[60] = 3;  // section headers
  return elf;
}

Bytes MakeXz(Random&) {
  Bytes xz =
      BytesOf(std::string_view("\xFD"
                               "7zXZ\0\0\x04",
                               8));
  PutLe(xz, BitwiseCrc32(xz, 6, 8), 4);
  return xz;
}

// ---- The cases

struct FormatCase {
  const char* name;                    // the case, in messages
  const char* format;                  // the table's name for it
  const char* found;                   // the name it is found by
  std::function<Bytes(Random&)> make;  // empty when this build cannot make it
  std::function<void(Bytes&)> damage;  // a checksum or a structure byte broken
  // The leading bytes that are the format's signature, kept when the rest is made random.
  std::size_t signature_bytes;
  bool needs_zlib = false;
  bool confirmable = true;  // PDF is known by its signature only
};

std::string Text(Random& random) {
  return SomeText(random, 200, 3000);
}

const std::vector<FormatCase>& FormatCases() {
  static const std::vector<FormatCase> cases = {
      {"gzip", "gzip compressed data", "gzip compressed data",
       [](Random& r) { return test::MakeGzip(Text(r)); }, [](Bytes& b) { b[b.size() - 6] ^= 0x55; },
       4, true},
      {"gzip, header fields", "gzip compressed data", "gzip compressed data", MakeGzipWithFields,
       [](Bytes& b) { b[58] ^= 1; }, 4, true},
      {"LZMA-alone", "LZMA compressed data", "LZMA compressed data",
       [](Random& r) { return test::MakeLzmaAlone(r, Between(r, 100, 3000)); },
       [](Bytes& b) { b[13] = 1; }, 13},
      {"lzip", "lzip compressed data", "lzip compressed data",
       [](Random& r) { return test::MakeLzip(r, Between(r, 100, 3000)); },
       [](Bytes& b) { b[6] = 1; }, 6},
      {"LZ4", "LZ4 compressed data", "LZ4 compressed data",
       [](Random& r) { return test::MakeLz4(Text(r)); }, [](Bytes& b) { b[6] ^= 1; }, 6},
      {"OpenPGP symmetric", "OpenPGP data", "OpenPGP data",
       [](Random& r) { return test::MakeOpenPgpSymmetric(r, Between(r, 100, 3000)); },
       [](Bytes& b) { b[15] = 0xD3; }, 6},
      {"OpenPGP public key", "OpenPGP data", "OpenPGP data",
       [](Random& r) { return test::MakeOpenPgpPublicKey(r, Between(r, 100, 3000)); },
       [](Bytes& b) { b[13] ^= 1; }, 15},
      {"OpenPGP literal", "OpenPGP data", "OpenPGP data",
       [](Random& r) { return test::MakeOpenPgpLiteral("keeper.txt", Text(r)); },
       [](Bytes& b) { b[3] = 'x'; }, 4},
      {"OpenPGP compressed", "OpenPGP data", "OpenPGP data",
       [](Random& r) { return test::MakeOpenPgpCompressed("keeper.txt", Text(r)); },
       [](Bytes& b) { b[2] ^= 0x06; }, 3, true},
      {"zlib", "zlib compressed data", "zlib compressed data",
       [](Random& r) { return Zlib(Text(r)); }, [](Bytes& b) { b[b.size() - 2] ^= 0x55; }, 2, true},
      {"zip", "Zip archive", "Zip archive",
       [](Random& r) { return test::MakeZip("notes/keeper.txt", Text(r)); },
       [](Bytes& b) { b[14] ^= 0x01; }, 4, true},
      {"PNG", "PNG image", "PNG image", [](Random&) { return test::MakePng(); },
       [](Bytes& b) { b[20] ^= 0x01; }, 8},
      {"JPEG", "JPEG image", "JPEG image", [](Random&) { return test::MakeJpeg(); },
       [](Bytes& b) { b[21] = 0x00; }, 3},
      {"PDF", "PDF document", "PDF document", [](Random&) { return test::MakePdf(); },
       [](Bytes& b) { b[5] = 'x'; }, 8, false, false},
      {"ELF", "ELF file", "ELF file", MakeElf, [](Bytes& b) { b[52] = 52; }, 4},
      {"SQLite", "SQLite 3 database", "SQLite 3 database",
       [](Random&) { return test::MakeSqlite(); }, [](Bytes& b) { b[16] = 0x03; }, 16},
      {"tar", "tar archive", "tar archive",
       [](Random& r) { return test::MakeTar("notes/keeper.txt", Text(r)); },
       [](Bytes& b) { b[0] ^= 0x20; }, 0},
      {"bzip2", "bzip2 compressed data", "bzip2 compressed data",
       [](Random&) { return BytesOf(std::string_view("BZh91AY&SY\x12\x34\x56\x78", 14)); },
       [](Bytes& b) { b[4] = '2'; }, 4},
      {"xz", "XZ compressed data", "XZ compressed data", MakeXz, [](Bytes& b) { b[8] ^= 1; }, 6},
      {"Zstandard", "Zstandard compressed data", "Zstandard compressed data", MakeZstd,
       [](Bytes& b) { b[5] ^= 1; }, 4},
      {"Zstandard, compressed", "Zstandard compressed data", "Zstandard compressed data",
       MakeZstdCompressedBlock, [](Bytes& b) { b[14] |= 0xF0; }, 4},
      {"ar", "ar archive", "ar archive", MakeArchive, [](Bytes& b) { b[8 + 58] = 'x'; }, 8},
      {"deb", "Debian binary package", "Debian binary package", MakeDeb,
       [](Bytes& b) { b[68] = '3'; }, 8},
      {"git-pack", "Git pack", "Git pack", MakeGitPack, [](Bytes& b) { b[12] = 0x50; }, 8, true},
      {"git-object", "Git loose object", "Git loose object", MakeGitObject,
       [](Bytes& b) { b.back() ^= 1; }, 0, true},
      {"7z", "7-zip archive", "7-zip archive", MakeSevenZip, [](Bytes& b) { b.back() ^= 1; }, 8},
      {"RAR5", "RAR archive", "RAR archive", MakeRar5, [](Bytes& b) { b[13] = 2; }, 8},
      {"RAR4", "RAR archive", "RAR archive", MakeRar4, [](Bytes& b) { b[10] ^= 1; }, 7},
      {"CAB", "Microsoft Cabinet archive", "Microsoft Cabinet archive", MakeCab,
       [](Bytes& b) { b[24] = 4; }, 16},
      {"GIF", "GIF image", "GIF image", MakeGif, [](Bytes& b) { b[13 + 48 + 8] = 0x2D; }, 6},
      {"WAVE", "RIFF data", "RIFF WAVE audio", MakeWave, [](Bytes& b) { b[28] ^= 1; }, 12},
      {"AVI", "RIFF data", "RIFF AVI video", MakeAvi, [](Bytes& b) { b[23] = 'X'; }, 12},
      {"WebP", "RIFF data", "RIFF WebP image", MakeWebp, [](Bytes& b) { b[14] = 'Q'; }, 12},
      {"Ogg", "Ogg data", "Ogg data", MakeOgg, [](Bytes& b) { b[30] ^= 1; }, 6},
      {"MP3", "MP3 audio with an ID3 tag", "MP3 audio with an ID3 tag", MakeId3Mp3,
       [](Bytes& b) { b[11] = 'i'; }, 10},
      {"TrueType", "TrueType or OpenType font", "TrueType font",
       [](Random& r) { return MakeSfnt(r, false); }, [](Bytes& b) { b[b.size() - 5] ^= 1; }, 12},
      {"OpenType", "TrueType or OpenType font", "OpenType font",
       [](Random& r) { return MakeSfnt(r, true); }, [](Bytes& b) { b[b.size() - 5] ^= 1; }, 12},
      {"Type1", "PostScript Type 1 font", "PostScript Type 1 font", MakePfb,
       [](Bytes& b) { b[6 + (b[2] | b[3] << 8 | b[4] << 16)] = 0x81; }, 20},
      {"Java", "Java class file", "Java class file", MakeJavaClass,
       [](Bytes& b) { b[10 + 5 + 1] = 0x7F; }, 8},
      {"PE", "PE executable (MS Windows)", "PE32+ executable (MS Windows)", MakePe,
       [](Bytes& b) { b[0x81] = 'F'; }, 2},
  };
  return cases;
}

// The case's sample, or false when this build cannot make it.
bool Make(const FormatCase& c, Random& random, Bytes& sample) {
  sample = c.make(random);
  if (!sample.empty()) return true;
  std::printf("%s: not made here (built without zlib)\n", c.name);
  return false;
}

bool Expected(const FormatCase& c) {
  return c.confirmable && (CanInflate() || !c.needs_zlib);
}

TEST(FindKeyFormatsTest, EveryFormatHasACase) {
  for (const char* format : FormatNames()) {
    const bool covered =
        std::any_of(FormatCases().begin(), FormatCases().end(),
                    [&](const FormatCase& c) { return std::string(c.format) == format; });
    EXPECT_TRUE(covered) << format << " has no case here";
  }
  for (const FormatCase& c : FormatCases()) {
    EXPECT_NE(std::find_if(FormatNames().begin(), FormatNames().end(),
                           [&](const char* format) { return std::string(c.format) == format; }),
              FormatNames().end())
        << c.name << ": " << c.format << " is not in the table";
  }
}

// Each sample, made afresh from several seeds: found by its name and confirmed, and by its
// signature alone in the screen's 32 bytes; damaged, it is no longer confirmed as that format
// or scores lower.
TEST(FindKeyFormatsTest, EachSampleIsConfirmedAndItsDamageCaught) {
  for (const FormatCase& c : FormatCases()) {
    for (std::uint64_t seed = 1; seed <= 5; ++seed) {
      Random random(seed);
      Bytes sample;
      if (!Make(c, random, sample)) break;
      const FormatFinding found = ConfirmFormat(sample);
      ASSERT_NE(found.name, nullptr) << c.name << ", seed " << seed;
      EXPECT_STREQ(found.name, c.found) << c.name << ", seed " << seed;
      EXPECT_EQ(found.confirmed, Expected(c)) << c.name << ", seed " << seed;
      EXPECT_GE(found.bits, 24) << c.name << ", seed " << seed;
      // tar's mark lies at byte 257; a loose object shows only once inflated.
      if (c.signature_bytes > 0 && !(c.needs_zlib && !CanInflate())) {
        const FormatFinding signed_only =
            MatchSignature(std::span(sample).first(std::min<std::size_t>(sample.size(), 32)));
        EXPECT_STREQ(signed_only.name, c.format) << c.name << ": signature";
      }
      c.damage(sample);
      const FormatFinding damaged = ConfirmFormat(sample);
      const bool same = damaged.name != nullptr && std::string(damaged.name) == c.found;
      EXPECT_TRUE(!same || !damaged.confirmed || damaged.bits < found.bits)
          << c.name << ", seed " << seed << ": damage not seen (" << damaged.bits
          << " bits against " << found.bits << ")";
    }
  }
}

// A checked structure earns only what it rules out: after a format's own signature, random
// bytes pass its further checks for s more bits with a probability of at most 2^-s. Over 600
// buffers of random lengths up to 4096 bytes per format, the counts that gain 3 and 10 bits
// stay within that with room for chance, as the tests of the signals bound them.
TEST(FindKeyFormatsTest, RandomBytesAfterASignatureRarelyEarnMore) {
  constexpr int kBuffers = 600;
  for (const FormatCase& c : FormatCases()) {
    if (c.signature_bytes == 0) continue;
    Random random(c.signature_bytes * 7919 + std::string(c.name).size());
    Bytes sample;
    if (!Make(c, random, sample)) continue;
    int gained_3 = 0;
    int gained_10 = 0;
    for (int i = 0; i < kBuffers; ++i) {
      Bytes buffer = RandomBytes(random, Between(random, c.signature_bytes, 4096));
      std::copy(sample.begin(), sample.begin() + c.signature_bytes, buffer.begin());
      const double signature =
          MatchSignature(std::span(buffer).first(std::min<std::size_t>(buffer.size(), 32))).bits;
      const double gained = ConfirmFormat(buffer).bits - signature;
      gained_3 += gained >= 3;
      gained_10 += gained >= 10;
    }
    EXPECT_LE(gained_3, 2.5 * kBuffers / 8 + 4) << c.name;
    EXPECT_LE(gained_10, 2.5 * kBuffers / 1024 + 4) << c.name;
  }
}

// The manual's account of the format signal names every format in the table.
TEST(FindKeyFormatsTest, TheManualNamesEveryFormat) {
  std::ifstream file(std::string(BLOWPIPE_SOURCE_DIR) + "/man/blowpipe-findkey.1.in");
  ASSERT_TRUE(file) << "the manual page is not there";
  std::stringstream whole;
  whole << file.rdbuf();
  // As it reads: hyphens unescaped and lines joined.
  std::string manual;
  for (const char c : whole.str()) {
    if (c == '-' && !manual.empty() && manual.back() == '\\') {
      manual.back() = '-';
    } else {
      manual.push_back(c == '\n' ? ' ' : c);
    }
  }
  const std::size_t from = manual.find(".B format ");
  ASSERT_NE(from, std::string::npos) << "no paragraph for the format signal";
  const std::string paragraph = manual.substr(from, manual.find(".TP", from) - from);
  for (const char* format : FormatNames()) {
    EXPECT_NE(paragraph.find(format), std::string::npos) << format << " is not in the manual";
  }
}

// Zstandard frames as the zstd program writes them: compressed blocks walked, raw ones (of
// random content, which it cannot compress) with their content checksum, XXH64.
TEST(FindKeyFormatsTest, ZstandardFramesOfTheZstdProgram) {
  if (std::system("command -v zstd >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "zstd not installed: only the handmade frames are checked";
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "findkey-zstd-XXXXXX").string();
  const char* directory = mkdtemp(pattern.data());
  ASSERT_NE(directory, nullptr);
  Random random(11);
  const struct {
    const char* name;
    Bytes content;
    bool checksummed;  // every block raw, so the checksum can be checked
  } inputs[] = {
      {"text", BytesOf(std::string(test::kEnglishText) + test::kGermanText), false},
      {"random bytes", RandomBytes(random, 5000), true},
      {"random bytes, several blocks", RandomBytes(random, 300000), true},
  };
  for (const auto& input : inputs) {
    const std::string plain = std::string(directory) + "/in";
    const std::string packed = std::string(directory) + "/in.zst";
    std::ofstream(plain, std::ios::binary)
        .write(reinterpret_cast<const char*>(input.content.data()), input.content.size());
    ASSERT_EQ(std::system(("zstd -q -f --check " + plain + " -o " + packed).c_str()), 0);
    std::ifstream in(packed, std::ios::binary);
    Bytes frame((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const FormatFinding found = ConfirmFormat(frame);
    ASSERT_STREQ(found.name, "Zstandard compressed data") << input.name;
    EXPECT_TRUE(found.confirmed) << input.name;
    frame[frame.size() - 1] ^= 1;  // the checksum's last byte
    const FormatFinding damaged = ConfirmFormat(frame);
    if (input.checksummed) {
      EXPECT_EQ(damaged.name, nullptr) << input.name << ": a broken checksum must be caught";
      EXPECT_GE(found.bits, 32 + 32 + 4) << input.name;
    }
  }
  std::filesystem::remove_all(directory);
}

// ---- Searches

// As blowpipe-encrypt encrypts.
Bytes Encrypt(const Bytes& plaintext, std::uint8_t key_byte) {
  return test::EncryptForFilter(key_byte, plaintext);
}

bool IsNewKind(const FormatCase& c) {
  const std::string format = c.format;
  const char* const older[] = {
      "gzip compressed data", "zlib compressed data",  "Zip archive",       "PNG image",
      "JPEG image",           "PDF document",          "ELF file",          "SQLite 3 database",
      "tar archive",          "bzip2 compressed data", "XZ compressed data"};
  return std::find(std::begin(older), std::end(older), format) == std::end(older);
}

// Samples of each kind that only libmagic knew before (and Zstandard), encrypted under random
// keys: without libmagic as with it, the right key ranks first and is clear. The figures are
// printed.
TEST(FindKeyFormatsTest, SearchesFindTheNewKindsWithoutLibmagic) {
  constexpr int kSamples = 20;
  const Scorer scorer;
  KeySearch search(scorer);
  const bool magic = search.FileTypes().Available();
  if (!magic) std::printf("libmagic not available: the searches with it are left out\n");
  std::printf("%-10s %-6s %-12s %-12s\n", "kind", "keys", "clear", "clear, magic");
  for (const FormatCase& c : FormatCases()) {
    if (!IsNewKind(c)) continue;
    Random random(test::TestSeed() ^ std::hash<std::string>{}(c.name));
    int made = 0;
    int clear[2] = {0, 0};
    for (int i = 0; i < kSamples; ++i) {
      Bytes sample;
      if (!Make(c, random, sample)) break;
      ++made;
      const auto key_byte = static_cast<std::uint8_t>(random());
      const Bytes ciphertext = Encrypt(sample, key_byte);
      for (const bool with_magic : {false, true}) {
        if (with_magic && !magic) continue;
        SearchSettings settings;
        settings.recognize_file_types = with_magic;
        SearchResult result = search.Search(ciphertext, settings);
        const Candidate& best = result.ranking.front();
        EXPECT_EQ(best.key_byte, key_byte)
            << c.name << (with_magic ? ", with libmagic" : "") << ": a wrong key ranked first ("
            << best.kind << "), margin " << result.margin;
        if (result.clear) {
          clear[with_magic] += best.key_byte == key_byte;
        } else {
          std::printf("%s%s: key %d first but not clear, margin %.2f\n", c.name,
                      with_magic ? ", with libmagic" : "", int{key_byte}, result.margin);
        }
        // The format's own check names the plaintext; the kind the search reports may be a text
        // reading instead, where a short look at text inside the format outweighs the checks.
        if (!with_magic) {
          EXPECT_STREQ(ConfirmFormat(sample).name, c.found) << c.name;
          EXPECT_EQ(best.kind, c.found) << c.name;
        }
        result.Wipe();
      }
    }
    if (made == 0) continue;
    std::printf("%-10s %-6d %-12d %-12s\n", c.name, made, clear[0],
                magic ? std::to_string(clear[1]).c_str() : "-");
    // A kind whose first packets carry about 32 bits (OpenPGP's session keys) leaves a lucky
    // wrong key within the clear margin about once in a thousand samples: every sample but one
    // must be clear, and the right key first in every one.
    EXPECT_GE(clear[0], made - 1) << c.name;
    if (magic) {
      EXPECT_GE(clear[1], made - 1) << c.name << ", with libmagic";
    }
  }
}

// More of a file never hides its key: a key clear on a prefix of a stream's start by a margin
// that leaves room for the looks a longer start takes stays clear, and right, on every longer
// one. Among the samples, an LZMA-alone header whose properties byte
// no format check accepts: its skewed bytes are all that shows, on its first dozen bytes.
TEST(FindKeyFormatsTest, MoreDataNeverHidesTheKeyOfAStream) {
  const Scorer scorer;
  KeySearch search(scorer);
  Random random(test::TestSeed() ^ 0x4C5A);
  std::vector<std::pair<std::string, Bytes>> samples;
  for (const FormatCase& c : FormatCases()) {
    const std::string format = c.format;
    if (format.find("LZ") == std::string::npos && format.find("lzip") == std::string::npos &&
        format.find("OpenPGP") == std::string::npos) {
      continue;
    }
    Bytes sample;
    if (Make(c, random, sample)) samples.emplace_back(c.name, sample);
  }
  Bytes unnamed = test::MakeLzmaAlone(random, 4000);
  unnamed[0] = 0xE1;
  samples.emplace_back("LZMA-alone, properties unknown", unnamed);
  constexpr std::size_t kPrefixes[] = {16, 20, 24, 28, 32, 40, 64, 256, 1024, 4096, 65536};
  for (const auto& [name, sample] : samples) {
    const auto key_byte = static_cast<std::uint8_t>(random());
    const Bytes ciphertext = Encrypt(sample, key_byte);
    constexpr double kSafeMarginBits = kClearMarginBits + 8;
    std::size_t clear_from = 0;
    double best_margin = 0;
    std::size_t best_at = 0;
    for (const std::size_t prefix : kPrefixes) {
      const std::size_t length = std::min(prefix, ciphertext.size());
      SearchSettings settings;
      settings.recognize_file_types = false;
      SearchResult result = search.Search(std::span(ciphertext).first(length), settings);
      const bool right = result.ranking.front().key_byte == key_byte;
      EXPECT_TRUE(!result.clear || right) << name << ", " << length << " bytes: a wrong key";
      EXPECT_TRUE(best_margin < kSafeMarginBits || result.clear)
          << name << ": clear by " << best_margin << " bits at " << best_at << " bytes, not at "
          << length << " (margin " << result.margin << ")";
      if (result.clear && clear_from == 0) clear_from = length;
      if (result.clear && result.margin > best_margin) {
        best_margin = result.margin;
        best_at = length;
      }
      result.Wipe();
    }
    EXPECT_NE(clear_from, 0u) << name << ": never clear";
  }
}

// The checks' work is bounded by the bytes' length: git pack objects that inflate far past it
// (8 MiB from two objects of about 4 KiB) and a font whose 255 tables each span the whole file
// are found all the same, from the part of their checks the bound allows.
TEST(FindKeyFormatsTest, ChecksBoundedByTheBytesStillFindTheirFormat) {
  if (!CanInflate()) GTEST_SKIP() << "built without zlib";
  Random random(5);
  std::vector<std::pair<int, std::string>> blobs(2, {3, std::string(4 << 20, '\0')});
  Bytes pack = PackOf(random, blobs);
  const FormatFinding pack_found = ConfirmFormat(pack);
  EXPECT_STREQ(pack_found.name, "Git pack");
  EXPECT_TRUE(pack_found.confirmed);

  constexpr std::uint32_t kTables = 255;
  Bytes font;
  Put(font, std::string_view("\0\1\0\0", 4));
  PutBe(font, kTables, 2);
  PutBe(font, 128 * 16, 2);  // the search fields for 255 tables
  PutBe(font, 7, 2);
  PutBe(font, kTables * 16 - 128 * 16, 2);
  const std::size_t body_at = 12 + kTables * 16;
  const Bytes body = RandomBytes(random, 1 << 20);
  const std::uint32_t checksum = SfntChecksum(body);
  for (std::uint32_t table = 0; table < kTables; ++table) {
    const std::uint8_t tag[4] = {static_cast<std::uint8_t>('A' + table / 26 / 26),
                                 static_cast<std::uint8_t>('A' + table / 26 % 26),
                                 static_cast<std::uint8_t>('A' + table % 26), 'x'};
    font.insert(font.end(), tag, tag + 4);
    PutBe(font, checksum, 4);
    PutBe(font, body_at + 4 - body_at % 4, 4);
    PutBe(font, body.size(), 4);
  }
  font.resize(body_at + 4 - body_at % 4, 0);
  Put(font, body);
  const FormatFinding font_found = ConfirmFormat(font);
  EXPECT_STREQ(font_found.name, "TrueType font");
  EXPECT_TRUE(font_found.confirmed);
}

}  // namespace
}  // namespace blowpipe::findkey
