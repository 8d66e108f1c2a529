// blowpipe-findkey's format checks, one field at a time. Each format has a valid sample made here
// from fields, its checksums worked out over whatever the fields hold; each structural check has
// a row that makes one field wrong and nothing else, which that check must refuse (or score
// lower, where the check only adds bits). Valid variants that strict checks must still accept
// have a table of their own. Last, what the score costs: choosing one format among many, and the
// bits that inflated bytes earn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <blowpipe/sha1.h>

#include "findkey/format_checks.h"
#include "findkey/formats.h"
#include "findkey/formats_support.h"
#include "tests/support/byte_fields.h"

namespace blowpipe::findkey {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- Writing fields

using test::BytesOf;
using test::Put;
using test::PutBe;
using test::PutLe;
using test::SetBe;
using test::SetLe;
// A text field of `width` bytes, padded with `pad`.
void PutField(Bytes& out, std::string_view text, std::size_t width, char pad = ' ') {
  Put(out, text.substr(0, width));
  out.insert(out.end(), width - std::min(width, text.size()), static_cast<std::uint8_t>(pad));
}

const std::string kText =
    "The keeper counted the fishing boats, checked the ropes and wrote the weather down.\n";

// Bitwise checksums, apart from the program's table-driven ones.
using test::BitwiseCrc32;
using test::BitwiseOggCrc;
std::uint32_t Crc32Of(const Bytes& bytes) {
  return BitwiseCrc32(bytes, 0, bytes.size());
}
// XXH64 with seed 0, in one piece: Zstandard's content checksum is its low 32 bits.
std::uint64_t Xxh64Of(const Bytes& bytes) {
  constexpr std::uint64_t kP1 = 0x9E3779B185EBCA87u, kP2 = 0xC2B2AE3D27D4EB4Fu,
                          kP3 = 0x165667B19E3779F9u, kP4 = 0x85EBCA77C2B2AE63u,
                          kP5 = 0x27D4EB2F165667C5u;
  auto rotl = [](std::uint64_t x, int by) { return x << by | x >> (64 - by); };
  auto load = [&](std::size_t at, int count) {
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[at + i];
    return value;
  };
  auto round = [&](std::uint64_t acc, std::uint64_t lane) {
    return rotl(acc + lane * kP2, 31) * kP1;
  };
  const std::size_t size = bytes.size();
  std::size_t at = 0;
  std::uint64_t h = kP5;
  if (size >= 32) {
    std::uint64_t v[4] = {kP1 + kP2, kP2, 0, 0 - kP1};
    for (; size - at >= 32; at += 32) {
      for (int i = 0; i < 4; ++i) v[i] = round(v[i], load(at + 8 * i, 8));
    }
    h = rotl(v[0], 1) + rotl(v[1], 7) + rotl(v[2], 12) + rotl(v[3], 18);
    for (const std::uint64_t lane : v) h = (h ^ round(0, lane)) * kP1 + kP4;
  }
  h += size;
  for (; size - at >= 8; at += 8) h = rotl(h ^ round(0, load(at, 8)), 27) * kP1 + kP4;
  if (size - at >= 4) {
    h = rotl(h ^ load(at, 4) * kP1, 23) * kP2 + kP3;
    at += 4;
  }
  for (; at < size; ++at) h = rotl(h ^ bytes[at] * kP5, 11) * kP1;
  h = (h ^ h >> 33) * kP2;
  h = (h ^ h >> 29) * kP3;
  return h ^ h >> 32;
}

std::uint32_t Adler32Of(const Bytes& bytes) {
  std::uint32_t a = 1, b = 0;
  for (const std::uint8_t byte : bytes) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  return b << 16 | a;
}

// Raw deflate data of stored blocks, which needs no zlib to make. `bad_block` gives the first
// block the type that does not exist.
Bytes StoredDeflate(const Bytes& content, bool bad_block = false) {
  Bytes out;
  std::size_t at = 0;
  do {
    const std::size_t size = std::min<std::size_t>(content.size() - at, 65535);
    out.push_back(static_cast<std::uint8_t>((at + size == content.size() ? 1 : 0) |
                                            (bad_block && at == 0 ? 6 : 0)));
    PutLe(out, size, 2);
    PutLe(out, ~size & 0xFFFF, 2);
    out.insert(out.end(), content.begin() + static_cast<std::ptrdiff_t>(at),
               content.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
  } while (at < content.size());
  return out;
}

// ---- Samples of the formats, from their fields

struct ZlibFields {
  Bytes content = BytesOf(kText);
  std::uint8_t cmf = 0x78;  // deflate, a 32 KiB window
  bool preset_dictionary = false;
  int check_delta = 0;  // added to the header check
  std::uint32_t adler_xor = 0;
  bool bad_block = false;
};

Bytes ZlibOf(const ZlibFields& f) {
  const std::uint32_t flags = f.preset_dictionary ? 0x20 : 0;
  const std::uint32_t check = (31 - (f.cmf << 8 | flags) % 31) % 31;
  Bytes out = {f.cmf, static_cast<std::uint8_t>(flags | ((check + f.check_delta) & 31))};
  Put(out, StoredDeflate(f.content, f.bad_block));
  PutBe(out, Adler32Of(f.content) ^ f.adler_xor, 4);
  return out;
}

// The optional fields are written as the flags call for them.
struct GzipFields {
  std::uint8_t method = 8;
  std::uint8_t flags = 0;
  std::uint32_t crc_xor = 0;
  std::uint32_t size_xor = 0;
  bool bad_block = false;
  Bytes extra = {};          // FEXTRA: the field after its length
  std::string name = {};     // FNAME, its NUL added
  std::string comment = {};  // FCOMMENT, its NUL added
  std::uint32_t header_crc_xor = 0;
};

Bytes GzipOf(const GzipFields& f) {
  const Bytes content = BytesOf(kText);
  Bytes out = {0x1F, 0x8B, f.method, f.flags, 0, 0, 0, 0, 0, 3};
  if (f.flags & 0x04) {
    PutLe(out, f.extra.size(), 2);
    Put(out, f.extra);
  }
  for (const auto& [flag, text] : {std::pair{0x08, &f.name}, std::pair{0x10, &f.comment}}) {
    if (f.flags & flag) {
      Put(out, *text);
      out.push_back(0);
    }
  }
  if (f.flags & 0x02) PutLe(out, (Crc32Of(out) & 0xFFFF) ^ f.header_crc_xor, 2);
  Put(out, StoredDeflate(content, f.bad_block));
  PutLe(out, Crc32Of(content) ^ f.crc_xor, 4);
  PutLe(out, content.size() ^ f.size_xor, 4);
  return out;
}

struct ZipFields {
  std::uint32_t version = 20;
  std::uint32_t flags = 0;
  std::uint32_t method = 0;  // 0 stored, 8 deflated (in stored blocks)
  std::string name = "notes/keeper.txt";
  std::size_t extra_bytes = 0;
  Bytes content = BytesOf(kText);
  int packed_size_delta = 0;
  std::uint32_t crc_xor = 0;
  bool bad_block = false;
  Bytes data = {};  // for method 8: the data as given, instead of the content deflated
};

// A local file header and its data; no central directory, which the check does not read.
Bytes ZipOf(const ZipFields& f) {
  const bool deflated = f.method == 8;
  const Bytes data = !f.data.empty() ? f.data
                     : deflated      ? StoredDeflate(f.content, f.bad_block)
                                     : f.content;
  const bool descriptor = (f.flags & 0x08) != 0;
  Bytes out = BytesOf(std::string_view("PK\x03\x04", 4));
  PutLe(out, f.version, 2);
  PutLe(out, f.flags, 2);
  PutLe(out, f.method, 2);
  PutLe(out, 0x6000, 2);
  PutLe(out, 0x5A21, 2);
  PutLe(out, descriptor ? 0 : Crc32Of(f.content) ^ f.crc_xor, 4);
  PutLe(out, descriptor ? 0 : data.size() + f.packed_size_delta, 4);
  PutLe(out, descriptor ? 0 : f.content.size(), 4);
  PutLe(out, f.name.size(), 2);
  PutLe(out, f.extra_bytes, 2);
  Put(out, f.name);
  out.insert(out.end(), f.extra_bytes, 0);
  Put(out, data);
  return out;
}

struct PngChunk {
  std::string type;
  Bytes data;
  std::int64_t length = -1;  // as the data's size when negative
  std::uint32_t crc_xor = 0;
};

std::vector<PngChunk> PngChunks() {
  Bytes header;
  PutBe(header, 16, 4);
  PutBe(header, 16, 4);
  header.insert(header.end(), {8, 2, 0, 0, 0});
  return {{"IHDR", header}, {"IDAT", ZlibOf({})}, {"IEND", {}}};
}

Bytes PngOf(const std::vector<PngChunk>& chunks) {
  Bytes out = BytesOf("\x89PNG\r\n\x1A\n");
  for (const PngChunk& chunk : chunks) {
    PutBe(out, chunk.length < 0 ? chunk.data.size() : static_cast<std::uint64_t>(chunk.length), 4);
    const std::size_t typed = out.size();
    Put(out, chunk.type);
    Put(out, chunk.data);
    PutBe(out, BitwiseCrc32(out, typed, out.size()) ^ chunk.crc_xor, 4);
  }
  return out;
}

// A chunk list with one chunk changed.
std::vector<PngChunk> PngWith(std::size_t index, const std::function<void(PngChunk&)>& change) {
  std::vector<PngChunk> chunks = PngChunks();
  change(chunks[index]);
  return chunks;
}

struct JpegSegment {
  std::uint8_t marker;
  Bytes payload;
  std::int64_t length = -1;  // as the payload's size and 2 when negative
};

std::vector<JpegSegment> JpegSegments() {
  return {
      {0xE0, BytesOf(std::string_view("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14))},
      {0xDB, Bytes(65, 1)},
      {0xC0, {8, 0, 8, 0, 8, 1, 1, 0x11, 0}},
      {0xC4, {0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {0xDA, {1, 1, 0, 0, 0x3F, 0}},
  };
}

// The start of image, the segments, the scan's data and the end of image.
Bytes JpegOf(const std::vector<JpegSegment>& segments) {
  Bytes out = {0xFF, 0xD8};
  for (const JpegSegment& segment : segments) {
    out.insert(out.end(), {0xFF, segment.marker});
    PutBe(out, segment.length < 0 ? segment.payload.size() + 2 : segment.length, 2);
    Put(out, segment.payload);
  }
  out.insert(out.end(), {0x3F, 0xFF, 0xD9});
  return out;
}

std::vector<JpegSegment> JpegWith(std::size_t index,
                                  const std::function<void(JpegSegment&)>& change) {
  std::vector<JpegSegment> segments = JpegSegments();
  change(segments[index]);
  return segments;
}

struct ElfFields {
  std::uint8_t elf_class = 2;
  std::uint8_t data = 1;  // 1 little-endian; big-endian otherwise, as the check reads it
  std::uint8_t ident_version = 1;
  std::uint32_t version = 1;
  int header_bytes_delta = 0;
  int program_entry_delta = 0;
  std::uint32_t program_count = 1;
  int section_entry_delta = 0;
  std::uint32_t section_count = 3;
};

Bytes ElfOf(const ElfFields& f) {
  const bool wide = f.elf_class == 2;
  Bytes out = {0x7F, 'E', 'L', 'F', f.elf_class, f.data, f.ident_version};
  out.resize(16, 0);
  auto put = [&](std::uint64_t value, int bytes) {
    f.data == 1 ? PutLe(out, value, bytes) : PutBe(out, value, bytes);
  };
  put(2, 2);     // executable
  put(0x3E, 2);  // machine
  put(f.version, 4);
  for (int address = 0; address < 3; ++address) put(0x1000, wide ? 8 : 4);
  put(0, 4);  // flags
  put((wide ? 64 : 52) + f.header_bytes_delta, 2);
  put((wide ? 56 : 32) + f.program_entry_delta, 2);
  put(f.program_count, 2);
  put((wide ? 64 : 40) + f.section_entry_delta, 2);
  put(f.section_count, 2);
  put(f.section_count > 0 ? f.section_count - 1 : 0, 2);
  return out;
}

struct SqliteFields {
  std::uint32_t page_size = 4096;
  std::uint8_t write_version = 1;
  std::uint8_t read_version = 1;
  std::uint8_t fractions[3] = {64, 32, 32};
};

Bytes SqliteOf(const SqliteFields& f) {
  Bytes out = BytesOf(std::string_view("SQLite format 3\0", 16));
  PutBe(out, f.page_size, 2);
  out.insert(out.end(),
             {f.write_version, f.read_version, 0, f.fractions[0], f.fractions[1], f.fractions[2]});
  out.resize(100, 0);
  out.insert(out.end(), {0x0D, 0, 0, 0, 0, 0x10, 0x00, 0});
  out.resize(512, 0);
  return out;
}

struct TarFields {
  std::string name = "notes/keeper.txt";
  std::string magic = std::string(
      "ustar\0"
      "00",
      8);
  // The checksum field's eight bytes, from the sum it is to hold.
  std::function<std::string(unsigned)> checksum = [](unsigned sum) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%06o", sum);
    return std::string(digits) + std::string("\0 ", 2);
  };
  bool signed_sum = false;  // the sum of the bytes taken as signed, as some old tars wrote it
  int sum_delta = 0;
};

Bytes TarOf(const TarFields& f) {
  Bytes out;
  PutField(out, f.name, 100, '\0');
  PutField(out, "0000644", 8, '\0');
  PutField(out, "0001750", 8, '\0');
  PutField(out, "0001750", 8, '\0');
  PutField(out, "00000000124", 12, '\0');
  PutField(out, "14527041360", 12, '\0');
  PutField(out, "", 8);  // the checksum, as spaces while it is summed
  out.push_back('0');
  out.resize(257, 0);
  Put(out, f.magic);
  PutField(out, "keeper", 32, '\0');
  PutField(out, "keeper", 32, '\0');
  out.resize(512, 0);
  int sum = 0;
  for (const std::uint8_t byte : out) sum += f.signed_sum ? static_cast<std::int8_t>(byte) : byte;
  const std::string field = f.checksum(static_cast<unsigned>(sum + f.sum_delta));
  std::copy(field.begin(), field.end(), out.begin() + 148);
  Put(out, kText);
  out.resize(2048, 0);
  return out;
}

struct XzFields {
  std::uint8_t reserved = 0;
  std::uint8_t check = 0x04;
  std::uint32_t crc_xor = 0;
};

Bytes XzOf(const XzFields& f) {
  Bytes out =
      BytesOf(std::string_view("\xFD"
                               "7zXZ\0",
                               6));
  out.insert(out.end(), {f.reserved, f.check});
  PutLe(out, BitwiseCrc32(out, 6, 8) ^ f.crc_xor, 4);
  out.insert(out.end(), {0x02, 0x00, 0x21, 0x01, 0x16, 0x00, 0x00, 0x00});
  return out;
}

struct ZstdBlock {
  bool last;
  int type;              // 0 raw, 1 RLE, 2 compressed, 3 reserved
  Bytes content;         // the raw content; for RLE the byte repeated, `size` times
  std::size_t size = 0;  // for RLE and compressed blocks
};

// A frame: its descriptor and the header fields after it as given, then the blocks and the
// checksum if given.
Bytes ZstdOf(std::uint8_t descriptor, const Bytes& header_fields,
             const std::vector<ZstdBlock>& blocks, const Bytes& checksum = {}) {
  Bytes out = {0x28, 0xB5, 0x2F, 0xFD, descriptor};
  Put(out, header_fields);
  for (const ZstdBlock& block : blocks) {
    const std::size_t size = block.type == 0 ? block.content.size() : block.size;
    PutLe(out, size << 3 | static_cast<std::size_t>(block.type) << 1 | (block.last ? 1 : 0), 3);
    Put(out, block.content);
  }
  Put(out, checksum);
  return out;
}

// A single segment frame with a one-byte content size: a raw block of text.
Bytes ZstdRaw(std::size_t declared, int type = 0) {
  return ZstdOf(0x20, {static_cast<std::uint8_t>(declared)}, {{true, type, BytesOf(kText)}});
}

// A compressed block of raw literals and no sequences, the literals' one-byte header holding
// `declared` for their size.
ZstdBlock ZstdRawLiterals(std::size_t declared, bool last = true) {
  Bytes block = {static_cast<std::uint8_t>(declared << 3)};
  Put(block, BytesOf("hello world!"));
  block.push_back(0x00);
  const std::size_t size = block.size();
  return {last, 2, std::move(block), size};
}

// A compressed block of `stored` raw literals and no sequences, the literals' two-byte header
// (size format 1, a 12-bit size) holding `declared` for their size.
ZstdBlock ZstdLongRawLiterals(std::size_t declared, std::size_t stored) {
  Bytes block = {static_cast<std::uint8_t>(0x04 | (declared & 0x0F) << 4),
                 static_cast<std::uint8_t>(declared >> 4)};
  block.insert(block.end(), stored, 'k');
  block.push_back(0x00);
  const std::size_t size = block.size();
  return {true, 2, std::move(block), size};
}

// A compressed block of literals of `type` (2 Huffman-coded, 3 treeless) with a three-byte
// header, 12 regenerated from 8 stored, and no sequences.
ZstdBlock ZstdCodedLiterals(int type, bool last = true) {
  Bytes block;
  PutLe(block, static_cast<std::uint32_t>(type) | 12u << 4 | 8u << 14, 3);
  block.insert(block.end(), 8, 0x5A);
  block.push_back(0x00);
  const std::size_t size = block.size();
  return {last, 2, std::move(block), size};
}

struct LzmaFields {
  std::uint8_t properties = 0x5D;  // lc 3, lp 0, pb 2
  std::uint32_t dictionary = 1u << 23;
  std::uint64_t size = kText.size();
  std::uint8_t first = 0;  // the range coder's first byte
};

// The 13-byte header, then range-coded bytes, which nothing reads.
Bytes LzmaOf(const LzmaFields& f) {
  Bytes out = {f.properties};
  PutLe(out, f.dictionary, 4);
  PutLe(out, f.size, 8);
  out.push_back(f.first);
  out.insert(out.end(), 40, 0xA5);
  return out;
}

struct LzipFields {
  std::uint8_t version = 1;
  std::uint8_t dictionary = 0x17;  // 8 MiB
  std::uint8_t first = 0;
  int member_size_delta = 0;
};

// One member: the header, range-coded bytes and the trailer (CRC-32, data size, member size).
Bytes LzipOf(const LzipFields& f) {
  Bytes out = BytesOf("LZIP");
  out.insert(out.end(), {f.version, f.dictionary, f.first});
  out.insert(out.end(), 40, 0xA5);
  PutLe(out, Crc32Of(BytesOf(kText)), 4);
  PutLe(out, kText.size(), 8);
  PutLe(out, out.size() + 8 + static_cast<std::size_t>(f.member_size_delta), 8);
  return out;
}

// XXH32 with seed 0 of fewer than 16 bytes, all an LZ4 frame descriptor holds.
std::uint32_t ShortXxh32Of(const Bytes& bytes) {
  constexpr std::uint32_t kP1 = 0x9E3779B1u, kP2 = 0x85EBCA77u, kP3 = 0xC2B2AE3Du,
                          kP4 = 0x27D4EB2Fu, kP5 = 0x165667B1u;
  auto rotl = [](std::uint32_t x, int by) { return x << by | x >> (32 - by); };
  std::uint32_t h = kP5 + static_cast<std::uint32_t>(bytes.size());
  std::size_t at = 0;
  for (; bytes.size() - at >= 4; at += 4) {
    const std::uint32_t lane = bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                               static_cast<std::uint32_t>(bytes[at + 3]) << 24;
    h = rotl(h + lane * kP3, 17) * kP4;
  }
  for (; at < bytes.size(); ++at) h = rotl(h + bytes[at] * kP5, 11) * kP1;
  h = (h ^ h >> 15) * kP2;
  h = (h ^ h >> 13) * kP3;
  return h ^ h >> 16;
}

struct Lz4Fields {
  std::uint8_t flags = 0x60;  // version 01, independent blocks
  std::uint8_t block = 0x40;  // blocks of at most 64 KiB
  Bytes optional = {};        // the content size and dictionary ID, as the flags call for
  std::uint8_t checksum_xor = 0;
  std::vector<Bytes> blocks = {BytesOf(kText)};  // each stored uncompressed
  std::uint32_t first_size = 0;                  // the first block's size field when not 0
};

// A frame: the descriptor and its checksum, the blocks (with placeholder checksums when the
// flags call for them, which nothing reads) and the end mark.
Bytes Lz4Of(const Lz4Fields& f) {
  Bytes descriptor = {f.flags, f.block};
  Put(descriptor, f.optional);
  Bytes out = {0x04, 0x22, 0x4D, 0x18};
  Put(out, descriptor);
  out.push_back(static_cast<std::uint8_t>((ShortXxh32Of(descriptor) >> 8) ^ f.checksum_xor));
  for (std::size_t i = 0; i < f.blocks.size(); ++i) {
    const std::uint32_t stored = 0x80000000u | static_cast<std::uint32_t>(f.blocks[i].size());
    PutLe(out, i == 0 && f.first_size != 0 ? f.first_size : stored, 4);
    Put(out, f.blocks[i]);
    if (f.flags & 0x10) out.insert(out.end(), 4, 0xEE);
  }
  PutLe(out, 0, 4);
  return out;
}

// An OpenPGP packet: in the old format with a length of one, two or four bytes (0, 1, 2) or
// none (3), or in the new format (4).
Bytes PgpOf(int tag, const Bytes& body, int form = 0) {
  Bytes out;
  if (form == 4) {
    out.push_back(static_cast<std::uint8_t>(0xC0 | tag));
    if (body.size() < 192) {
      out.push_back(static_cast<std::uint8_t>(body.size()));
    } else {
      PutBe(out, body.size() - 192 + (192 << 8), 2);
    }
  } else {
    out.push_back(static_cast<std::uint8_t>(0x80 | tag << 2 | form));
    if (form < 3) PutBe(out, body.size(), 1 << form);
  }
  Put(out, body);
  return out;
}

const Bytes kPgpKeyId = {0x3D, 0xE6, 0x9A, 0x8D, 0xB2, 0xBE, 0x31, 0xC9};

// A symmetric session key: a version, a cipher, an S2K specifier (a salt past type 0, a count
// past type 1, so that type 2 is as long as an iterated one) and no encrypted key.
Bytes PgpSymmetricKey(std::uint8_t version = 4, std::uint8_t cipher = 9, std::uint8_t s2k = 3,
                      std::uint8_t hash = 8) {
  Bytes body = {version, cipher, s2k, hash};
  if (s2k != 0) Put(body, kPgpKeyId);  // the salt
  if (s2k >= 2) body.push_back(0xFF);  // the count
  return PgpOf(3, body);
}

// An MPI of `bits` bits, its first byte `top`.
Bytes PgpMpi(std::uint32_t bits, std::uint8_t top) {
  Bytes out;
  PutBe(out, bits, 2);
  out.push_back(top);
  out.insert(out.end(), (bits + 7) / 8 - 1, 0x6B);
  return out;
}

// A public-key session key of version 3 to the key ID, its algorithm and encrypted key as given.
Bytes PgpPublicKey(const Bytes& encrypted, std::uint8_t algorithm = 1, std::uint8_t version = 3) {
  Bytes body = {version};
  Put(body, kPgpKeyId);
  body.push_back(algorithm);
  Put(body, encrypted);
  return PgpOf(1, body, 1);
}

// Symmetrically encrypted and integrity protected data, of `version`.
Bytes PgpProtectedData(std::uint8_t version = 1) {
  Bytes body = {version};
  body.insert(body.end(), 60, 0xC7);
  return PgpOf(18, body, 4);
}

// A literal data packet: its format letter, the name, a date and the text.
Bytes PgpLiteral(std::uint8_t format = 'b', std::string_view name = "keeper.txt",
                 int length_delta = 0, int form = 4) {
  Bytes body = {format, static_cast<std::uint8_t>(name.size())};
  Put(body, name);
  PutBe(body, 1700000000, 4);
  Put(body, kText);
  Bytes packet = PgpOf(11, body, form);
  packet[1] = static_cast<std::uint8_t>(packet[1] + length_delta);
  return packet;
}

struct PgpSignatureFields {
  std::uint8_t version = 3;
  std::uint8_t type = 0;  // of a binary document
  std::uint8_t hash = 8;  // SHA-256
  std::uint8_t algorithm = 1;
  std::uint8_t nested = 1;
  std::size_t extra_bytes = 0;
};

// A one-pass signature packet.
Bytes PgpOnePass(const PgpSignatureFields& f = {}) {
  Bytes body = {f.version, f.type, f.hash, f.algorithm};
  Put(body, kPgpKeyId);
  body.push_back(f.nested);
  body.insert(body.end(), f.extra_bytes, 0);
  return PgpOf(4, body);
}

// A compressed packet of indeterminate length, as gpg writes it: the algorithm, then the data.
Bytes PgpCompressed(std::uint8_t algorithm, const Bytes& data) {
  Bytes body = {algorithm};
  Put(body, data);
  return PgpOf(8, body, 3);
}

struct ArMember {
  std::string name;
  Bytes data;
  std::string date = "1700000000";
  std::string uid = "0";
  std::string gid = "0";
  std::string mode = "100644";
  std::string size = {};  // the data's size when empty
  bool blank_size = false;
  std::string terminator = "`\n";
};

Bytes ArOf(const std::vector<ArMember>& members) {
  Bytes out = BytesOf("!<arch>\n");
  for (const ArMember& m : members) {
    PutField(out, m.name, 16);
    PutField(out, m.date, 12);
    PutField(out, m.uid, 6);
    PutField(out, m.gid, 6);
    PutField(out, m.mode, 8);
    PutField(out, m.blank_size ? "" : m.size.empty() ? std::to_string(m.data.size()) : m.size, 10);
    Put(out, m.terminator);
    Put(out, m.data);
    if (m.data.size() % 2 == 1) out.push_back('\n');
  }
  return out;
}

std::vector<ArMember> ArMembers() {
  return {{"notes.txt/", BytesOf(kText)}, {"keeper.o/", Bytes(300, 0x90)}};
}

std::vector<ArMember> ArWith(std::size_t index, const std::function<void(ArMember&)>& change) {
  std::vector<ArMember> members = ArMembers();
  change(members[index]);
  return members;
}

std::vector<ArMember> DebMembers() {
  return {{"debian-binary", BytesOf("2.0\n")},
          {"control.tar.xz", Bytes(200, 0xFD)},
          {"data.tar.xz", Bytes(900, 0xFD)}};
}

std::vector<ArMember> DebWith(const std::function<void(ArMember&)>& change) {
  std::vector<ArMember> members = DebMembers();
  change(members[0]);
  return members;
}

struct PackObject {
  int type = 3;
  Bytes content = BytesOf(kText);
  int size_delta = 0;    // added to the size the header declares
  ZlibFields zlib = {};  // its content replaced by `content`
  Bytes base = {};       // for deltas: the offset's bytes or the base's name
};

struct PackFields {
  std::uint32_t version = 2;
  std::vector<PackObject> objects = {PackObject{}, PackObject{1, BytesOf("tree 4b82\n\nkept\n")}};
  std::uint8_t trailer_xor = 0;
};

Bytes PackOf(const PackFields& f) {
  Bytes out = BytesOf("PACK");
  PutBe(out, f.version, 4);
  PutBe(out, f.objects.size(), 4);
  for (const PackObject& object : f.objects) {
    std::uint64_t size = object.content.size() + object.size_delta;
    const auto first = static_cast<std::uint8_t>(object.type << 4 | (size & 15));
    size >>= 4;
    out.push_back(static_cast<std::uint8_t>(first | (size ? 0x80 : 0)));
    for (; size; size >>= 7) {
      out.push_back(static_cast<std::uint8_t>((size & 0x7F) | (size > 0x7F ? 0x80 : 0)));
    }
    Put(out, object.base);
    ZlibFields zlib = object.zlib;
    zlib.content = object.content;
    Put(out, ZlibOf(zlib));
  }
  Sha1 hash;
  hash.Init();
  hash.Update(out);
  std::uint8_t digest[20];
  hash.Final(digest);
  digest[19] ^= f.trailer_xor;
  out.insert(out.end(), digest, digest + 20);
  return out;
}

PackFields PackWith(const std::function<void(PackObject&)>& change) {
  PackFields fields;
  change(fields.objects[0]);
  return fields;
}

// A loose object: the header, then the text unless `text` is false.
Bytes GitObjectOf(std::string_view header, std::size_t cut = 0, bool text = true) {
  ZlibFields f;
  f.content = BytesOf(header);
  if (text) Put(f.content, kText);
  Bytes out = ZlibOf(f);
  if (cut > 0) out.resize(cut);
  return out;
}

std::string GitHeader(std::string_view type) {
  return std::string(type) + " " + std::to_string(kText.size()) + std::string(1, '\0');
}

struct SevenZipFields {
  std::uint8_t major = 0;
  std::uint32_t start_crc_xor = 0;
  std::uint32_t next_crc_xor = 0;
  std::size_t cut = 0;  // bytes cut from the end
};

Bytes SevenZipOf(const SevenZipFields& f) {
  const Bytes packed(300, 0x5D);
  const Bytes next = {0x01, 0x04, 0x06, 0x00, 0x01, 0x09, 0x80, 0x00, 0x07, 0x0B, 0x01, 0x00};
  Bytes out = BytesOf(std::string_view("7z\xBC\xAF\x27\x1C", 6));
  out.insert(out.end(), {f.major, 4});
  Bytes start;
  PutLe(start, packed.size(), 8);
  PutLe(start, next.size(), 8);
  PutLe(start, Crc32Of(next) ^ f.next_crc_xor, 4);
  PutLe(out, Crc32Of(start) ^ f.start_crc_xor, 4);
  Put(out, start);
  Put(out, packed);
  Put(out, next);
  out.resize(out.size() - f.cut);
  return out;
}

struct Rar4Fields {
  std::uint8_t type = 0x73;
  std::uint32_t header_bytes = 13;
  std::uint32_t crc_xor = 0;
};

Bytes Rar4Of(const Rar4Fields& f) {
  Bytes out = BytesOf(std::string_view("Rar!\x1A\x07\x00", 7));
  Bytes header = {0, 0, f.type, 0, 0};
  PutLe(header, f.header_bytes, 2);
  header.resize(13, 0);
  SetLe(header, 0,
        (BitwiseCrc32(header, 2, std::min<std::size_t>(13, f.header_bytes)) ^ f.crc_xor) & 0xFFFF,
        2);
  Put(out, header);
  out.insert(out.end(), 200, 0x74);
  return out;
}

struct Rar5Fields {
  Bytes size = {3};  // the header's size, as a variable-length integer
  Bytes header = {1, 0, 0};
  std::uint32_t crc_xor = 0;
  std::size_t crc_bytes = SIZE_MAX;  // of the size and header, those the CRC covers
};

Bytes Rar5Of(const Rar5Fields& f) {
  Bytes checked = f.size;
  Put(checked, f.header);
  Bytes out = BytesOf(std::string_view("Rar!\x1A\x07\x01\x00", 8));
  PutLe(out, BitwiseCrc32(checked, 0, std::min(f.crc_bytes, checked.size())) ^ f.crc_xor, 4);
  Put(out, checked);
  out.insert(out.end(), 200, 0x02);
  return out;
}

struct CabFields {
  std::uint32_t reserved1 = 0;
  std::uint32_t reserved2 = 0;
  std::uint32_t reserved3 = 0;
  std::uint8_t minor = 3;
  std::uint8_t major = 1;
  std::uint32_t flags = 0;
  std::uint32_t folders = 1;
  std::uint32_t files = 1;
  int files_at_delta = 0;
  int cabinet_bytes_delta = 0;
  int data_at_delta = 0;
  std::uint32_t compression = 1;  // MSZIP
};

// A cabinet of one file in one folder, with a reserve area of 8 bytes where the flags ask for
// one.
Bytes CabOf(const CabFields& f) {
  const std::string name = "keeper.txt";
  const std::size_t reserve = (f.flags & 0x0004) ? 4 + 8 : 0;
  const std::size_t folders_at = 36 + reserve;
  const std::size_t files_at = folders_at + 8 * std::max<std::uint32_t>(1, f.folders);
  const std::size_t data_at = files_at + 16 + name.size() + 1;
  const std::size_t total = data_at + 8 + kText.size();
  Bytes out = BytesOf("MSCF");
  PutLe(out, f.reserved1, 4);
  PutLe(out, total + f.cabinet_bytes_delta, 4);
  PutLe(out, f.reserved2, 4);
  PutLe(out, files_at + f.files_at_delta, 4);
  PutLe(out, f.reserved3, 4);
  out.insert(out.end(), {f.minor, f.major});
  PutLe(out, f.folders, 2);
  PutLe(out, f.files, 2);
  PutLe(out, f.flags, 2);
  PutLe(out, 0x1234, 2);
  PutLe(out, 0, 2);
  if (reserve) {
    PutLe(out, 8, 4);  // its size, and none in the folders and data blocks
    out.insert(out.end(), 8, 0xFF);
  }
  for (std::size_t folder = 0; folder < std::max<std::uint32_t>(1, f.folders); ++folder) {
    PutLe(out, data_at + f.data_at_delta, 4);
    PutLe(out, 1, 2);
    PutLe(out, f.compression, 2);
  }
  PutLe(out, kText.size(), 4);
  PutLe(out, 0, 4);
  PutLe(out, 0, 2);
  PutLe(out, 0x5A21, 2);
  PutLe(out, 0x6000, 2);
  PutLe(out, 0x20, 2);
  Put(out, name);
  out.push_back(0);
  PutLe(out, 0, 4);
  PutLe(out, kText.size(), 2);
  PutLe(out, kText.size(), 2);
  Put(out, kText);
  return out;
}

// A GIF: its header and screen with a global palette of 16 colours (or none), the blocks as
// given, and the trailer.
Bytes GifOf(const Bytes& blocks, std::string_view version = "GIF89a", bool palette = true) {
  Bytes out = BytesOf(version);
  PutLe(out, 16, 2);
  PutLe(out, 16, 2);
  out.insert(out.end(), {static_cast<std::uint8_t>(palette ? 0xF3 : 0x70), 0, 0});
  // Colours from 0x40 up: none of them an introducer, so a palette skipped wrongly shows.
  if (palette) {
    for (int i = 0; i < 48; ++i) out.push_back(static_cast<std::uint8_t>(0x40 + i));
  }
  Put(out, blocks);
  out.push_back(0x3B);
  return out;
}

Bytes GifControl(std::uint8_t size = 4, std::uint8_t terminator = 0) {
  Bytes out = {0x21, 0xF9, size};
  out.insert(out.end(), size, 0);
  out.push_back(terminator);
  if (terminator != 0) out.insert(out.end(), terminator, 0x11), out.push_back(0);
  return out;
}
Bytes GifExtension(std::uint8_t label, std::uint8_t first_block) {
  Bytes out = {0x21, label, first_block};
  out.insert(out.end(), first_block, 'N');
  out.insert(out.end(), {3, 1, 0, 0, 0});
  return out;
}
Bytes GifImage(std::uint8_t code_size = 4, bool local_palette = false) {
  Bytes out = {0x2C, 0, 0, 0, 0, 16, 0, 16, 0, static_cast<std::uint8_t>(local_palette ? 0x81 : 0)};
  if (local_palette) out.insert(out.end(), 12, 0x55);
  out.push_back(code_size);
  out.push_back(20);
  out.insert(out.end(), 20, 0xA7);
  out.push_back(0);
  return out;
}
Bytes Joined(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) Put(out, part);
  return out;
}

Bytes RiffOf(std::string_view form, const Bytes& chunks, const Bytes& after = {}) {
  Bytes out = BytesOf("RIFF");
  PutLe(out, 4 + chunks.size(), 4);
  Put(out, form);
  Put(out, chunks);
  Put(out, after);
  return out;
}
Bytes Chunk(std::string_view id, const Bytes& data) {
  Bytes out = BytesOf(id);
  PutLe(out, data.size(), 4);
  Put(out, data);
  if (data.size() % 2 == 1) out.push_back(0);
  return out;
}

struct WaveFields {
  std::uint32_t tag = 1;
  std::uint32_t channels = 2;
  std::uint32_t rate = 44100;
  std::uint32_t sample_bits = 16;
  int block_align_delta = 0;
  int byte_rate_delta = 0;
  std::string data_id = "data";
};

Bytes WaveOf(const WaveFields& f) {
  const std::uint32_t block_align = f.channels * ((f.sample_bits + 7) / 8) + f.block_align_delta;
  Bytes format;
  PutLe(format, f.tag, 2);
  PutLe(format, f.channels, 2);
  PutLe(format, f.rate, 4);
  PutLe(format, f.rate * block_align + f.byte_rate_delta, 4);
  PutLe(format, block_align, 2);
  PutLe(format, f.sample_bits, 2);
  // Samples of 0x80: no printable identifier where a chunk walked wrongly would look for one.
  return RiffOf("WAVE", Joined({Chunk("fmt ", format), Chunk(f.data_id, Bytes(400, 0x80))}));
}

Bytes AviOf(std::string_view first = "LIST", std::string_view list_type = "hdrl") {
  Bytes header_list = BytesOf(list_type);
  Put(header_list, Chunk("avih", Bytes(56, 0)));
  Bytes movie = BytesOf("movi");
  Put(movie, Chunk("00dc", Bytes(300, 0x80)));
  return RiffOf("AVI ", Joined({Chunk(first, header_list), Chunk("LIST", movie)}));
}

struct OggPage {
  std::uint8_t flags = 0;
  Bytes body = Bytes(100, 0x5A);
  std::string capture = std::string("OggS\0", 5);
  std::uint32_t crc_xor = 0;
};

Bytes OggOf(const std::vector<OggPage>& pages) {
  Bytes out;
  for (std::size_t number = 0; number < pages.size(); ++number) {
    const OggPage& p = pages[number];
    Bytes page = BytesOf(p.capture);
    page.push_back(p.flags);
    PutLe(page, number * 1024, 8);
    PutLe(page, 0x4B454550, 4);
    PutLe(page, number, 4);
    PutLe(page, 0, 4);
    Bytes lacing(p.body.size() / 255, 255);
    lacing.push_back(static_cast<std::uint8_t>(p.body.size() % 255));
    page.push_back(static_cast<std::uint8_t>(lacing.size()));
    Put(page, lacing);
    Put(page, p.body);
    SetLe(page, 22, BitwiseOggCrc(page) ^ p.crc_xor, 4);
    Put(out, page);
  }
  return out;
}

std::vector<OggPage> OggPages() {
  std::vector<OggPage> pages(3);
  pages[0].flags = 0x02;
  pages[0].body = BytesOf(std::string_view("\x01vorbis\0\0\0\0\x02\x44\xAC\0\0", 16));
  pages[2].body = Bytes(600, 0x33);
  return pages;
}

std::vector<OggPage> OggWith(std::size_t index, const std::function<void(OggPage&)>& change) {
  std::vector<OggPage> pages = OggPages();
  change(pages[index]);
  return pages;
}

// An ID3v2 frame of text: its id, its size (syncsafe in version 2.4 where `syncsafe`), flags.
Bytes Id3Frame(int major, std::string_view id, std::size_t text_bytes, bool syncsafe = true) {
  Bytes out = BytesOf(id);
  const std::size_t size = 1 + text_bytes;
  if (major == 2) {
    PutBe(out, size, 3);
  } else if (major == 4 && syncsafe) {
    for (int shift = 21; shift >= 0; shift -= 7) out.push_back((size >> shift) & 0x7F);
    PutBe(out, 0, 2);
  } else {
    PutBe(out, size, 4);
    PutBe(out, 0, 2);
  }
  out.push_back(0);  // ISO-8859-1
  out.insert(out.end(), text_bytes, 'k');
  return out;
}

struct Id3Fields {
  int major = 3;
  std::uint8_t revision = 0;
  std::uint8_t flags = 0;
  Bytes frames = Joined({Id3Frame(3, "TIT2", 20), Id3Frame(3, "TPE1", 12)});
  std::size_t padding = 40;
  int size_delta = 0;
  bool size_not_syncsafe = false;
  Bytes mpeg = {0xFF, 0xFB, 0x90, 0x64};  // MPEG-1 layer III, 128 kbit/s, 44.1 kHz
};

Bytes Id3Of(const Id3Fields& f) {
  Bytes out = BytesOf("ID3");
  out.insert(out.end(), {static_cast<std::uint8_t>(f.major), f.revision, f.flags});
  const std::size_t size = f.frames.size() + f.padding + f.size_delta;
  for (int shift = 21; shift >= 0; shift -= 7) out.push_back((size >> shift) & 0x7F);
  if (f.size_not_syncsafe) out[8] |= 0x80;
  Put(out, f.frames);
  out.insert(out.end(), f.padding, 0);
  if (f.flags & 0x10) {
    Put(out, "3DI");
    out.insert(out.end(), out.begin() + 3, out.begin() + 10);
  }
  for (int frame = 0; frame < 3; ++frame) {
    Put(out, f.mpeg);
    out.insert(out.end(), 413, 0x55);
  }
  return out;
}

struct SfntTable {
  std::string tag;
  Bytes data;
  std::uint32_t checksum_xor = 0;
  std::int64_t offset = -1;  // laid out after the last table when negative
  std::size_t misalign = 0;  // bytes put before the table
};

struct SfntFields {
  std::string version = std::string("\0\1\0\0", 4);
  std::vector<SfntTable> tables = {};
  int count_delta = 0;
  int search_range_delta = 0;
  int selector_delta = 0;
  int range_shift_delta = 0;
  std::size_t cut = 0;
};

std::vector<SfntTable> SfntTables() {
  Bytes head(54, 0x01);
  SetBe(head, 8, 0x1234ABCD, 4);  // the checksum adjustment, left out of the sum
  SetBe(head, 12, 0x5F0F3CF5, 4);
  return {{"OS/2", Bytes(96, 0x02)},   {"cmap", Bytes(262, 0x03)},
          {"glyf", Bytes(1001, 0x04)}, {"head", head},
          {"hhea", Bytes(36, 0x05)},   {"maxp", Bytes(32, 0x06)}};
}

// The table directory, its checksums worked out over the bytes where each record points.
Bytes SfntOf(SfntFields f) {
  if (f.tables.empty()) f.tables = SfntTables();
  const std::size_t count = f.tables.size();
  std::uint32_t selector = 0;
  while ((2u << selector) <= count) ++selector;
  Bytes out = BytesOf(f.version);
  PutBe(out, count + f.count_delta, 2);
  PutBe(out, (16u << selector) + f.search_range_delta, 2);
  PutBe(out, selector + f.selector_delta, 2);
  PutBe(out, count * 16 - (16u << selector) + f.range_shift_delta, 2);
  std::vector<std::size_t> offsets;
  Bytes body;
  std::size_t at = 12 + 16 * count;
  for (const SfntTable& table : f.tables) {
    body.insert(body.end(), table.misalign, 0);
    at += table.misalign;
    offsets.push_back(table.offset < 0 ? at : static_cast<std::size_t>(table.offset));
    Put(body, table.data);
    const std::size_t padded = (table.data.size() + 3) / 4 * 4;
    body.insert(body.end(), padded - table.data.size(), 0);
    at += padded;
  }
  for (std::size_t i = 0; i < count; ++i) {
    Put(out, f.tables[i].tag);
    PutBe(out, 0, 4);
    PutBe(out, offsets[i], 4);
    PutBe(out, f.tables[i].data.size(), 4);
  }
  Put(out, body);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t sum = 0;
    for (std::size_t word = 0; word < f.tables[i].data.size(); word += 4) {
      std::uint32_t value = 0;
      for (std::size_t k = 0; k < 4; ++k) {
        const std::size_t byte = offsets[i] + word + k;
        value = value << 8 | (word + k < f.tables[i].data.size() ? out[byte] : 0);
      }
      if (!(f.tables[i].tag == "head" && word == 8)) sum += value;
    }
    SetBe(out, 12 + 16 * i + 4, sum ^ f.tables[i].checksum_xor, 4);
  }
  out.resize(out.size() - f.cut);
  return out;
}

SfntFields SfntWith(std::size_t index, const std::function<void(SfntTable&)>& change) {
  SfntFields fields;
  fields.tables = SfntTables();
  change(fields.tables[index]);
  return fields;
}

struct PfbFields {
  std::string clear = "%!PS-AdobeFont-1.0: KeeperSerif 001.001\n/FontName /KeeperSerif def\n";
  std::uint8_t length_high = 0;
  std::uint8_t second_marker = 0x80;
  std::uint8_t second_type = 2;
};

Bytes PfbOf(const PfbFields& f) {
  Bytes out = {0x80, 0x01};
  PutLe(out, f.clear.size(), 3);
  out.push_back(f.length_high);
  Put(out, f.clear);
  out.insert(out.end(), {f.second_marker, f.second_type});
  PutLe(out, 300, 4);
  out.insert(out.end(), 300, 0xD9);
  out.insert(out.end(), {0x80, 0x01});
  PutLe(out, 13, 4);
  Put(out, "\ncleartomark\n");
  out.insert(out.end(), {0x80, 0x03});
  return out;
}

// A constant pool with every kind of entry, its indices within the pool of 21 slots.
struct JavaFields {
  std::uint32_t minor = 0;
  std::uint32_t major = 65;
  std::int64_t count = -1;                  // 21 when negative
  std::function<void(Bytes&)> change = {};  // applied to the pool
};

// Where each entry of the pool lies, to damage one.
constexpr std::size_t kMethodRefAt = 0;    // 1: method 2, 3
constexpr std::size_t kClassAt = 5;        // 2: class 4
constexpr std::size_t kNameTypeAt = 8;     // 3: name and type 5, 6
constexpr std::size_t kObjectNameAt = 13;  // 4: "java/lang/Object"
constexpr std::size_t kHandleAt = 47;      // 7: method handle, kind 5, method 1
constexpr std::size_t kDynamicAt = 54;     // 9: invoke dynamic 0, 3
constexpr std::size_t kConstantAt = 59;    // 10: dynamic 0, 3

Bytes JavaOf(const JavaFields& f) {
  Bytes pool;
  auto utf8 = [&](std::string_view text) {
    pool.push_back(1);
    PutBe(pool, text.size(), 2);
    Put(pool, text);
  };
  auto entry = [&](int tag, std::initializer_list<int> fields) {
    pool.push_back(static_cast<std::uint8_t>(tag));
    for (const int field : fields) PutBe(pool, field, 2);
  };
  entry(10, {2, 3});
  entry(7, {4});
  entry(12, {5, 6});
  utf8("java/lang/Object");
  utf8("<init>");
  utf8("()V");
  pool.insert(pool.end(), {15, 5, 0, 1});
  entry(16, {6});
  entry(18, {0, 3});
  entry(17, {0, 3});
  pool.push_back(5);
  PutBe(pool, 0x0102030405060708u, 8);
  pool.push_back(6);
  PutBe(pool, 0x400921FB54442D18u, 8);
  pool.push_back(3);
  PutBe(pool, 42, 4);
  pool.push_back(4);
  PutBe(pool, 0x40490FDB, 4);
  entry(8, {18});
  utf8("keeper");
  entry(19, {18});
  entry(20, {18});
  if (f.change) f.change(pool);
  Bytes out = {0xCA, 0xFE, 0xBA, 0xBE};
  PutBe(out, f.minor, 2);
  PutBe(out, f.major, 2);
  PutBe(out, f.count < 0 ? 21 : f.count, 2);
  Put(out, pool);
  out.insert(out.end(), {0x00, 0x21, 0, 2, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0});
  return out;
}

JavaFields JavaPoolWith(std::size_t at, std::uint32_t value, int bytes = 2) {
  JavaFields fields;
  fields.change = [=](Bytes& pool) { SetBe(pool, at, value, bytes); };
  return fields;
}

struct PeFields {
  std::uint32_t pe_at = 0x80;
  std::string signature = std::string("PE\0\0", 4);
  std::uint32_t machine = 0x8664;
  std::uint32_t sections = 3;
  std::uint32_t magic = 0x20B;
  std::uint32_t directories = 16;
  int optional_bytes_delta = 0;
};

Bytes PeOf(const PeFields& f) {
  // The PE header where e_lfanew says, even over the DOS header when that is at 2.
  Bytes out = BytesOf("MZ");
  out.resize(f.pe_at, 0);
  const std::size_t fixed = f.magic == 0x10B ? 96 : 112;
  Put(out, f.signature);
  PutLe(out, f.machine, 2);
  PutLe(out, f.sections, 2);
  PutLe(out, 0x65000000, 4);
  PutLe(out, 0, 8);
  PutLe(out, fixed + 8 * f.directories + f.optional_bytes_delta, 2);
  PutLe(out, 0x22, 2);
  Bytes optional;
  PutLe(optional, f.magic, 2);
  optional.resize(fixed - 4, 0x01);
  PutLe(optional, f.directories, 4);
  optional.resize(fixed + 8 * f.directories, 0);
  Put(out, optional);
  for (const char* name : {".text", ".data", ".reloc"}) PutField(out, name, 40, '\0');
  out.insert(out.end(), 512, 0xCC);
  SetLe(out, 0x3C, f.pe_at, 4);
  return out;
}

// ---- The tables

struct Sample {
  const char* name;   // the sample, in messages and as the rows name it
  const char* found;  // the name ConfirmFormat gives it
  std::function<Bytes()> make;
  bool needs_inflate = false;   // judged by its header alone without zlib
  bool signature_only = false;  // nothing beyond the signature to confirm it by
};

// One valid sample for each format: every check of the format passes.
const std::vector<Sample>& Samples() {
  static const std::vector<Sample> samples = {
      {"gzip", "gzip compressed data", [] { return GzipOf({}); }, true},
      {"zlib", "zlib compressed data", [] { return ZlibOf({}); }, true},
      {"zip stored", "Zip archive", [] { return ZipOf({}); }},
      {"zip deflated", "Zip archive", [] { return ZipOf({.method = 8}); }, true},
      {"PNG", "PNG image", [] { return PngOf(PngChunks()); }},
      {"JPEG", "JPEG image", [] { return JpegOf(JpegSegments()); }},
      {"PDF", "PDF document", [] { return BytesOf("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj\n"); },
       false, true},
      {"ELF", "ELF file", [] { return ElfOf({}); }},
      {"SQLite", "SQLite 3 database", [] { return SqliteOf({}); }},
      {"tar", "tar archive", [] { return TarOf({}); }},
      {"bzip2", "bzip2 compressed data",
       [] { return BytesOf(std::string_view("BZh91AY&SY\x12\x34\x56\x78\0\0", 16)); }},
      {"xz", "XZ compressed data", [] { return XzOf({}); }},
      {"Zstandard", "Zstandard compressed data", [] { return ZstdRaw(kText.size()); }},
      {"ar", "ar archive", [] { return ArOf(ArMembers()); }},
      {"deb", "Debian binary package", [] { return ArOf(DebMembers()); }},
      {"git pack", "Git pack", [] { return PackOf({}); }, true},
      {"git object", "Git loose object", [] { return GitObjectOf(GitHeader("blob")); }, true},
      {"7z", "7-zip archive", [] { return SevenZipOf({}); }},
      {"RAR4", "RAR archive", [] { return Rar4Of({}); }},
      {"RAR5", "RAR archive", [] { return Rar5Of({}); }},
      {"CAB", "Microsoft Cabinet archive", [] { return CabOf({}); }},
      {"GIF", "GIF image",
       [] {
         return GifOf(Joined({GifControl(), GifExtension(0xFF, 11), GifImage()}));
       }},
      {"WAVE", "RIFF WAVE audio", [] { return WaveOf({}); }},
      {"AVI", "RIFF AVI video", [] { return AviOf(); }},
      {"WebP", "RIFF WebP image", [] { return RiffOf("WEBP", Chunk("VP8L", Bytes(200, 0x80))); }},
      {"Ogg", "Ogg data", [] { return OggOf(OggPages()); }},
      {"MP3", "MP3 audio with an ID3 tag", [] { return Id3Of({}); }},
      {"TrueType", "TrueType font", [] { return SfntOf({}); }},
      {"Type 1", "PostScript Type 1 font", [] { return PfbOf({}); }},
      {"Java", "Java class file", [] { return JavaOf({}); }},
      {"PE", "PE32+ executable (MS Windows)", [] { return PeOf({}); }},
      {"LZMA-alone", "LZMA compressed data", [] { return LzmaOf({}); }},
      {"lzip", "lzip compressed data", [] { return LzipOf({}); }},
      {"LZ4", "LZ4 compressed data", [] { return Lz4Of({}); }},
      {"OpenPGP symmetric", "OpenPGP data",
       [] {
         return Joined({PgpSymmetricKey(), PgpProtectedData()});
       }},
      {"OpenPGP public-key", "OpenPGP data",
       [] {
         return Joined({PgpPublicKey(PgpMpi(2048, 0x9C)), PgpProtectedData()});
       }},
      // Raw deflate, as gpg compresses by default.
      {"OpenPGP compressed", "OpenPGP data",
       [] { return PgpCompressed(1, StoredDeflate(PgpLiteral())); }, true},
      {"OpenPGP zlib", "OpenPGP data",
       [] { return PgpCompressed(2, ZlibOf({.content = PgpLiteral()})); }, true},
      {"OpenPGP bzip2", "OpenPGP data",
       [] { return PgpCompressed(3, BytesOf("BZh91AY&SY\x12\x34\x56\x78")); }},
      {"OpenPGP stored", "OpenPGP data", [] { return PgpCompressed(0, PgpLiteral()); }},
      {"OpenPGP literal", "OpenPGP data", [] { return PgpLiteral(); }},
      // Nothing past the first packet is read.
      {"OpenPGP one-pass signature", "OpenPGP data",
       [] {
         return Joined({PgpOnePass(), PgpLiteral()});
       },
       false, true},
  };
  return samples;
}

const Sample& SampleNamed(std::string_view name) {
  for (const Sample& sample : Samples()) {
    if (name == sample.name) return sample;
  }
  ADD_FAILURE() << "no sample " << name;
  return Samples().front();
}

// What a check does with a sample whose field it reads is wrong.
enum class Outcome {
  kRefused,    // the format is not found
  kScreened,   // not found, nor by its signature alone in the screen's first 32 bytes
  kFewerBits,  // found still, with fewer bits than the valid sample
};

struct Damage {
  const char* sample;  // the valid sample it is a damaged copy of
  const char* field;   // the field made wrong, which one check reads
  std::function<Bytes()> make;
  Outcome outcome = Outcome::kRefused;
};

constexpr Outcome kFewer = Outcome::kFewerBits;
// zlib refuses a bad gzip or zlib header too, but the screen and a build without zlib have only
// the signature to go by.
constexpr Outcome kScreened = Outcome::kScreened;

std::string Octal(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*o", digits, value);
  return text;
}

const std::vector<Damage>& Damages() {
  static const std::vector<Damage> damages = {
      // gzip: its header's method and reserved flags, its deflate data, its trailer.
      {"gzip", "method", [] { return GzipOf({.method = 7}); }, kScreened},
      {"gzip", "reserved flag", [] { return GzipOf({.flags = 0x20}); }, kScreened},
      {"gzip", "deflate block type", [] { return GzipOf({.bad_block = true}); }},
      {"gzip", "CRC-32", [] { return GzipOf({.crc_xor = 1}); }},
      {"gzip", "inflated size", [] { return GzipOf({.size_xor = 1}); }},
      // gzip's optional fields: the extra field's subfields, the name and comment, the header's
      // CRC-16.
      {"gzip", "extra subfield's letters",
       [] { return GzipOf({.flags = 0x04, .extra = {'B', '1', 2, 0, 0x4A, 0}}); }},
      {"gzip", "extra subfield's length past the field",
       [] { return GzipOf({.flags = 0x04, .extra = {'B', 'C', 3, 0, 0x4A, 0}}); }},
      {"gzip", "extra field's bytes after its subfields",
       [] { return GzipOf({.flags = 0x04, .extra = {'B', 'C', 0, 0, 'x'}}); }},
      {"gzip", "extra field empty", [] { return GzipOf({.flags = 0x04}); }},
      {"gzip", "control in name", [] { return GzipOf({.flags = 0x08, .name = "keeper\x01.txt"}); }},
      {"gzip", "name without a NUL in 1 KiB",
       [] { return GzipOf({.flags = 0x08, .name = std::string(1100, 'n')}); }},
      {"gzip", "control in comment",
       [] { return GzipOf({.flags = 0x10, .comment = "kept\x02"}); }},
      {"gzip", "header CRC-16", [] { return GzipOf({.flags = 0x02, .header_crc_xor = 1}); }},
      // zlib: the header's method, check and preset dictionary; the data; the Adler-32.
      {"zlib", "method", [] { return ZlibOf({.cmf = 0x77}); }, kScreened},
      {"zlib", "header check", [] { return ZlibOf({.check_delta = 1}); }, kScreened},
      {"zlib", "preset dictionary", [] { return ZlibOf({.preset_dictionary = true}); }, kScreened},
      {"zlib", "deflate block type", [] { return ZlibOf({.bad_block = true}); }},
      {"zlib", "Adler-32", [] { return ZlibOf({.adler_xor = 1}); }},
      // zip: the local header's fields, then a stored entry's sizes and CRC, a deflated one's.
      {"zip stored", "version", [] { return ZipOf({.version = 64}); }},
      {"zip stored", "method", [] { return ZipOf({.method = 7}); }},
      {"zip stored", "empty name", [] { return ZipOf({.name = ""}); }},
      {"zip stored", "long name", [] { return ZipOf({.name = std::string(1025, 'n')}); }},
      {"zip stored", "extra length", [] { return ZipOf({.extra_bytes = 8193}); }},
      {"zip stored", "control in name", [] { return ZipOf({.name = "notes/\tkeeper"}); }},
      {"zip stored", "stored size", [] { return ZipOf({.packed_size_delta = 1}); }},
      {"zip stored", "stored CRC-32", [] { return ZipOf({.crc_xor = 1}); }},
      {"zip stored", "name not ASCII", [] { return ZipOf({.name = "notes/k\xE9\xE9per.txt"}); },
       kFewer},
      {"zip deflated", "deflate block type",
       [] { return ZipOf({.method = 8, .bad_block = true}); }},
      {"zip deflated", "CRC-32 of the inflated", [] { return ZipOf({.method = 8, .crc_xor = 1}); }},
      // PNG: the first chunk IHDR of 13 bytes; each chunk's length, type and CRC.
      {"PNG", "IHDR length",
       [] { return PngOf(PngWith(0, [](PngChunk& c) { c.data.push_back(0); })); }},
      {"PNG", "first chunk type",
       [] { return PngOf(PngWith(0, [](PngChunk& c) { c.type = "IHDA"; })); }},
      {"PNG", "chunk type letters",
       [] { return PngOf(PngWith(1, [](PngChunk& c) { c.type = "ID@T"; })); }},
      {"PNG", "chunk length",
       [] { return PngOf(PngWith(1, [](PngChunk& c) { c.length = 0x80000000; })); }},
      {"PNG", "chunk CRC-32", [] { return PngOf(PngWith(1, [](PngChunk& c) { c.crc_xor = 1; })); }},
      // JPEG: each marker in the range of those that may head a segment, its length.
      {"JPEG", "marker below C0",
       [] { return JpegOf(JpegWith(0, [](JpegSegment& s) { s.marker = 0xBF; })); }},
      {"JPEG", "marker 01",
       [] { return JpegOf(JpegWith(1, [](JpegSegment& s) { s.marker = 0x01; })); }},
      {"JPEG", "second start of image",
       [] { return JpegOf(JpegWith(1, [](JpegSegment& s) { s.marker = 0xD8; })); }},
      {"JPEG", "restart marker",
       [] { return JpegOf(JpegWith(1, [](JpegSegment& s) { s.marker = 0xD3; })); }},
      {"JPEG", "length below 2",
       [] { return JpegOf(JpegWith(1, [](JpegSegment& s) { s.length = 1; })); }},
      {"JPEG", "length off the next marker",
       [] { return JpegOf(JpegWith(0, [](JpegSegment& s) { s.length = 15; })); }},
      // PDF: its signature's version.
      {"PDF", "major version", [] { return BytesOf("%PDF-x.7\n"); }, kScreened},
      {"PDF", "version's full stop", [] { return BytesOf("%PDF-1,7\n"); }, kScreened},
      {"PDF", "minor version", [] { return BytesOf("%PDF-1.x\n"); }, kScreened},
      // ELF: the ident's class, data and version; the header's version and entry sizes.
      {"ELF", "class", [] { return ElfOf({.elf_class = 3}); }},
      {"ELF", "data encoding", [] { return ElfOf({.data = 0}); }},
      {"ELF", "ident version", [] { return ElfOf({.ident_version = 2}); }},
      {"ELF", "version", [] { return ElfOf({.version = 2}); }},
      {"ELF", "header size", [] { return ElfOf({.header_bytes_delta = -12}); }},
      {"ELF", "program header size", [] { return ElfOf({.program_entry_delta = -24}); }},
      {"ELF", "section header size", [] { return ElfOf({.section_entry_delta = -24}); }},
      // SQLite: the page size, the versions, the payload fractions.
      {"SQLite", "page size not a power of 2", [] { return SqliteOf({.page_size = 4000}); }},
      {"SQLite", "page size below 512", [] { return SqliteOf({.page_size = 256}); }},
      {"SQLite", "write version", [] { return SqliteOf({.write_version = 3}); }},
      {"SQLite", "read version", [] { return SqliteOf({.read_version = 0}); }},
      {"SQLite", "maximum fraction",
       [] {
         return SqliteOf({.fractions = {65, 32, 32}});
       }},
      {"SQLite", "minimum fraction",
       [] {
         return SqliteOf({.fractions = {64, 33, 32}});
       }},
      {"SQLite", "leaf fraction",
       [] {
         return SqliteOf({.fractions = {64, 32, 31}});
       }},
      // tar: a name, the checksum's digits and what ends them, the sum, the ustar mark.
      {"tar", "empty name", [] { return TarOf({.name = ""}); }},
      {"tar", "checksum of 5 digits",
       [] {
         return TarOf({.checksum = [](unsigned sum) {
           return " " + Octal(sum, 5) + std::string("\0 ", 2);
         }});
       }},
      {"tar", "checksum ended by a letter",
       [] { return TarOf({.checksum = [](unsigned sum) { return Octal(sum, 6) + "x "; }}); }},
      {"tar", "checksum's sum", [] { return TarOf({.sum_delta = 1}); }},
      {"tar", "ustar mark", [] { return TarOf({.magic = std::string(8, '\0')}); }, kFewer},
      // bzip2: the level, the block's magic.
      {"bzip2", "level", [] { return BytesOf(std::string_view("BZh01AY&SY\x12\x34\x56\x78", 14)); },
       kScreened},
      {"bzip2", "block magic",
       [] { return BytesOf(std::string_view("BZh91AY&SZ\x12\x34\x56\x78", 14)); }},
      // xz: the stream flags and their CRC-32.
      {"xz", "reserved flags", [] { return XzOf({.reserved = 1}); }},
      {"xz", "check type", [] { return XzOf({.check = 0x02}); }},
      {"xz", "flags' CRC-32", [] { return XzOf({.crc_xor = 1}); }},
      // Zstandard: the descriptor's reserved bit, each block's type and size, the content size,
      // the checksum.
      {"Zstandard", "reserved bit",
       [] {
         return ZstdOf(0x28, {static_cast<std::uint8_t>(kText.size())},
                       {{true, 0, BytesOf(kText)}});
       }},
      {"Zstandard", "block type",
       [] {
         return ZstdOf(0x20, {static_cast<std::uint8_t>(kText.size())},
                       {{true, 3, BytesOf(kText), kText.size()}});
       }},
      {"Zstandard", "block size beyond the window",
       [] {
         return ZstdOf(0x00, {0x00}, {{true, 0, Bytes(1100, 'k')}});
       }},
      {"Zstandard", "content size", [] { return ZstdRaw(kText.size() + 1); }},
      {"Zstandard", "content checksum",
       [] {
         return ZstdOf(0x24, {0}, {{true, 0, {}}}, {0x98, 0xE9, 0xD8, 0x51});
       }},
      // A compressed block's literals section: its size within the block, and no treeless
      // literals in the first compressed block.
      {"Zstandard", "literals beyond the block",
       [] { return ZstdOf(0x00, {0x58}, {ZstdRawLiterals(15)}); }},
      {"Zstandard", "literals of a two-byte header beyond the block",
       [] { return ZstdOf(0x00, {0x58}, {ZstdLongRawLiterals(300, 200)}); }},
      {"Zstandard", "treeless literals first",
       [] {
         return ZstdOf(0x00, {0x58}, {ZstdCodedLiterals(3, false), ZstdCodedLiterals(3)});
       }},
      // ar: each field of a member header; the second one's, as the walk finds it.
      {"ar", "name", [] { return ArOf(ArWith(0, [](ArMember& m) { m.name = "notes\x01"; })); }},
      {"ar", "date", [] { return ArOf(ArWith(0, [](ArMember& m) { m.date = "17000x0000"; })); }},
      {"ar", "owner", [] { return ArOf(ArWith(0, [](ArMember& m) { m.uid = "x"; })); }},
      {"ar", "group", [] { return ArOf(ArWith(0, [](ArMember& m) { m.gid = "1x"; })); }},
      {"ar", "mode", [] { return ArOf(ArWith(0, [](ArMember& m) { m.mode = "100648"; })); }},
      // Last, with no data: read as 0, its size would end the archive.
      {"ar", "size blank",
       [] {
         return ArOf({ArMembers()[0], {.name = "empty.o/", .data = {}, .blank_size = true}});
       }},
      {"ar", "size", [] { return ArOf(ArWith(0, [](ArMember& m) { m.size = "84x"; })); }},
      {"ar", "terminator",
       [] { return ArOf(ArWith(0, [](ArMember& m) { m.terminator = "'\n"; })); }},
      {"ar", "terminator's line end",
       [] { return ArOf(ArWith(0, [](ArMember& m) { m.terminator = "`\r"; })); }},
      {"ar", "second member", [] { return ArOf(ArWith(1, [](ArMember& m) { m.date = "x"; })); }},
      // Debian: the first member's name in full, its size and content.
      {"deb", "member name",
       [] { return ArOf(DebWith([](ArMember& m) { m.name = "debian-binaryX"; })); }},
      {"deb", "member name after a slash",
       [] { return ArOf(DebWith([](ArMember& m) { m.name = "debian-binary/x"; })); }},
      {"deb", "member size", [] { return ArOf(DebWith([](ArMember& m) { m.size = "04"; })); }},
      {"deb", "version",
       [] { return ArOf(DebWith([](ArMember& m) { m.data = BytesOf("2.1\n"); })); }},
      // git packs: the version, each object's type, size and zlib stream; the trailer.
      {"git pack", "version", [] { return PackOf({.version = 4}); }, kScreened},
      {"git pack", "object type 0",
       [] { return PackOf(PackWith([](PackObject& o) { o.type = 0; })); }},
      {"git pack", "object type 5",
       [] { return PackOf(PackWith([](PackObject& o) { o.type = 5; })); }},
      {"git pack", "object's inflated size",
       [] { return PackOf(PackWith([](PackObject& o) { o.size_delta = 1; })); }},
      {"git pack", "object's zlib header",
       [] { return PackOf(PackWith([](PackObject& o) { o.zlib.check_delta = 1; })); }},
      {"git pack", "object's Adler-32",
       [] { return PackOf(PackWith([](PackObject& o) { o.zlib.adler_xor = 1; })); }},
      {"git pack", "trailer", [] { return PackOf({.trailer_xor = 1}); }, kFewer},
      // git loose objects: the type word, the size, the NUL after it.
      {"git object", "type", [] { return GitObjectOf(GitHeader("blub")); }},
      {"git object", "size",
       [] { return GitObjectOf("blob " + std::to_string(kText.size() + 1) + '\0'); }},
      // Each with its inflated size right for the header as the check would read it without
      // the check.
      {"git object", "no size", [] { return GitObjectOf(std::string("blob \0", 6), 0, false); }},
      {"git object", "no NUL",
       [] { return GitObjectOf("blob " + std::to_string(kText.size() - 1)); }},
      // 7z: the major version, the start header's CRC-32, the next header's.
      {"7z", "major version", [] { return SevenZipOf({.major = 1}); }, kScreened},
      {"7z", "start header CRC-32", [] { return SevenZipOf({.start_crc_xor = 1}); }},
      {"7z", "next header CRC-32", [] { return SevenZipOf({.next_crc_xor = 1}); }},
      // RAR 4: the main header's type, size and CRC; RAR 5: its size, type and CRC.
      {"RAR4", "header type", [] { return Rar4Of({.type = 0x74}); }},
      {"RAR4", "header size", [] { return Rar4Of({.header_bytes = 12}); }},
      {"RAR4", "CRC-16", [] { return Rar4Of({.crc_xor = 1}); }},
      {"RAR5", "header size 0",
       [] { return Rar5Of({.size = {0}, .header = {1}, .crc_bytes = 1}); }},
      {"RAR5", "header size above 2 MiB",
       [] {
         return Rar5Of({.size = {0x81, 0x80, 0x80, 0x01}});
       }},
      {"RAR5", "header type",
       [] {
         return Rar5Of({.header = {2, 0, 0}});
       }},
      {"RAR5", "CRC-32", [] { return Rar5Of({.crc_xor = 1}); }},
      // CAB: the reserved fields, the version, the flags, the counts and offsets, the folder's.
      {"CAB", "first reserved field", [] { return CabOf({.reserved1 = 1}); }, kScreened},
      {"CAB", "second reserved field", [] { return CabOf({.reserved2 = 1}); }, kScreened},
      {"CAB", "third reserved field", [] { return CabOf({.reserved3 = 1}); }},
      {"CAB", "minor version", [] { return CabOf({.minor = 4}); }},
      {"CAB", "major version", [] { return CabOf({.major = 2}); }},
      {"CAB", "undefined flag", [] { return CabOf({.flags = 0x0008}); }},
      {"CAB", "no folder", [] { return CabOf({.folders = 0}); }},
      {"CAB", "no file", [] { return CabOf({.files = 0}); }},
      {"CAB", "files among the folders", [] { return CabOf({.files_at_delta = -1}); }},
      {"CAB", "files beyond the cabinet", [] { return CabOf({.files_at_delta = 1000}); }},
      {"CAB", "folder's data beyond the cabinet", [] { return CabOf({.data_at_delta = 1000}); }},
      {"CAB", "folder's compression", [] { return CabOf({.compression = 4}); }},
      // GIF: each introducer, extension label, fixed block size, the image's code size.
      {"GIF", "introducer",
       [] {
         return GifOf(Joined({GifControl(), Bytes{0x2D}, GifImage()}));
       }},
      {"GIF", "extension label",
       [] {
         return GifOf(Joined({GifExtension(0xFA, 4), GifImage()}));
       }},
      {"GIF", "graphic control size",
       [] {
         return GifOf(Joined({GifControl(5), GifImage()}));
       }},
      {"GIF", "graphic control terminator",
       [] {
         return GifOf(Joined({GifControl(4, 1), GifImage()}));
       }},
      {"GIF", "application block size",
       [] {
         return GifOf(Joined({GifExtension(0xFF, 10), GifImage()}));
       }},
      {"GIF", "plain text block size",
       [] {
         return GifOf(Joined({GifExtension(0x01, 11), GifImage()}));
       }},
      {"GIF", "code size 1",
       [] {
         return GifOf(Joined({GifControl(), GifImage(1)}));
       }},
      {"GIF", "code size 9",
       [] {
         return GifOf(Joined({GifControl(), GifImage(9)}));
       }},
      {"GIF", "trailer cut off",
       [] {
         Bytes gif = SampleNamed("GIF").make();
         gif.pop_back();
         return gif;
       },
       kFewer},
      // RIFF: the chunk identifiers, each form's first chunk, the WAVE format's fields.
      {"WAVE", "chunk identifier",
       [] {
         return WaveOf({.data_id = "da\x01"
                                   "a"});
       }},
      {"WAVE", "channels", [] { return WaveOf({.channels = 0}); }},
      {"WAVE", "block alignment", [] { return WaveOf({.block_align_delta = 1}); }},
      {"WAVE", "byte rate", [] { return WaveOf({.byte_rate_delta = 2}); }},
      {"AVI", "first chunk", [] { return AviOf("JUNK"); }},
      {"AVI", "header list type", [] { return AviOf("LIST", "hdrX"); }},
      {"WebP", "first chunk", [] { return RiffOf("WEBP", Chunk("VP9 ", Bytes(200, 0x80))); }},
      // Ogg: each page's version, flags and CRC, and the next page where the last ended.
      {"Ogg", "version", [] { return OggOf(OggWith(1, [](OggPage& p) { p.capture[4] = 1; })); }},
      {"Ogg", "undefined flag",
       [] { return OggOf(OggWith(1, [](OggPage& p) { p.flags = 0x08; })); }},
      {"Ogg", "first page's CRC-32",
       [] { return OggOf(OggWith(0, [](OggPage& p) { p.crc_xor = 1; })); }},
      {"Ogg", "capture pattern",
       [] { return OggOf(OggWith(2, [](OggPage& p) { p.capture = std::string("OggT\0", 5); })); }},
      // ID3: the version, flags and size; the frames' identifiers and sizes; the MPEG frame
      // after the tag.
      {"MP3", "major version 5", [] { return Id3Of({.major = 5}); }, kScreened},
      {"MP3", "major version 1", [] { return Id3Of({.major = 1}); }, kScreened},
      {"MP3", "revision", [] { return Id3Of({.revision = 0xFF}); }, kScreened},
      {"MP3", "undefined flag", [] { return Id3Of({.flags = 0x10}); }, kScreened},
      {"MP3", "size not syncsafe", [] { return Id3Of({.size_not_syncsafe = true}); }, kScreened},
      {"MP3", "frame identifier",
       [] {
         return Id3Of({.frames = Joined({Id3Frame(3, "TiT2", 20), Id3Frame(3, "TPE1", 12)})});
       }},
      {"MP3", "frame size beyond the tag",
       [] { return Id3Of({.frames = Id3Frame(3, "TIT2", 20), .padding = 0, .size_delta = -1}); }},
      {"MP3", "MPEG frame sync",
       [] {
         return Id3Of({.mpeg = {0xFF, 0x1B, 0x90, 0x64}});
       },
       kFewer},
      {"MP3", "MPEG version",
       [] {
         return Id3Of({.mpeg = {0xFF, 0xEB, 0x90, 0x64}});
       },
       kFewer},
      {"MP3", "MPEG layer",
       [] {
         return Id3Of({.mpeg = {0xFF, 0xF9, 0x90, 0x64}});
       },
       kFewer},
      {"MP3", "MPEG bit rate",
       [] {
         return Id3Of({.mpeg = {0xFF, 0xFB, 0xF0, 0x64}});
       },
       kFewer},
      {"MP3", "MPEG sample rate",
       [] {
         return Id3Of({.mpeg = {0xFF, 0xFB, 0x9C, 0x64}});
       },
       kFewer},
      // TrueType: the version, the directory's header, each record's tag, offset and checksum.
      {"TrueType", "version", [] { return SfntOf({.version = "ttcf"}); }, kScreened},
      {"TrueType", "table count", [] { return SfntOf({.count_delta = -6}); }, kScreened},
      {"TrueType", "search range", [] { return SfntOf({.search_range_delta = 16}); }, kScreened},
      {"TrueType", "entry selector", [] { return SfntOf({.selector_delta = 1}); }, kScreened},
      {"TrueType", "range shift", [] { return SfntOf({.range_shift_delta = 16}); }, kScreened},
      {"TrueType", "tag not printable",
       [] { return SfntOf(SfntWith(1, [](SfntTable& t) { t.tag = "cm\x01p"; })); }},
      {"TrueType", "tags out of order",
       [] { return SfntOf(SfntWith(1, [](SfntTable& t) { t.tag = "zzzz"; })); }},
      {"TrueType", "duplicate tags",
       [] { return SfntOf(SfntWith(2, [](SfntTable& t) { t.tag = "cmap"; })); }},
      {"TrueType", "offset within the directory",
       // Four bytes over the first record's tag, which no checksum field overlaps.
       [] {
         return SfntOf(SfntWith(1, [](SfntTable& t) {
           t.offset = 12;
           t.data = BytesOf("OS/2");
         }));
       }},
      {"TrueType", "checksum",
       [] { return SfntOf(SfntWith(2, [](SfntTable& t) { t.checksum_xor = 1; })); }},
      {"TrueType", "offset not aligned",
       [] { return SfntOf(SfntWith(2, [](SfntTable& t) { t.misalign = 1; })); }, kFewer},
      // Type 1: the first segment's length, the mark, the header line, the segments walked.
      {"Type 1", "first segment's length", [] { return PfbOf({.length_high = 1}); }, kScreened},
      {"Type 1", "mark", [] { return PfbOf({.clear = "%!PS-AdobeFonx-1.0: KeeperSerif\n"}); },
       kScreened},
      {"Type 1", "header line",
       [] { return PfbOf({.clear = "%!PS-AdobeFont-1.0: Keeper\x01\n"}); }},
      {"Type 1", "segment marker", [] { return PfbOf({.second_marker = 0x81}); }},
      {"Type 1", "segment type 4", [] { return PfbOf({.second_type = 4}); }},
      {"Type 1", "segment type 0", [] { return PfbOf({.second_type = 0}); }},
      // Java: the versions, the pool's count, each constant's tag, indices and text.
      {"Java", "major version 44", [] { return JavaOf({.major = 44}); }, kScreened},
      {"Java", "major version 81", [] { return JavaOf({.major = 81}); }, kScreened},
      {"Java", "minor version", [] { return JavaOf({.minor = 1}); }, kScreened},
      {"Java", "pool count", [] { return JavaOf({.count = 0}); }},
      {"Java", "tag", [] { return JavaOf(JavaPoolWith(kClassAt, 2, 1)); }},
      {"Java", "class index 0", [] { return JavaOf(JavaPoolWith(kClassAt + 1, 0)); }},
      {"Java", "class index past the pool", [] { return JavaOf(JavaPoolWith(kClassAt + 1, 21)); }},
      {"Java", "method's second index", [] { return JavaOf(JavaPoolWith(kMethodRefAt + 3, 21)); }},
      {"Java", "name and type index", [] { return JavaOf(JavaPoolWith(kNameTypeAt + 3, 0)); }},
      {"Java", "method handle kind 0", [] { return JavaOf(JavaPoolWith(kHandleAt + 1, 0, 1)); }},
      {"Java", "method handle kind 10", [] { return JavaOf(JavaPoolWith(kHandleAt + 1, 10, 1)); }},
      {"Java", "method handle index", [] { return JavaOf(JavaPoolWith(kHandleAt + 2, 21)); }},
      {"Java", "invoke dynamic index", [] { return JavaOf(JavaPoolWith(kDynamicAt + 3, 0)); }},
      {"Java", "dynamic index", [] { return JavaOf(JavaPoolWith(kConstantAt + 3, 21)); }},
      {"Java", "zero in text", [] { return JavaOf(JavaPoolWith(kObjectNameAt + 3, 0, 1)); }},
      {"Java", "F0 in text", [] { return JavaOf(JavaPoolWith(kObjectNameAt + 3, 0xF0, 1)); }},
      // PE: e_lfanew, the signature it points to, the machine, the sections, the optional
      // header's magic and size.
      {"PE", "PE header beyond 64 KiB", [] { return PeOf({.pe_at = 0x10000}); }},
      {"PE", "PE header within e_lfanew", [] { return PeOf({.pe_at = 2}); }},
      {"PE", "signature", [] { return PeOf({.signature = std::string("PF\0\0", 4)}); }},
      {"PE", "machine", [] { return PeOf({.machine = 0x1234}); }},
      {"PE", "no section", [] { return PeOf({.sections = 0}); }},
      {"PE", "97 sections", [] { return PeOf({.sections = 97}); }},
      {"PE", "optional header magic", [] { return PeOf({.magic = 0x107}); }},
      {"PE", "optional header size", [] { return PeOf({.optional_bytes_delta = 8}); }},
      // LZMA-alone: the properties, the dictionary size, the uncompressed size, the range
      // coder's first byte.
      {"LZMA-alone", "properties", [] { return LzmaOf({.properties = 225}); }, kScreened},
      {"LZMA-alone", "dictionary size", [] { return LzmaOf({.dictionary = (1u << 23) + 1}); },
       kScreened},
      {"LZMA-alone", "dictionary below 4 KiB", [] { return LzmaOf({.dictionary = 1u << 11}); },
       kScreened},
      {"LZMA-alone", "uncompressed size", [] { return LzmaOf({.size = std::uint64_t{1} << 38}); },
       kScreened},
      {"LZMA-alone", "range coder's first byte", [] { return LzmaOf({.first = 1}); }},
      // lzip: the version, the coded dictionary size, the range coder's first byte, the member
      // size in the trailer.
      {"lzip", "version", [] { return LzipOf({.version = 0}); }, kScreened},
      {"lzip", "dictionary below 4 KiB", [] { return LzipOf({.dictionary = 0x0B}); }, kScreened},
      {"lzip", "dictionary above 512 MiB", [] { return LzipOf({.dictionary = 0x1E}); },
       kScreened},
      {"lzip", "4 KiB less a fraction", [] { return LzipOf({.dictionary = 0x2C}); }, kScreened},
      {"lzip", "range coder's first byte", [] { return LzipOf({.first = 1}); }},
      {"lzip", "member size", [] { return LzipOf({.member_size_delta = 1}); }, kFewer},
      // LZ4: the descriptor's version and reserved bits, its block size, its checksum; each
      // block's size.
      {"LZ4", "version", [] { return Lz4Of({.flags = 0xA0}); }, kScreened},
      {"LZ4", "reserved flag", [] { return Lz4Of({.flags = 0x62}); }, kScreened},
      {"LZ4", "block size's reserved bits", [] { return Lz4Of({.block = 0x41}); }, kScreened},
      {"LZ4", "block size's high bit", [] { return Lz4Of({.block = 0xC0}); }, kScreened},
      {"LZ4", "block size code 3", [] { return Lz4Of({.block = 0x30}); }, kScreened},
      {"LZ4", "descriptor checksum", [] { return Lz4Of({.checksum_xor = 1}); }},
      {"LZ4", "block beyond the block size", [] { return Lz4Of({.first_size = 0x80010001u}); }},
      // OpenPGP, encrypted: the first packet's tag; a symmetric session key's version,
      // algorithms and length; what follows the session keys.
      {"OpenPGP symmetric", "first packet's tag",
       [] {
         Bytes pgp = Joined({PgpSymmetricKey(), PgpProtectedData()});
         pgp[0] = 0x80 | 9 << 2;
         return pgp;
       },
       kScreened},
      {"OpenPGP symmetric", "session key version",
       [] { return Joined({PgpSymmetricKey(3), PgpProtectedData()}); }, kScreened},
      {"OpenPGP symmetric", "cipher",
       [] { return Joined({PgpSymmetricKey(4, 5), PgpProtectedData()}); }, kScreened},
      {"OpenPGP symmetric", "S2K type",
       [] { return Joined({PgpSymmetricKey(4, 9, 2), PgpProtectedData()}); }, kScreened},
      {"OpenPGP symmetric", "S2K hash",
       [] { return Joined({PgpSymmetricKey(4, 9, 3, 4), PgpProtectedData()}); }, kScreened},
      {"OpenPGP symmetric", "session key's length",
       [] {
         Bytes key = PgpSymmetricKey();
         key[1] += 1;
         key.push_back(0x42);
         return Joined({key, PgpProtectedData()});
       },
       kScreened},
      {"OpenPGP symmetric", "packet after the session key",
       [] { return Joined({PgpSymmetricKey(), PgpLiteral()}); }},
      {"OpenPGP symmetric", "encrypted data's version",
       [] { return Joined({PgpSymmetricKey(), PgpProtectedData(2)}); }},
      {"OpenPGP symmetric", "AEAD data's cipher",
       [] { return Joined({PgpSymmetricKey(), PgpOf(20, {1, 5, 2, 0x10, 0xC7}, 4)}); }},
      {"OpenPGP symmetric", "AEAD data's mode",
       [] { return Joined({PgpSymmetricKey(), PgpOf(20, {1, 9, 4, 0x10, 0xC7}, 4)}); }},
      // A public-key session key's version and algorithm, its MPI, what follows it.
      {"OpenPGP public-key", "version",
       [] { return Joined({PgpPublicKey(PgpMpi(2048, 0x9C), 1, 2), PgpProtectedData()}); },
       kScreened},
      {"OpenPGP public-key", "algorithm that cannot encrypt",
       [] { return Joined({PgpPublicKey(PgpMpi(2048, 0x9C), 17), PgpProtectedData()}); },
       kScreened},
      {"OpenPGP public-key", "MPI of no bits",
       // The next packet's tag byte has its high bit, as an MPI's first byte would.
       [] { return Joined({PgpPublicKey({0, 0}), PgpProtectedData()}); }, kScreened},
      {"OpenPGP public-key", "MPI's top bit",
       [] { return Joined({PgpPublicKey(PgpMpi(2048, 0x4C)), PgpProtectedData()}); }, kScreened},
      {"OpenPGP public-key", "MPI's length against the packet's",
       [] {
         Bytes mpi = PgpMpi(2048, 0x9C);
         SetBe(mpi, 0, 2040, 2);
         return Joined({PgpPublicKey(mpi), PgpProtectedData()});
       },
       kScreened},
      {"OpenPGP public-key", "encrypted data's version after a second session key",
       [] {
         return Joined(
             {PgpPublicKey(PgpMpi(2048, 0x9C)), PgpSymmetricKey(), PgpProtectedData(2)});
       }},
      {"OpenPGP public-key", "packet after the session key",
       [] { return Joined({PgpPublicKey(PgpMpi(2048, 0x9C)), PgpLiteral()}); }},
      // Compressed: the algorithm, its data, the packet it holds.
      {"OpenPGP compressed", "deflate block type",
       [] { return PgpCompressed(1, StoredDeflate(PgpLiteral(), true)); }},
      {"OpenPGP compressed", "inner packet's tag",
       [] {
         Bytes inner = PgpLiteral();
         inner[0] = 0xC0 | 9;
         return PgpCompressed(1, StoredDeflate(inner));
       }},
      {"OpenPGP zlib", "zlib header check",
       [] { return PgpCompressed(2, ZlibOf({.content = PgpLiteral(), .check_delta = 1})); }},
      {"OpenPGP zlib", "Adler-32",
       [] { return PgpCompressed(2, ZlibOf({.content = PgpLiteral(), .adler_xor = 1})); }},
      {"OpenPGP bzip2", "magic",
       [] { return PgpCompressed(3, BytesOf("BZx91AY&SY\x12\x34\x56\x78")); }},
      {"OpenPGP bzip2", "level",
       [] { return PgpCompressed(3, BytesOf("BZh01AY&SY\x12\x34\x56\x78")); }},
      {"OpenPGP stored", "compression algorithm",
       [] { return PgpCompressed(4, PgpLiteral()); }, kScreened},
      {"OpenPGP stored", "inner literal's format", [] { return PgpCompressed(0, PgpLiteral('x')); }},
      // A literal packet's format, its name, its length.
      {"OpenPGP literal", "format", [] { return PgpLiteral('x'); }, kScreened},
      {"OpenPGP literal", "control in name", [] { return PgpLiteral('b', "keeper\x01"); },
       kScreened},
      {"OpenPGP literal", "length within the name", [] { return PgpLiteral('b', "keeper.txt", -85); },
       kScreened},
      {"OpenPGP literal", "length short of the end", [] { return PgpLiteral('b', "keeper.txt", -1); },
       kFewer},
      // A one-pass signature's fields.
      {"OpenPGP one-pass signature", "version",
       [] { return Joined({PgpOnePass({.version = 4}), PgpLiteral()}); }, kScreened},
      {"OpenPGP one-pass signature", "signature type",
       [] { return Joined({PgpOnePass({.type = 2}), PgpLiteral()}); }, kScreened},
      {"OpenPGP one-pass signature", "hash",
       [] { return Joined({PgpOnePass({.hash = 4}), PgpLiteral()}); }, kScreened},
      {"OpenPGP one-pass signature", "algorithm that cannot sign",
       [] { return Joined({PgpOnePass({.algorithm = 2}), PgpLiteral()}); }, kScreened},
      {"OpenPGP one-pass signature", "nested flag",
       [] { return Joined({PgpOnePass({.nested = 2}), PgpLiteral()}); }, kScreened},
      {"OpenPGP one-pass signature", "length",
       [] { return Joined({PgpOnePass({.extra_bytes = 1}), PgpLiteral()}); }, kScreened},
  };
  return damages;
}

// Valid variants that strict checks must still accept, each found by its name and confirmed.
const std::vector<Sample>& Variants() {
  static const std::vector<Sample> variants = {
      {"zip with a data descriptor", "Zip archive", [] { return ZipOf({.flags = 0x08}); }},
      {"zip deflated with a data descriptor", "Zip archive",
       [] { return ZipOf({.flags = 0x08, .method = 8}); }, true},
      {"zip encrypted", "Zip archive",
       [] { return ZipOf({.flags = 0x01, .method = 8, .data = Bytes(100, 0xC3)}); }},
      {"zip with an extra field", "Zip archive", [] { return ZipOf({.extra_bytes = 28}); }},
      {"PNG with bytes after its end", "PNG image",
       [] {
         Bytes png = PngOf(PngChunks());
         png.insert(png.end(), 40, 0xFF);
         return png;
       }},
      {"PNG cut within a chunk", "PNG image",
       [] {
         Bytes png = PngOf(PngChunks());
         png.resize(png.size() - 20);
         return png;
       }},
      {"JPEG with fill bytes", "JPEG image",
       [] {
         Bytes jpeg = JpegOf(JpegSegments());
         jpeg.insert(jpeg.begin() + 20, {0xFF, 0xFF});
         return jpeg;
       }},
      {"JPEG with Exif, a comment, restart interval, progressive", "JPEG image",
       [] {
         return JpegOf({{0xE1, BytesOf(std::string_view("Exif\0\0II*\0", 10))},
                        {0xFE, BytesOf("kept")},
                        {0xDD, {0, 4}},
                        {0xC2, {8, 0, 8, 0, 8, 1, 1, 0x11, 0}},
                        {0xDA, {1, 1, 0, 0, 0x3F, 0}}});
       }},
      {"ELF 32-bit big-endian", "ELF file", [] { return ElfOf({.elf_class = 1, .data = 2}); }},
      {"ELF with no program or section headers", "ELF file",
       [] {
         return ElfOf({.program_entry_delta = -56,
                       .program_count = 0,
                       .section_entry_delta = -64,
                       .section_count = 0});
       }},
      {"SQLite, 64 KiB pages", "SQLite 3 database", [] { return SqliteOf({.page_size = 1}); }},
      {"SQLite, 512-byte pages", "SQLite 3 database", [] { return SqliteOf({.page_size = 512}); }},
      {"SQLite, 32 KiB pages", "SQLite 3 database", [] { return SqliteOf({.page_size = 32768}); }},
      {"SQLite in WAL mode", "SQLite 3 database",
       [] { return SqliteOf({.write_version = 2, .read_version = 2}); }},
      {"tar, checksum of 7 digits", "tar archive",
       [] {
         return TarOf(
             {.checksum = [](unsigned sum) { return Octal(sum, 7) + std::string(1, '\0'); }});
       }},
      {"tar, checksum after a space", "tar archive",
       [] { return TarOf({.checksum = [](unsigned sum) { return " " + Octal(sum, 6) + " "; }}); }},
      {"tar, GNU's mark", "tar archive",
       [] { return TarOf({.magic = std::string("ustar  \0", 8)}); }},
      {"tar, signed sum", "tar archive",
       [] { return TarOf({.name = "notes/k\xE9\xE9per.txt", .signed_sum = true}); }},
      {"bzip2 of nothing", "bzip2 compressed data",
       [] { return BytesOf(std::string_view("BZh9\x17\x72\x45\x38\x50\x90\0\0\0\0", 14)); }},
      {"xz without a check", "XZ compressed data", [] { return XzOf({.check = 0x00}); }},
      {"xz with CRC-32", "XZ compressed data", [] { return XzOf({.check = 0x01}); }},
      {"xz with SHA-256", "XZ compressed data", [] { return XzOf({.check = 0x0A}); }},
      {"Zstandard with a checksum", "Zstandard compressed data",
       // XXH64 of nothing is EF46DB3751D8E999.
       [] {
         return ZstdOf(0x24, {0}, {{true, 0, {}}}, {0x99, 0xE9, 0xD8, 0x51});
       }},
      {"Zstandard with a window, a dictionary and RLE", "Zstandard compressed data",
       [] {
         return ZstdOf(0x01, {0x58, 0x07}, {{false, 0, BytesOf(kText)}, {true, 1, {'k'}, 5000}});
       }},
      {"Zstandard, a 2-byte content size", "Zstandard compressed data",
       [] {
         // The field holds the size less 256.
         return ZstdOf(0x60, {static_cast<std::uint8_t>(kText.size() + 300 - 256), 0},
                       {{false, 0, BytesOf(kText)}, {true, 1, {'k'}, 300}});
       }},
      {"Zstandard, a 4-byte content size", "Zstandard compressed data",
       [] {
         return ZstdOf(0xA0, {0x10, 1, 0, 0}, {{true, 1, {'k'}, 0x110}});
       }},
      {"Zstandard of raw and RLE blocks with a checksum", "Zstandard compressed data",
       [] {
         Bytes content(3 * kText.size(), 0);
         for (std::size_t i = 0; i < content.size(); ++i) content[i] = kText[i % kText.size()];
         content.insert(content.end(), 300, 'k');
         Bytes checksum;
         PutLe(checksum, Xxh64Of(content), 4);
         return ZstdOf(
             0x04, {0x58},
             {{false, 0, Bytes(content.begin(), content.end() - 300)}, {true, 1, {'k'}, 300}},
             checksum);
       }},
      {"Zstandard with a compressed block", "Zstandard compressed data",
       [] {
         // Raw literals of 12 bytes (a one-byte literals header) and no sequences.
         Bytes block = {0x60};
         Put(block, BytesOf("hello world!"));
         block.push_back(0x00);
         const std::size_t size = block.size();
         return ZstdOf(0x00, {0x58}, {{true, 2, std::move(block), size}});
       }},
      {"ar with blank fields", "ar archive",
       [] { return ArOf(ArWith(0, [](ArMember& m) { m.date = m.uid = m.gid = m.mode = ""; })); }},
      {"ar with GNU's symbol table and long names", "ar archive",
       [] {
         return ArOf({{"/", Bytes{0, 0, 0, 0}},
                      {"//", BytesOf("a-rather-long-member-name.o/\n")},
                      {"/0", Bytes(301, 0x90)},
                      {"short.o/", Bytes(20, 0x90)}});
       }},
      {"deb with a slashed name", "Debian binary package",
       [] { return ArOf(DebWith([](ArMember& m) { m.name = "debian-binary/"; })); }},
      {"git pack version 3", "Git pack", [] { return PackOf({.version = 3}); }, true},
      {"git pack with deltas", "Git pack",
       [] {
         PackFields f;
         f.objects.push_back({6, BytesOf("\x54\x55\x90\x54"), 0, {}, {0x91, 0x22}});
         f.objects.push_back({7, BytesOf("\x54\x54\x04kept"), 0, {}, Bytes(20, 0xAB)});
         return PackOf(f);
       },
       true},
      {"git pack cut within an object", "Git pack",
       [] {
         Bytes pack = PackOf({});
         pack.resize(60);
         return pack;
       },
       true},
      {"git tree", "Git loose object", [] { return GitObjectOf(GitHeader("tree")); }, true},
      {"git commit", "Git loose object", [] { return GitObjectOf(GitHeader("commit")); }, true},
      {"git tag", "Git loose object", [] { return GitObjectOf(GitHeader("tag")); }, true},
      {"git object cut short", "Git loose object",
       [] { return GitObjectOf(GitHeader("blob"), 40); }, true},
      {"7z cut within its next header", "7-zip archive", [] { return SevenZipOf({.cut = 1}); }},
      {"CAB with a reserve area", "Microsoft Cabinet archive",
       [] { return CabOf({.flags = 0x0004, .compression = 7}); }},
      {"CAB stored", "Microsoft Cabinet archive", [] { return CabOf({.compression = 0}); }},
      {"CAB with Quantum", "Microsoft Cabinet archive", [] { return CabOf({.compression = 2}); }},
      {"CAB with LZX", "Microsoft Cabinet archive", [] { return CabOf({.compression = 0x1503}); }},
      {"GIF87a without a global palette", "GIF image",
       [] { return GifOf(GifImage(8, true), "GIF87a", false); }},
      {"GIF with a comment and plain text", "GIF image",
       [] {
         return GifOf(Joined({GifExtension(0xFE, 5), GifExtension(0x01, 12), GifImage(2)}));
       }},
      {"WAVE of floats", "RIFF WAVE audio", [] { return WaveOf({.tag = 3, .sample_bits = 32}); }},
      {"WAVE extensible, 24-bit", "RIFF WAVE audio",
       [] { return WaveOf({.tag = 0xFFFE, .channels = 6, .sample_bits = 24}); }},
      {"WAVE of ADPCM", "RIFF WAVE audio",
       [] { return WaveOf({.tag = 2, .sample_bits = 4, .block_align_delta = 1000}); }},
      {"WAVE with an odd chunk and trailing bytes", "RIFF WAVE audio",
       [] {
         const Bytes chunks = Joined(
             {Chunk("fmt ", {1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x40, 0x1F, 0, 0, 1, 0, 8, 0}),
              Chunk("LIST", BytesOf("INFOISFT\x03\0\0\0ab\0")), Chunk("data", Bytes(9, 0x80))});
         return RiffOf("WAVE", chunks, Bytes(64, 0x01));
       }},
      {"WebP lossy", "RIFF WebP image",
       [] { return RiffOf("WEBP", Chunk("VP8 ", Bytes(200, 0x80))); }},
      {"WebP extended", "RIFF WebP image",
       [] {
         return RiffOf("WEBP",
                       Joined({Chunk("VP8X", Bytes(10, 0)), Chunk("VP8L", Bytes(9, 0x80))}));
       }},
      {"Ogg ending its stream", "Ogg data",
       [] { return OggOf(OggWith(2, [](OggPage& p) { p.flags = 0x04; })); }},
      {"Ogg of one page, beginning and ending", "Ogg data",
       [] { return OggOf({{.flags = 0x06}}); }},
      {"Ogg continuing a packet", "Ogg data",
       [] { return OggOf(OggWith(1, [](OggPage& p) { p.flags = 0x01; })); }},
      {"ID3v2.4 with syncsafe frame sizes", "MP3 audio with an ID3 tag",
       [] {
         return Id3Of(
             {.major = 4, .frames = Joined({Id3Frame(4, "TIT2", 200), Id3Frame(4, "TPE1", 12)})});
       }},
      {"ID3v2.4", "MP3 audio with an ID3 tag",
       [] { return Id3Of({.major = 4, .frames = Id3Frame(4, "TIT2", 20), .padding = 0}); }},
      {"ID3v2.4 with a footer", "MP3 audio with an ID3 tag",
       [] {
         return Id3Of({.major = 4, .flags = 0x10, .frames = Id3Frame(4, "TIT2", 20), .padding = 0});
       }},
      {"ID3v2.4 unsynchronised", "MP3 audio with an ID3 tag",
       [] { return Id3Of({.major = 4, .flags = 0x80, .frames = Id3Frame(4, "TIT2", 20)}); }},
      {"ID3v2.4 with plain frame sizes", "MP3 audio with an ID3 tag",
       [] { return Id3Of({.major = 4, .frames = Id3Frame(4, "TIT2", 200, false)}); }},
      {"ID3v2.2", "MP3 audio with an ID3 tag",
       [] {
         return Id3Of(
             {.major = 2, .frames = Joined({Id3Frame(2, "TT2", 20), Id3Frame(2, "TP1", 9)})});
       }},
      {"ID3v2.3 with an extended header", "MP3 audio with an ID3 tag",
       [] {
         Bytes frames = {0, 0, 0, 6, 0, 0, 0, 0, 0, 0};
         Put(frames, Id3Frame(3, "TIT2", 20));
         return Id3Of({.flags = 0x40, .frames = frames});
       },
       false, true},
      {"TrueType of 'true'", "TrueType font", [] { return SfntOf({.version = "true"}); }},
      {"OpenType", "OpenType font",
       [] {
         return SfntOf({.version = "OTTO",
                        .tables = {{"CFF ", Bytes(500, 0x07)},
                                   {"OS/2", Bytes(96, 0x02)},
                                   {"cmap", Bytes(262, 0x03)}}});
       }},
      {"TrueType of one table", "TrueType font",
       [] {
         return SfntOf({.tables = {{"glyf", Bytes(64, 0x04)}}});
       }},
      {"TrueType cut within a table", "TrueType font", [] { return SfntOf({.cut = 100}); }},
      {"Type 1 as text", "PostScript Type 1 font",
       [] {
         return BytesOf("%!FontType1-1.0: KeeperSerif 001.001\r/FontName /KeeperSerif def\n");
       }},
      {"Type 1 .pfb of FontType1", "PostScript Type 1 font",
       [] { return PfbOf({.clear = "%!FontType1-1.0: KeeperSerif\n"}); }},
      {"Java 8 with a minor version", "Java class file",
       [] { return JavaOf({.minor = 3, .major = 52}); }},
      {"Java with preview features", "Java class file", [] { return JavaOf({.minor = 0xFFFF}); }},
      {"PE32", "PE32 executable (MS Windows)",
       [] { return PeOf({.machine = 0x014C, .magic = 0x10B}); }},
      {"PE32+ with 6 data directories", "PE32+ executable (MS Windows)",
       [] { return PeOf({.machine = 0xAA64, .directories = 6}); }},
      {"gzip with a name", "gzip compressed data",
       [] { return GzipOf({.flags = 0x08, .name = "keeper.txt"}); }, true},
      {"gzip with a Latin-1 name", "gzip compressed data",
       [] { return GzipOf({.flags = 0x08, .name = "k\xE9\xE9per.txt"}); }, true},
      {"gzip with a comment of lines", "gzip compressed data",
       [] { return GzipOf({.flags = 0x10, .comment = "kept\tdaily\r\nby the keeper\n"}); }, true},
      {"gzip with BGZF's extra subfield", "gzip compressed data",
       [] {
         return GzipOf({.flags = 0x04, .extra = {'B', 'C', 2, 0, 0x4A, 0}});
       },
       true},
      {"gzip with an empty subfield and a header CRC", "gzip compressed data",
       [] {
         return GzipOf({.flags = 0x06, .extra = {'R', 'A', 0, 0, 'B', 'C', 1, 0, 9}});
       },
       true},
      {"gzip with every optional field", "gzip compressed data",
       [] {
         return GzipOf({.flags = 0x1E,
                        .extra = {'B', 'C', 2, 0, 0x4A, 0},
                        .name = "keeper.txt",
                        .comment = "kept"});
       },
       true},
      {"Zstandard with RLE literals", "Zstandard compressed data",
       [] {
         // Twelve of 'k', then a raw block.
         return ZstdOf(0x00, {0x58}, {{false, 2, {0x61, 'k', 0x00}, 3}, {true, 0, BytesOf(kText)}});
       }},
      {"Zstandard with 300 raw literals", "Zstandard compressed data",
       [] { return ZstdOf(0x00, {0x58}, {ZstdLongRawLiterals(300, 300)}); }},
      {"Zstandard with Huffman-coded literals", "Zstandard compressed data",
       [] { return ZstdOf(0x00, {0x58}, {ZstdCodedLiterals(2)}); }},
      {"Zstandard with treeless literals after coded ones", "Zstandard compressed data",
       [] {
         return ZstdOf(0x00, {0x58}, {ZstdCodedLiterals(2, false), ZstdCodedLiterals(3)});
       }},
      {"LZMA-alone of unknown size, as xz writes it", "LZMA compressed data",
       [] { return LzmaOf({.size = ~std::uint64_t{0}}); }},
      {"LZMA-alone, a dictionary of 3 * 2^21", "LZMA compressed data",
       [] { return LzmaOf({.properties = 0, .dictionary = 3u << 21}); }},
      {"LZMA-alone, the largest properties", "LZMA compressed data",
       [] { return LzmaOf({.properties = 224, .dictionary = 1u << 30}); }},
      {"LZMA-alone, the header alone", "LZMA compressed data",
       [] {
         Bytes lzma = LzmaOf({});
         lzma.resize(13);
         return lzma;
       },
       false, true},
      {"lzip of 4 KiB dictionary, as lzip writes a small file", "lzip compressed data",
       [] { return LzipOf({.dictionary = 0x0C}); }},
      {"lzip, a dictionary less 7 sixteenths", "lzip compressed data",
       [] { return LzipOf({.dictionary = 7 << 5 | 23}); }},
      {"lzip cut after the range coder's first byte", "lzip compressed data",
       [] {
         Bytes lzip = LzipOf({});
         lzip.resize(7);
         return lzip;
       }},
      // The descriptor as lz4 writes it, its checksum taken from lz4's own output.
      {"LZ4 as lz4 writes it", "LZ4 compressed data",
       [] {
         Bytes lz4 = {0x04, 0x22, 0x4D, 0x18, 0x64, 0x40, 0xA7};
         PutLe(lz4, 0x80000000u | kText.size(), 4);
         Put(lz4, kText);
         PutLe(lz4, 0, 4);
         lz4.insert(lz4.end(), 4, 0xEE);  // the content checksum
         return lz4;
       }},
      {"LZ4 with block checksums, content size, dictionary ID", "LZ4 compressed data",
       [] {
         Bytes optional;
         PutLe(optional, 2 * kText.size(), 8);
         PutLe(optional, 0x1234, 4);
         return Lz4Of({.flags = 0x59,
                       .block = 0x70,
                       .optional = optional,
                       .blocks = {BytesOf(kText), BytesOf(kText)}});
       }},
      {"LZ4 with a compressed block", "LZ4 compressed data",
       [] { return Lz4Of({.first_size = static_cast<std::uint32_t>(kText.size())}); }},
      {"LZ4 with a block of the largest size", "LZ4 compressed data",
       [] { return Lz4Of({.blocks = {Bytes(65536, 'k')}}); }},
      {"LZ4 cut within a block", "LZ4 compressed data",
       [] {
         Bytes lz4 = Lz4Of({.blocks = {BytesOf(kText), BytesOf(kText)}});
         lz4.resize(lz4.size() - 30);
         return lz4;
       }},
      {"OpenPGP symmetric with AEAD data", "OpenPGP data",
       [] {
         return Joined({PgpSymmetricKey(), PgpOf(20, {1, 9, 2, 0x10, 0xC7}, 4)});
       }},
      {"OpenPGP symmetric, the data in partial lengths", "OpenPGP data",
       [] {
         Bytes pgp = PgpSymmetricKey();
         pgp.insert(pgp.end(), {0xD2, 0xE5, 0x01});
         pgp.insert(pgp.end(), 50, 0xC7);
         return pgp;
       }},
      {"OpenPGP symmetric, a simple S2K", "OpenPGP data",
       [] {
         return Joined({PgpSymmetricKey(4, 7, 0, 2), PgpProtectedData()});
       }},
      {"OpenPGP symmetric, a salted S2K and an encrypted key", "OpenPGP data",
       [] {
         Bytes body = {4, 7, 1, 2};
         Put(body, kPgpKeyId);
         body.insert(body.end(), 17, 0x3C);
         return Joined({PgpOf(3, body), PgpProtectedData()});
       }},
      {"OpenPGP to an ElGamal and an ECDH key", "OpenPGP data",
       [] {
         Bytes ecdh = PgpMpi(263, 0x40);
         ecdh.push_back(48);
         ecdh.insert(ecdh.end(), 48, 0x2E);
         return Joined({PgpPublicKey(Joined({PgpMpi(2047, 0x5A), PgpMpi(2048, 0x01)}), 16),
                        PgpPublicKey(ecdh, 18), PgpProtectedData()});
       }},
      {"OpenPGP to a key and a passphrase", "OpenPGP data",
       [] {
         return Joined({PgpPublicKey(PgpMpi(2045, 0x1F)), PgpSymmetricKey(), PgpProtectedData()});
       }},
      {"OpenPGP signed and stored", "OpenPGP data",
       [] {
         return PgpCompressed(0, Joined({PgpOnePass(), PgpLiteral()}));
       }},
      {"OpenPGP signed and compressed", "OpenPGP data",
       [] {
         return PgpCompressed(1, StoredDeflate(Joined({PgpOnePass(), PgpLiteral()})));
       },
       true},
      {"OpenPGP literal of text, in the old format", "OpenPGP data",
       [] { return PgpLiteral('t', "keeper.txt", 0, 0); }},
      {"OpenPGP literal with no name", "OpenPGP data", [] { return PgpLiteral('b', ""); }},
      {"OpenPGP one-pass signature of text", "OpenPGP data",
       [] {
         return Joined({PgpOnePass({.type = 1, .hash = 10, .algorithm = 22}), PgpLiteral()});
       },
       false, true},
  };
  return variants;
}

bool CanJudge(const Sample& sample, bool say = true) {
  if (!sample.needs_inflate || CanInflate()) return true;
  if (say) std::printf("%s: left out, built without zlib\n", sample.name);
  return false;
}

bool IsNamed(const FormatFinding& finding, const char* name) {
  return finding.name != nullptr && std::string_view(finding.name) == name;
}

// The table's name for a format found by a variant's name, as the screen names it.
std::string_view TableName(std::string_view found) {
  if (found == "TrueType font" || found == "OpenType font") return "TrueType or OpenType font";
  if (found.starts_with("RIFF ")) return "RIFF data";
  if (found.starts_with("PE32")) return "PE executable (MS Windows)";
  return found;
}

TEST(FindKeyFormatChecksTest, EachValidSampleIsConfirmed) {
  for (const Sample& sample : Samples()) {
    if (!CanJudge(sample)) continue;
    const FormatFinding found = ConfirmFormat(sample.make());
    EXPECT_TRUE(IsNamed(found, sample.found))
        << sample.name << ": found as " << (found.name ? found.name : "nothing");
    EXPECT_EQ(found.confirmed, !sample.signature_only) << sample.name;
  }
}

// Each damage against its valid sample: the format is no longer found, or found with fewer
// bits where the check only adds them. A damaged signature is judged without zlib too.
TEST(FindKeyFormatChecksTest, EachCheckCatchesItsField) {
  for (const Damage& damage : Damages()) {
    const Sample& sample = SampleNamed(damage.sample);
    if (damage.outcome != Outcome::kScreened && !CanJudge(sample, false)) continue;
    const FormatFinding valid = ConfirmFormat(sample.make());
    ASSERT_TRUE(IsNamed(valid, sample.found)) << sample.name;
    const FormatFinding damaged = ConfirmFormat(damage.make());
    const std::string what = std::string(damage.sample) + ", " + damage.field + ": found as " +
                             (damaged.name ? damaged.name : "nothing") + " with " +
                             std::to_string(damaged.bits) + " bits, against " +
                             std::to_string(valid.bits);
    if (damage.outcome != Outcome::kFewerBits) {
      EXPECT_FALSE(IsNamed(damaged, sample.found)) << what;
    }
    if (damage.outcome == Outcome::kScreened) {
      const Bytes bytes = damage.make();
      const FormatFinding screened =
          MatchSignature(std::span(bytes).first(std::min<std::size_t>(32, bytes.size())));
      EXPECT_FALSE(screened.name != nullptr && screened.name == TableName(sample.found))
          << damage.sample << ", " << damage.field << ": passes the screen";
    }
    if (damage.outcome == Outcome::kFewerBits) {
      EXPECT_TRUE(IsNamed(damaged, sample.found)) << what;
      EXPECT_LT(damaged.bits, valid.bits - 0.5) << what;
    }
  }
}

TEST(FindKeyFormatChecksTest, ValidVariantsAreConfirmed) {
  for (const Sample& variant : Variants()) {
    if (!CanJudge(variant)) continue;
    const FormatFinding found = ConfirmFormat(variant.make());
    EXPECT_TRUE(IsNamed(found, variant.found))
        << variant.name << ": found as " << (found.name ? found.name : "nothing");
    EXPECT_EQ(found.confirmed, !variant.signature_only) << variant.name;
  }
}

// Variants that differ from their sample only in a choice the format allows earn the same bits.
TEST(FindKeyFormatChecksTest, EquivalentVariantsScoreAsTheirSample) {
  const struct {
    const char* variant;
    const char* sample;
  } pairs[] = {
      {"tar, checksum of 7 digits", "tar"},
      {"tar, checksum after a space", "tar"},
      {"tar, GNU's mark", "tar"},
      {"xz without a check", "xz"},
      {"xz with CRC-32", "xz"},
      {"xz with SHA-256", "xz"},
      {"SQLite, 64 KiB pages", "SQLite"},
      {"SQLite in WAL mode", "SQLite"},
      {"ELF 32-bit big-endian", "ELF"},
      {"Ogg ending its stream", "Ogg"},
      {"Java with preview features", "Java"},
      {"PE32", "PE"},
      {"WAVE of floats", "WAVE"},
      {"JPEG with fill bytes", "JPEG"},
      // The MPEG frame after the footer.
      {"ID3v2.4 with a footer", "ID3v2.4"},
      {"LZMA-alone of unknown size, as xz writes it", "LZMA-alone"},
      {"LZMA-alone, a dictionary of 3 * 2^21", "LZMA-alone"},
      {"lzip of 4 KiB dictionary, as lzip writes a small file", "lzip"},
      {"LZ4 with a compressed block", "LZ4"},
      {"OpenPGP literal of text, in the old format", "OpenPGP literal"},
  };
  auto named = [](std::string_view name) {
    for (const auto* table : {&Samples(), &Variants()}) {
      for (const Sample& sample : *table) {
        if (name == sample.name) return sample.make();
      }
    }
    ADD_FAILURE() << "no sample " << name;
    return Bytes{};
  };
  for (const auto& pair : pairs) {
    EXPECT_NEAR(ConfirmFormat(named(pair.variant)).bits, ConfirmFormat(named(pair.sample)).bits,
                1e-9)
        << pair.variant;
  }
}

// Finding the best of many formats costs log2 of their number: every format's bits, as its own
// check gives them, less that, in the screen as after it.
TEST(FindKeyFormatChecksTest, ChoosingAFormatCostsLog2OfTheFormatsTried) {
  const double cost = std::log2(static_cast<double>(FormatNames().size()));
  const struct {
    const char* sample;
    double (*signature)(formats::Bytes);
    double (*confirm)(formats::Bytes, formats::Confirmation&);
  } families[] = {
      {"ar", formats::ArSignature, formats::ArConfirm},
      {"deb", formats::DebSignature, formats::DebConfirm},
      {"git pack", formats::GitPackSignature, formats::GitPackConfirm},
      {"7z", formats::SevenZipSignature, formats::SevenZipConfirm},
      {"RAR5", formats::RarSignature, formats::RarConfirm},
      {"CAB", formats::CabSignature, formats::CabConfirm},
      {"Zstandard", formats::ZstdSignature, formats::ZstdConfirm},
      {"GIF", formats::GifSignature, formats::GifConfirm},
      {"WAVE", formats::RiffSignature, formats::RiffConfirm},
      {"Ogg", formats::OggSignature, formats::OggConfirm},
      {"MP3", formats::Id3Signature, formats::Id3Confirm},
      {"TrueType", formats::SfntSignature, formats::SfntConfirm},
      {"Type 1", formats::Type1Signature, formats::Type1Confirm},
      {"Java", formats::JavaClassSignature, formats::JavaClassConfirm},
      {"PE", formats::PeSignature, formats::PeConfirm},
      {"LZMA-alone", formats::LzmaAloneSignature, formats::LzmaAloneConfirm},
      {"lzip", formats::LzipSignature, formats::LzipConfirm},
      {"LZ4", formats::Lz4Signature, formats::Lz4Confirm},
      {"OpenPGP symmetric", formats::OpenPgpSignature, formats::OpenPgpConfirm},
  };
  for (const auto& family : families) {
    const Bytes sample = SampleNamed(family.sample).make();
    const std::span<const std::uint8_t> screened(sample.data(),
                                                 std::min<std::size_t>(32, sample.size()));
    formats::Confirmation found;
    EXPECT_NEAR(ConfirmFormat(sample).bits, family.confirm(sample, found) - cost, 1e-9)
        << family.sample;
    EXPECT_NEAR(MatchSignature(screened).bits, family.signature(screened) - cost, 1e-9)
        << family.sample;
  }
  // In figures: bzip2's signature (24 bits and a level among 9) and its block's magic (48 bits
  // less the one its first byte shares with the end-of-stream magic).
  const Bytes bzip2 = SampleNamed("bzip2").make();
  EXPECT_NEAR(ConfirmFormat(bzip2).bits, 24 + std::log2(256.0 / 9) + 47 - cost, 1e-9);
  EXPECT_NEAR(MatchSignature(bzip2).bits, 24 + std::log2(256.0 / 9) - cost, 1e-9);
}

// Deflate data that inflates earns one bit per 8 bytes read (at most 16) and a checksum's 32
// when the stream ends with it holding; the header's bytes do not count.
TEST(FindKeyFormatChecksTest, InflatedBytesEarnABitPer8) {
  const struct {
    std::size_t consumed;
    std::size_t header_bytes;
    bool ended;
    double bits;
  } cases[] = {
      {0, 2, false, 0},
      {2, 2, false, 0},
      {2 + 8, 2, false, 1},
      {2 + 100, 2, false, 12.5},
      {2 + 128, 2, false, 16},
      {2 + 5000, 2, false, 16},
      {10 + 40, 10, true, 5 + 32},
      {1000, 0, true, 16 + 32},
  };
  for (const auto& c : cases) {
    formats::Inflation inflation;
    inflation.consumed = c.consumed;
    inflation.produced = 4 * c.consumed;
    inflation.ended = c.ended;
    EXPECT_DOUBLE_EQ(formats::InflationBits(inflation, c.header_bytes), c.bits)
        << c.consumed << " bytes read, " << c.header_bytes << " of them the header"
        << (c.ended ? ", ended" : "");
  }
}

// A zip entry's deflate data, cut short at one length and another: the difference is the bytes
// between them over 8, up to the limit; whole, its CRC-32 adds 32.
TEST(FindKeyFormatChecksTest, InflatedBytesEarnTheirBitsInAZipEntry) {
  if (!CanInflate()) GTEST_SKIP() << "built without zlib: nothing is inflated";
  const ZipFields fields{.method = 8, .content = Bytes(400, 'k')};
  const Bytes zip = ZipOf(fields);
  const std::size_t data_at = 30 + fields.name.size();
  auto bits_with = [&](std::size_t data_bytes) {
    return ConfirmFormat(std::span(zip).first(std::min(zip.size(), data_at + data_bytes))).bits;
  };
  const double base = bits_with(8);
  EXPECT_DOUBLE_EQ(bits_with(24) - base, 2);
  EXPECT_DOUBLE_EQ(bits_with(72) - base, 8);
  EXPECT_DOUBLE_EQ(bits_with(128) - base, 15);
  EXPECT_DOUBLE_EQ(bits_with(300) - base, 15);
  EXPECT_DOUBLE_EQ(bits_with(zip.size()) - base, 15 + 32);
}

}  // namespace
}  // namespace blowpipe::findkey
