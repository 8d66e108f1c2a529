// Format checks of compressed streams.
#include <algorithm>
#include <array>

#include <blowpipe/core.h>

#include "findkey/checksums.h"
#include "findkey/format_checks.h"

namespace blowpipe::findkey::formats {

// ---- gzip

double GzipSignature(Bytes b) noexcept {
  // ID1 ID2, the deflate method, and the flag byte's three reserved bits clear.
  return b.size() >= 4 && b[0] == 0x1F && b[1] == 0x8B && b[2] == 8 && (b[3] & 0xE0) == 0 ? 27 : 0;
}

namespace {

// The header's flags, and the fixed fields before the optional ones.
constexpr std::uint8_t kGzipHeaderCrc = 0x02;
constexpr std::uint8_t kGzipExtra = 0x04;
constexpr std::uint8_t kGzipName = 0x08;
constexpr std::uint8_t kGzipComment = 0x10;
constexpr std::size_t kGzipFixedBytes = 10;
// A file name or comment longer than this is taken for random bytes.
constexpr std::size_t kMaxGzipTextBytes = 1024;

// What a header's optional fields showed: where the deflate data begins (when the header ends
// within the bytes at hand) and the bits they carry; `malformed` when a field cannot be.
struct GzipHeader {
  std::size_t length = 0;
  bool complete = false;
  bool malformed = false;
  double bits = 0;
};

// A NUL-ended name or comment at `at`, which moves past it. zlib checks nothing in it, so its
// evidence is a likelihood ratio against random bytes: the better of two models of such text,
// printable ASCII (with tabs and line ends in a comment) or any byte but a control character,
// each allowed byte as likely and a NUL ending the text one time in 16; choosing the better
// model costs a bit. A control character, or no NUL within a plausible length, is malformed.
void ReadGzipText(Bytes b, std::size_t& at, bool is_comment, GzipHeader& header) noexcept {
  const double ascii_choices = 95 + (is_comment ? 3 : 0);
  const double any_choices = ascii_choices + 128;
  const double ascii_byte_bits = std::log2(256 * 15.0 / 16 / ascii_choices);
  const double any_byte_bits = std::log2(256 * 15.0 / 16 / any_choices);
  constexpr double kEndBits = 4;
  double ascii_bits = 0;
  double any_bits = 0;
  bool ascii = true;
  const std::size_t from = at;
  for (; at < b.size(); ++at) {
    const std::uint8_t c = b[at];
    if (c == 0) {
      ascii_bits += kEndBits;
      any_bits += kEndBits;
      ++at;
      header.bits += std::max(ascii ? ascii_bits : any_bits, any_bits) - 1;
      return;
    }
    if (at - from >= kMaxGzipTextBytes) break;
    const bool line = is_comment && (c == '\t' || c == '\n' || c == '\r');
    if (!(IsPrintableAscii(c) || line || c >= 0x80)) break;
    ascii = ascii && c < 0x80;
    ascii_bits += ascii_byte_bits;
    any_bits += any_byte_bits;
  }
  if (at < b.size()) {
    header.malformed = true;
    return;
  }
  header.bits += std::max(ascii ? ascii_bits : any_bits, any_bits) - 1;
}

// The extra field at `at`: subfields of two ASCII letters and a length that tile it exactly.
// The letters are worth their bits; tiling, where the whole field is at hand, 12 (a walk of
// random lengths lands on its end about once in 2^15).
void ReadGzipExtra(Bytes b, std::size_t& at, GzipHeader& header) noexcept {
  if (b.size() - at < 2) {
    at = b.size();
    return;
  }
  const std::size_t end = at + 2 + LoadLe16(b, at);
  std::size_t sub = at + 2;
  auto is_letter = [](std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  while (sub + 4 <= end && sub + 4 <= b.size()) {
    if (!is_letter(b[sub]) || !is_letter(b[sub + 1])) {
      header.malformed = true;
      return;
    }
    header.bits += 2 * ChoiceBits(52);
    sub += 4 + LoadLe16(b, sub + 2);
  }
  // Past the field's end, bytes left in it that cannot be a subfield, or no subfield at all.
  if (sub > end || (sub < end && end - sub < 4) || end == at + 2) {
    header.malformed = true;
    return;
  }
  if (sub == end) header.bits += 12;
  at = std::min(end, b.size());
}

GzipHeader ReadGzipHeader(Bytes b) noexcept {
  GzipHeader header;
  if (b.size() < kGzipFixedBytes) return header;
  const std::uint8_t flags = b[3];
  std::size_t at = kGzipFixedBytes;
  if (flags & kGzipExtra) ReadGzipExtra(b, at, header);
  if (!header.malformed && (flags & kGzipName)) ReadGzipText(b, at, false, header);
  if (!header.malformed && (flags & kGzipComment)) ReadGzipText(b, at, true, header);
  if (header.malformed || at >= b.size()) return header;
  if (flags & kGzipHeaderCrc) {
    if (b.size() - at < 2) return header;
    // The low half of the CRC-32 of the header before it.
    if ((Crc32(b.first(at)) & 0xFFFF) != LoadLe16(b, at)) {
      header.malformed = true;
      return header;
    }
    header.bits += 16;
    at += 2;
  }
  header.length = at;
  header.complete = true;
  return header;
}

}  // namespace

double GzipConfirm(Bytes b, Confirmation& found) noexcept {
  const double signature = GzipSignature(b);
  if (signature == 0) return 0;
  const GzipHeader header = ReadGzipHeader(b);
  if (header.malformed) return 0;
  if (!header.complete || !CanInflateHere()) return signature + header.bits;
  const Inflation inflation = Inflate(b, 31, false);
  if (inflation.failed) return 0;
  found.confirmed = true;
  // Only the bytes after the header were inflated: zlib reads the optional fields unchecked.
  return signature + header.bits + InflationBits(inflation, header.length);
}

// ---- zlib

double ZlibSignature(Bytes b) noexcept {
  return ZlibHeaderBits(b);
}

double ZlibConfirm(Bytes b, Confirmation& found) noexcept {
  const double signature = ZlibSignature(b);
  if (signature == 0) return 0;
  if (!CanInflateHere()) return signature;
  const Inflation inflation = Inflate(b, 15, false);
  if (inflation.failed) return 0;
  found.confirmed = true;
  return signature + InflationBits(inflation, 2);
}

// ---- bzip2

double Bzip2Signature(Bytes b) noexcept {
  return StartsWith(b, "BZh") && b.size() >= 4 && b[3] >= '1' && b[3] <= '9' ? 24 + ChoiceBits(9)
                                                                             : 0;
}

double Bzip2Confirm(Bytes b, Confirmation& found) noexcept {
  const double signature = Bzip2Signature(b);
  if (signature == 0 || b.size() < 10) return signature;
  // A block (the digits of pi) or the end of the stream (those of the square root of pi).
  if (!StartsWith(b, "\x31\x41\x59\x26\x53\x59", 4) &&
      !StartsWith(b, "\x17\x72\x45\x38\x50\x90", 4)) {
    return 0;
  }
  found.confirmed = true;
  return signature + 47;
}

// ---- xz

double XzSignature(Bytes b) noexcept {
  return StartsWith(b, std::string_view("\xFD"
                                        "7zXZ\0",
                                        6))
             ? 48
             : 0;
}

double XzConfirm(Bytes b, Confirmation& found) noexcept {
  const double signature = XzSignature(b);
  if (signature == 0 || b.size() < 12) return signature;
  // Stream flags: a zero byte and a check type of none, CRC-32, CRC-64 or SHA-256; then their
  // CRC-32.
  const std::uint8_t check = b[7];
  if (b[6] != 0 || (check != 0x00 && check != 0x01 && check != 0x04 && check != 0x0A)) return 0;
  if (Crc32(b.subspan(6, 2)) != LoadLe32(b, 8)) return 0;
  found.confirmed = true;
  return signature + 8 + ChoiceBits(4) + kChecksumBits;
}

// ---- Zstandard

namespace {

constexpr std::size_t kMaxZstdBlockBytes = 128 * 1024;
constexpr int kMaxZstdBlocks = 64;
enum ZstdBlockType { kRawBlock = 0, kRleBlock = 1, kCompressedBlock = 2 };

// A frame header: where the blocks begin, the window, the content size if given, and whether
// a checksum ends the frame.
struct ZstdFrameHeader {
  std::size_t blocks_at = 0;
  std::uint64_t window_bytes = 0;
  std::size_t content_size_bytes = 0;  // 0: not given
  std::uint64_t content_size = 0;
  bool has_checksum = false;
};

bool ParseZstdFrameHeader(Bytes b, ZstdFrameHeader& header) noexcept {
  if (b.size() < 5) return false;
  const std::uint8_t descriptor = b[4];
  if (descriptor & 0x08) return false;  // the reserved bit
  const int size_flag = descriptor >> 6;
  const bool single_segment = descriptor & 0x20;
  header.has_checksum = descriptor & 0x04;
  constexpr std::size_t kDictionaryIdBytes[] = {0, 1, 2, 4};
  constexpr std::size_t kContentSizeBytes[] = {0, 2, 4, 8};
  header.content_size_bytes = size_flag == 0 && single_segment ? 1 : kContentSizeBytes[size_flag];
  std::size_t at = 5;
  if (!single_segment) {
    if (at >= b.size()) return false;
    const std::uint8_t window = b[at++];
    const std::uint64_t base = std::uint64_t{1} << (10 + (window >> 3));
    header.window_bytes = base + (base / 8) * (window & 7);
  }
  at += kDictionaryIdBytes[descriptor & 3];
  if (b.size() - std::min(at, b.size()) < header.content_size_bytes + 3) return false;
  for (std::size_t i = 0; i < header.content_size_bytes; ++i) {
    header.content_size |= std::uint64_t{b[at + i]} << (8 * i);
  }
  if (header.content_size_bytes == 2) header.content_size += 256;
  if (single_segment) header.window_bytes = header.content_size;
  header.blocks_at = at + header.content_size_bytes;
  return true;
}

// The content of a raw or RLE block, into the checksum.
void HashBlock(Xxh64& hash, Bytes b, std::size_t at, int type, std::size_t size) noexcept {
  if (type == kRawBlock) {
    hash.Update(b.subspan(at, size));
    return;
  }
  std::uint8_t run[256];
  std::memset(run, b[at], sizeof run);
  for (std::size_t left = size; left > 0;) {
    const std::size_t piece = std::min(left, sizeof run);
    hash.Update(Bytes(run, piece));
    left -= piece;
  }
  SecureFill(run, sizeof run, 0);
}

// The literals section that begins a compressed block of `block_bytes` (RFC 8878, 3.1.1.3.1):
// its sizes fit within the block, and in the frame's first compressed block it cannot reuse a
// Huffman table (treeless). Each size that must fit is worth log2 of its field's values over
// the values that fit. Its bits, or -1 when it cannot be; 0 when too little of it is at hand.
double ZstdLiteralsBits(Bytes b, std::size_t at, std::size_t block_bytes,
                        bool first_compressed) noexcept {
  if (b.size() - at < 5 || block_bytes == 0) return 0;
  const std::uint8_t type = b[at] & 3;
  const int size_format = (b[at] >> 2) & 3;
  const std::uint64_t value = LoadLe32(b, at) | std::uint64_t{b[at + 4]} << 32;
  std::size_t header = 0;
  int field_bits = 0;
  std::uint64_t stored = 0;  // the bytes the section takes after its header
  if (type <= 1) {
    // Raw or RLE literals: one size, the regenerated one, of 5, 12 or 20 bits.
    header = size_format == 1 ? 2 : size_format == 3 ? 3 : 1;
    field_bits = header == 1 ? 5 : header == 2 ? 12 : 20;
    const std::uint64_t regenerated =
        header == 1 ? b[at] >> 3 : (value >> 4) & ((std::uint64_t{1} << field_bits) - 1);
    stored = type == 0 ? regenerated : 1;
    if (type == 1) field_bits = 0;  // an RLE section's size does not have to fit
  } else {
    if (type == 3 && first_compressed) return -1;
    // Compressed literals: the regenerated and the compressed size, of 10, 14 or 18 bits each.
    header = size_format <= 1 ? 3 : size_format == 2 ? 4 : 5;
    field_bits = header == 3 ? 10 : header == 4 ? 14 : 18;
    const std::uint64_t mask = (std::uint64_t{1} << field_bits) - 1;
    stored = (value >> (4 + field_bits)) & mask;
  }
  if (header + stored > block_bytes) return -1;
  double bits = type == 3 || !first_compressed ? 0 : std::log2(4.0 / 3);
  const double fitting = static_cast<double>(block_bytes - header) + 1;
  if (field_bits > 0) bits += std::max(0.0, field_bits - std::log2(fitting));
  return bits;
}

}  // namespace

double ZstdSignature(Bytes b) noexcept {
  return StartsWith(b, "\x28\xB5\x2F\xFD") ? 32 : 0;
}

double ZstdConfirm(Bytes b, Confirmation& found) noexcept {
  double bits = ZstdSignature(b);
  if (bits == 0 || b.size() < 5) return bits;
  if (b[4] & 0x08) return 0;
  bits += 1;
  ZstdFrameHeader header;
  if (!ParseZstdFrameHeader(b, header)) return bits;
  const std::uint64_t block_limit =
      std::min<std::uint64_t>(header.window_bytes, kMaxZstdBlockBytes);
  Xxh64 hash;
  bool content_known = true;  // every block so far raw or RLE
  std::uint64_t content_bytes = 0;
  std::size_t at = header.blocks_at;
  bool last = false;
  bool first_compressed = true;
  bool sized_end = false;  // the last block's size places the frame's end
  for (int block = 0; block < kMaxZstdBlocks && !last && b.size() - at >= 3; ++block) {
    const std::uint32_t block_header = b[at] | b[at + 1] << 8 | b[at + 2] << 16;
    last = block_header & 1;
    const int type = (block_header >> 1) & 3;
    const std::size_t size = block_header >> 3;
    // A type that exists (3 of 4) and a size within the block limit (2^17 of 2^21 values).
    if (type == 3 || size > block_limit) return 0;
    bits += std::log2(4.0 / 3) + 4;
    found.confirmed = true;
    at += 3;
    const std::size_t stored = type == kRleBlock ? 1 : size;
    if (type == kCompressedBlock) {
      const double literals = ZstdLiteralsBits(b, at, size, first_compressed);
      if (literals < 0) return 0;
      bits += literals;
      first_compressed = false;
    }
    sized_end = type != kRleBlock && size > 0;
    if (b.size() - at < stored) return bits;
    content_known = content_known && type != kCompressedBlock;
    if (content_known) {
      HashBlock(hash, b, at, type, size);
      content_bytes += size;
    }
    at += stored;
  }
  // A whole frame: its end, placed by the last block's size (one of 2^17 at most), is the end
  // of the bytes.
  if (last && sized_end && at + (header.has_checksum ? 4 : 0) == b.size()) bits += 12;
  if (!last || !content_known) return bits;
  if (header.content_size_bytes > 0) {
    if (header.content_size != content_bytes) return 0;
    bits += std::min<double>(32, 8.0 * static_cast<double>(header.content_size_bytes));
  }
  if (header.has_checksum && b.size() - at >= 4) {
    if (static_cast<std::uint32_t>(hash.Digest()) != LoadLe32(b, at)) return 0;
    bits += kChecksumBits;
  }
  return bits;
}

// ---- LZMA-alone and lzip

namespace {

constexpr std::size_t kLzmaAloneHeaderBytes = 13;
// lc, lp and pb: (pb * 5 + lp) * 9 + lc, each within its range.
constexpr std::uint32_t kLzmaPropertyValues = 9 * 5 * 5;
// 2^n and 2^n + 2^(n-1) for n from 12 to 30.
constexpr double kLzmaDictionarySizes = 2 * 19;
constexpr int kLargestUncompressedSizeBits = 38;

bool IsLzmaDictionarySize(std::uint32_t size) noexcept {
  for (int n = 12; n <= 30; ++n) {
    const std::uint32_t power = std::uint32_t{1} << n;
    if (size == power || size == power + power / 2) return true;
  }
  return false;
}

constexpr std::string_view kLzipMagic = "LZIP";
constexpr std::size_t kLzipHeaderBytes = 6;
constexpr std::size_t kLzipTrailerBytes = 20;
// The coded sizes: a power of two from 2^12 to 2^29, less 0 to 7 sixteenths of it (none of
// 2^12, the smallest).
constexpr double kLzipDictionaryCodes = 17 * 8 + 1;

bool IsLzipDictionaryCode(std::uint8_t code) noexcept {
  const int power = code & 0x1F;
  const int fraction = code >> 5;
  return power >= 12 && power <= 29 && (power > 12 || fraction == 0);
}

}  // namespace

double LzmaAloneSignature(Bytes b) noexcept {
  if (b.size() < kLzmaAloneHeaderBytes || b[0] >= kLzmaPropertyValues ||
      !IsLzmaDictionarySize(LoadLe32(b, 1))) {
    return 0;
  }
  const std::uint64_t size = LoadLe64(b, 5);
  if (size != ~std::uint64_t{0} && size >> kLargestUncompressedSizeBits != 0) return 0;
  return ChoiceBits(kLzmaPropertyValues) + 32 - std::log2(kLzmaDictionarySizes) + 64 -
         std::log2(std::exp2(kLargestUncompressedSizeBits) + 1);
}

double LzmaAloneConfirm(Bytes b, Confirmation& found) noexcept {
  const double bits = LzmaAloneSignature(b);
  if (bits == 0 || b.size() == kLzmaAloneHeaderBytes) return bits;
  if (b[kLzmaAloneHeaderBytes] != 0) return 0;
  found.confirmed = true;
  return bits + 8;
}

double LzipSignature(Bytes b) noexcept {
  if (!StartsWith(b, kLzipMagic) || b.size() < kLzipHeaderBytes || b[4] != 1 ||
      !IsLzipDictionaryCode(b[5])) {
    return 0;
  }
  return 32 + 8 + ChoiceBits(kLzipDictionaryCodes);
}

double LzipConfirm(Bytes b, Confirmation& found) noexcept {
  double bits = LzipSignature(b);
  if (bits == 0 || b.size() == kLzipHeaderBytes) return bits;
  if (b[kLzipHeaderBytes] != 0) return 0;
  found.confirmed = true;
  bits += 8;
  // A whole member: its trailer ends with its own size. Only counted: the bytes may be the
  // start of a longer file.
  if (b.size() >= kLzipHeaderBytes + 1 + kLzipTrailerBytes &&
      LoadLe64(b, b.size() - 8) == b.size()) {
    bits += 32;
  }
  return bits;
}

// ---- LZ4 frames

namespace {

constexpr std::string_view kLz4Magic("\x04\x22\x4D\x18", 4);
constexpr int kMaxLz4Blocks = 64;
constexpr std::uint8_t kLz4BlockChecksums = 0x10;
constexpr std::uint8_t kLz4ContentSize = 0x08;
constexpr std::uint8_t kLz4DictionaryId = 0x01;

}  // namespace

double Lz4Signature(Bytes b) noexcept {
  if (!StartsWith(b, kLz4Magic) || b.size() < 6) return 0;
  const std::uint8_t flags = b[4];
  const std::uint8_t block = b[5];
  // Version 01 and a reserved bit clear; the block size's reserved bits clear and its code
  // among the four that exist.
  if ((flags & 0xC2) != 0x40 || (block & 0x8F) != 0 || (block >> 4) < 4) return 0;
  return 32 + 3 + 5 + 1;
}

double Lz4Confirm(Bytes b, Confirmation& found) noexcept {
  double bits = Lz4Signature(b);
  if (bits == 0) return 0;
  const std::uint8_t flags = b[4];
  const std::size_t descriptor_end =
      6 + (flags & kLz4ContentSize ? 8 : 0) + (flags & kLz4DictionaryId ? 4 : 0);
  if (b.size() <= descriptor_end) return bits;
  if (((ShortXxh32(b.subspan(4, descriptor_end - 4)) >> 8) & 0xFF) != b[descriptor_end]) return 0;
  bits += 8;
  found.confirmed = true;
  const std::uint32_t largest_block = std::uint32_t{1} << (8 + 2 * (b[5] >> 4));
  const double block_bits = 31 - std::log2(static_cast<double>(largest_block) + 1);
  const std::size_t checksum_bytes = flags & kLz4BlockChecksums ? 4 : 0;
  std::size_t at = descriptor_end + 1;
  for (int block = 0; block < kMaxLz4Blocks && b.size() - at >= 4; ++block) {
    const std::uint32_t size = LoadLe32(b, at) & 0x7FFFFFFFu;
    if (LoadLe32(b, at) == 0) break;  // the end mark
    if (size > largest_block) return 0;
    bits += block_bits;
    at += 4;
    if (b.size() - at < std::size_t{size} + checksum_bytes) break;
    at += size + checksum_bytes;
  }
  return bits;
}

}  // namespace blowpipe::findkey::formats
