// Format checks of documents and fonts.
#include <algorithm>

#include "findkey/format_checks.h"

namespace blowpipe::findkey::formats {

// ---- PDF

double PdfSignature(Bytes b) noexcept {
  // "%PDF-", a digit, a full stop, a digit.
  if (!StartsWith(b, "%PDF-") || b.size() < 8 || !IsDigit(b[5]) || b[6] != '.' || !IsDigit(b[7])) {
    return 0;
  }
  return 40 + 8 + 2 * ChoiceBits(10);
}

double PdfConfirm(Bytes b, Confirmation&) noexcept {
  return PdfSignature(b);
}

// ---- TrueType and OpenType

namespace {

constexpr std::size_t kSfntHeaderBytes = 12;
constexpr std::size_t kTableRecordBytes = 16;
constexpr std::uint32_t kMaxTables = 255;
constexpr std::uint32_t kHeadTag = 0x68656164;  // "head"

// The table count, 1 to 255 (1 in 256 of the 16-bit values), and the three binary-search fields
// that it fixes (16 bits each).
double SfntDirectoryHeaderBits(Bytes b) noexcept {
  const std::uint32_t tables = LoadBe16(b, 4);
  if (tables == 0 || tables > kMaxTables) return 0;
  std::uint32_t selector = 0;
  while ((2u << selector) <= tables) ++selector;
  const std::uint32_t search_range = 16u << selector;
  if (LoadBe16(b, 6) != search_range || LoadBe16(b, 8) != selector ||
      LoadBe16(b, 10) != tables * 16 - search_range) {
    return 0;
  }
  return 8 + 3 * 16;
}

// The sum of the table's big-endian 32-bit words, zero-padded; the head table's checksum
// adjustment (at 8) counts as zero.
std::uint32_t TableChecksum(Bytes table, bool is_head) noexcept {
  std::uint32_t sum = 0;
  for (std::size_t at = 0; at < table.size(); at += 4) {
    std::uint32_t word = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      word = word << 8 | (at + i < table.size() ? table[at + i] : 0);
    }
    if (!(is_head && at == 8)) sum += word;
  }
  return sum;
}

}  // namespace

double SfntSignature(Bytes b) noexcept {
  if (b.size() < kSfntHeaderBytes) return 0;
  const bool version = StartsWith(b, std::string_view("\0\1\0\0", 4)) || StartsWith(b, "true") ||
                       StartsWith(b, "OTTO");
  if (!version) return 0;
  const double header_bits = SfntDirectoryHeaderBits(b);
  return header_bits == 0 ? 0 : VariantBits(4, 3) + header_bits;
}

double SfntConfirm(Bytes b, Confirmation& found) noexcept {
  double bits = SfntSignature(b);
  if (bits == 0) return 0;
  found.variant = StartsWith(b, "OTTO") ? "OpenType font" : "TrueType font";
  const std::uint32_t tables = LoadBe16(b, 4);
  const std::size_t directory_end = kSfntHeaderBytes + tables * kTableRecordBytes;
  std::uint32_t previous_tag = 0;
  // Tables may overlap: the checksums read at most as many bytes as there are.
  std::size_t budget = b.size();
  for (std::uint32_t table = 0; table < tables; ++table) {
    const std::size_t at = kSfntHeaderBytes + table * kTableRecordBytes;
    if (b.size() - at < kTableRecordBytes) break;
    for (std::size_t i = at; i < at + 4; ++i) {
      if (!IsPrintableAscii(b[i])) return 0;
    }
    const std::uint32_t tag = LoadBe32(b, at);
    if (table > 0 && tag <= previous_tag) return 0;
    previous_tag = tag;
    bits += 4 * ChoiceBits(95);
    found.confirmed = true;
    const std::uint32_t offset = LoadBe32(b, at + 8);
    const std::uint32_t length = LoadBe32(b, at + 12);
    if (offset < directory_end) return 0;
    // Tables begin on 4-byte boundaries.
    if (offset % 4 == 0) bits += 2;
    if (offset > b.size() || b.size() - offset < length || length > budget) continue;
    budget -= length;
    if (TableChecksum(b.subspan(offset, length), tag == kHeadTag) != LoadBe32(b, at + 4)) return 0;
    bits += kChecksumBits;
  }
  return bits;
}

// ---- PostScript Type 1

namespace {

constexpr std::string_view kType1Marks[] = {"%!PS-AdobeFont", "%!FontType1"};
constexpr std::size_t kPfbSegmentHeaderBytes = 6;
constexpr std::size_t kMaxHeaderLine = 256;
constexpr int kMaxPfbSegments = 8;
// The header line's printable characters count up to this.
constexpr double kMaxHeaderLineBits = 32;

// The mark at `at`, or empty.
std::string_view Type1Mark(Bytes b, std::size_t at) noexcept {
  for (const std::string_view mark : kType1Marks) {
    if (StartsWith(b, mark, at)) return mark;
  }
  return {};
}

double Type1MarkBits(Bytes b, std::size_t at) noexcept {
  const std::string_view mark = Type1Mark(b, at);
  return mark.empty() ? 0 : VariantBits(mark.size(), std::size(kType1Marks));
}

bool IsPfbSegmentHeader(Bytes b, std::size_t at) noexcept {
  // Segments of ASCII text (1) or binary data (2); 3 ends the file.
  return b.size() - at >= 2 && b[at] == 0x80 && b[at + 1] >= 1 && b[at + 1] <= 3;
}

// The header line from the mark at `at`: printable up to its line end. Its bits, or -1 when a
// byte in it is not printable.
double HeaderLineBits(Bytes b, std::size_t at) noexcept {
  const std::size_t end = std::min(b.size(), at + kMaxHeaderLine);
  double bits = 0;
  for (std::size_t i = at; i < end; ++i) {
    if (b[i] == '\n' || b[i] == '\r') return std::min(kMaxHeaderLineBits, bits + ChoiceBits(2));
    if (!IsPrintableAscii(b[i])) return -1;
    bits += ChoiceBits(95);
  }
  return std::min(kMaxHeaderLineBits, bits);
}

}  // namespace

double Type1Signature(Bytes b) noexcept {
  // A .pfb's first segment: text, its length below 2^24.
  if (b.size() >= kPfbSegmentHeaderBytes && b[0] == 0x80 && b[1] == 0x01 && b[5] == 0) {
    const double mark = Type1MarkBits(b, kPfbSegmentHeaderBytes);
    return mark > 0 ? 16 + 8 + mark : 0;
  }
  return Type1MarkBits(b, 0);
}

double Type1Confirm(Bytes b, Confirmation& found) noexcept {
  double bits = Type1Signature(b);
  if (bits == 0) return 0;
  const bool pfb = b[0] == 0x80;
  const std::size_t mark_at = pfb ? kPfbSegmentHeaderBytes : 0;
  const double line_bits = HeaderLineBits(b, mark_at + Type1Mark(b, mark_at).size());
  if (line_bits < 0) return 0;
  bits += line_bits;
  found.confirmed = line_bits > 0;
  if (!pfb) return bits;
  std::size_t at = 0;
  for (int segment = 0; segment < kMaxPfbSegments; ++segment) {
    if (b.size() - at < kPfbSegmentHeaderBytes) break;
    if (segment > 0) {
      if (!IsPfbSegmentHeader(b, at)) return 0;
      bits += 8 + ChoiceBits(3);
      found.confirmed = true;
      if (b[at + 1] == 3) break;
    }
    const std::uint64_t next = at + kPfbSegmentHeaderBytes + std::uint64_t{LoadLe32(b, at + 2)};
    if (next >= b.size()) break;
    at = static_cast<std::size_t>(next);
  }
  return bits;
}

}  // namespace blowpipe::findkey::formats
