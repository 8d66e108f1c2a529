// Format checks of LZMA-alone, lzip, LZ4 and OpenPGP.
#include <algorithm>
#include <array>
#include <initializer_list>
#include <span>

#include <blowpipe/core.h>

#include "findkey/checksums.h"
#include "findkey/format_checks.h"

namespace blowpipe::findkey::formats {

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

// ---- OpenPGP

namespace {

// A packet's header: its tag, where its body begins and, for a definite length, how long it is.
struct PgpPacket {
  int tag = 0;
  std::size_t body_at = 0;
  std::uint64_t length = 0;
  bool definite = true;
  bool one_byte_length = false;  // a length of one byte, which fixed-size bodies fix
};

bool ReadPgpPacket(Bytes b, std::size_t at, PgpPacket& packet) noexcept {
  if (at >= b.size() || (b[at] & 0x80) == 0) return false;
  const std::uint8_t tag_byte = b[at];
  const std::size_t left = b.size() - at;
  if (tag_byte & 0x40) {
    packet.tag = tag_byte & 0x3F;
    if (left < 2) return false;
    const std::uint8_t first = b[at + 1];
    if (first < 192) {
      packet = {packet.tag, at + 2, first, true, true};
    } else if (first < 224) {
      if (left < 3) return false;
      packet = {packet.tag, at + 3, ((first - 192u) << 8) + b[at + 2] + 192u, true, false};
    } else if (first == 255) {
      if (left < 6) return false;
      packet = {packet.tag, at + 6, LoadBe32(b, at + 2), true, false};
    } else {
      // A partial length: the body comes in parts, the first of 2^k bytes.
      packet = {packet.tag, at + 2, std::uint64_t{1} << (first & 0x1F), false, false};
    }
    return true;
  }
  packet.tag = (tag_byte >> 2) & 0x0F;
  const int length_type = tag_byte & 3;
  if (length_type == 3) {
    packet = {packet.tag, at + 1, 0, false, false};
    return true;
  }
  const std::size_t length_bytes = std::size_t{1} << length_type;
  if (left < 1 + length_bytes) return false;
  std::uint64_t length = 0;
  for (std::size_t i = 0; i < length_bytes; ++i) length = length << 8 | b[at + 1 + i];
  packet = {packet.tag, at + 1 + length_bytes, length, true, length_type == 0};
  return true;
}

enum PgpTag {
  kPublicKeySession = 1,
  kSignature = 2,
  kSymmetricSession = 3,
  kOnePassSignature = 4,
  kCompressed = 8,
  kSymmetricData = 9,
  kLiteral = 11,
  kProtectedData = 18,
  kAeadData = 20,
};

// Each tag below 16 can be written in five ways (four old lengths, the new header); the newer
// tags in one.
double PgpTagBits(std::initializer_list<int> tags) noexcept {
  double forms = 0;
  for (const int tag : tags) forms += tag < 16 ? 5 : 1;
  return ChoiceBits(forms);
}

bool IsIn(std::uint8_t value, std::span<const int> values) noexcept {
  return std::find(values.begin(), values.end(), value) != values.end();
}
bool IsIn(std::uint8_t value, std::initializer_list<int> values) noexcept {
  return IsIn(value, std::span(values.begin(), values.size()));
}

// The algorithms a message may name, and the bits of one of them.
constexpr int kPgpCiphers[] = {1, 2, 3, 4, 7, 8, 9, 10, 11, 12, 13};
constexpr int kPgpHashes[] = {1, 2, 3, 8, 9, 10, 11};
constexpr int kPgpEncryptionAlgorithms[] = {1, 2, 16, 18};   // RSA, ElGamal, ECDH
constexpr int kPgpSigningAlgorithms[] = {1, 3, 17, 19, 22};  // RSA, DSA, ECDSA, EdDSA
double AlgorithmBits(std::span<const int> algorithms) noexcept {
  return ChoiceBits(static_cast<double>(algorithms.size()));
}
constexpr double kMaxPgpNameBits = 32;

// A session key encrypted to a public key: version 3, a key ID, an algorithm, and the
// encrypted key as that algorithm writes it (one MPI for RSA, two for ElGamal, an MPI and a
// sized field for ECDH), which fills the packet exactly. An MPI's bit count fixes its first
// byte's highest bit.
double PgpPublicKeySessionBits(Bytes b, const PgpPacket& packet) noexcept {
  const std::size_t at = packet.body_at;
  if (b.size() - std::min(b.size(), at) < 10 || !packet.definite) return 0;
  const std::uint8_t algorithm = b[at + 9];
  if (b[at] != 3 || !IsIn(algorithm, kPgpEncryptionAlgorithms)) return -1;
  double bits = 8 + AlgorithmBits(kPgpEncryptionAlgorithms);
  std::uint64_t end = at + 10;
  const int mpis = algorithm == 16 ? 2 : 1;
  for (int mpi = 0; mpi < mpis; ++mpi) {
    if (b.size() < end + 3) return bits;
    const std::uint32_t bit_count = LoadBe16(b, static_cast<std::size_t>(end));
    if (bit_count == 0) return -1;
    if (mpi == 0) {
      const int top_bits = static_cast<int>((bit_count - 1) % 8) + 1;
      if (b[static_cast<std::size_t>(end) + 2] >> (top_bits - 1) != 1) return -1;
      bits += 9 - top_bits;
    }
    end += 2 + (bit_count + 7) / 8;
  }
  if (algorithm == 18) {
    if (b.size() <= end) return bits;
    end += 1 + std::uint64_t{b[static_cast<std::size_t>(end)]};
  }
  // The walk lands on the packet's end: one of the 192 lengths a byte gives, or of more.
  if (end - at != packet.length) return -1;
  return bits + (packet.one_byte_length ? 7 : 12);
}

// The bits of a packet's fixed fields, or -1 when one is impossible; fields past the bytes at
// hand are not counted (nor is a packet whose first fields are missing, 0).
double PgpBodyBits(Bytes b, const PgpPacket& packet) noexcept {
  const std::size_t at = packet.body_at;
  const std::size_t left = at <= b.size() ? b.size() - at : 0;
  const std::uint64_t length = packet.length;
  switch (packet.tag) {
    case kSymmetricSession: {
      // Version 4: a cipher, an S2K specifier of type 0, 1 or 3 (2, 10 or 11 bytes) naming a
      // hash, and perhaps an encrypted session key of one byte and 16, 24 or 32.
      if (left < 4 || !packet.definite) return 0;
      if (b[at] != 4 || !IsIn(b[at + 1], kPgpCiphers) || !IsIn(b[at + 2], {0, 1, 3}) ||
          !IsIn(b[at + 3], kPgpHashes)) {
        return -1;
      }
      const std::uint64_t s2k = b[at + 2] == 0 ? 2 : b[at + 2] == 1 ? 10 : 11;
      const std::uint64_t key = length - std::min(length, 2 + s2k);
      if (length < 2 + s2k ||
          !IsIn(static_cast<std::uint8_t>(std::min<std::uint64_t>(key, 255)), {0, 17, 25, 33})) {
        return -1;
      }
      return 8 + AlgorithmBits(kPgpCiphers) + ChoiceBits(3) + AlgorithmBits(kPgpHashes) +
             (packet.one_byte_length ? ChoiceBits(4) : 0);
    }
    case kPublicKeySession:
      return PgpPublicKeySessionBits(b, packet);
    case kOnePassSignature:
      // Version 3, a signature type of a binary or text document, a hash, an algorithm, a key
      // ID and a flag: 13 bytes.
      if (left < 13 || !packet.definite) return 0;
      if (length != 13 || b[at] != 3 || b[at + 1] > 1 || !IsIn(b[at + 2], kPgpHashes) ||
          !IsIn(b[at + 3], kPgpSigningAlgorithms) || b[at + 12] > 1) {
        return -1;
      }
      return (packet.one_byte_length ? 8 : 0) + 8 + 7 + AlgorithmBits(kPgpHashes) +
             AlgorithmBits(kPgpSigningAlgorithms) + 7;
    case kCompressed:
      // Uncompressed, raw deflate, zlib or bzip2.
      if (left < 1) return 0;
      return b[at] <= 3 ? ChoiceBits(4) : -1;
    case kLiteral: {
      // A format letter, then a name of no control characters, within the packet.
      if (left < 2) return 0;
      const std::size_t name_bytes = b[at + 1];
      if (!IsIn(b[at], {'b', 't', 'u', 'l', '1', 'm'})) return -1;
      if (packet.definite && length < 6 + name_bytes) return -1;
      double bits = ChoiceBits(6);
      const std::size_t name_end = std::min(b.size(), at + 2 + name_bytes);
      bool ascii = true;
      for (std::size_t i = at + 2; i < name_end; ++i) {
        if (b[i] < 0x20 || b[i] == 0x7F) return -1;
        ascii = ascii && b[i] < 0x80;
      }
      if (ascii) {
        bits +=
            std::min(kMaxPgpNameBits,
                     static_cast<double>(name_end - std::min(name_end, at + 2)) * ChoiceBits(95));
      }
      return bits;
    }
    case kProtectedData:
    case kAeadData:
      // Version 1 (for AEAD data: a cipher and a mode follow).
      if (left < 1) return 0;
      if (b[at] != 1) return -1;
      if (packet.tag == kAeadData && left >= 3) {
        if (!IsIn(b[at + 1], kPgpCiphers) || !IsIn(b[at + 2], {1, 2, 3})) return -1;
        return 8 + AlgorithmBits(kPgpCiphers) + ChoiceBits(3);
      }
      return 8;
    default:
      return 0;
  }
}

constexpr int kMaxPgpSessionKeys = 8;

// After the session keys, more of them or the encrypted data.
double PgpEncryptedBits(Bytes b, PgpPacket packet, Confirmation& found) noexcept {
  double bits = 0;
  for (int key = 0; key < kMaxPgpSessionKeys; ++key) {
    if (!packet.definite) return -1;
    const std::uint64_t next = packet.body_at + packet.length;
    if (next >= b.size() || !ReadPgpPacket(b, static_cast<std::size_t>(next), packet)) return bits;
    if (!IsIn(static_cast<std::uint8_t>(packet.tag),
              {kPublicKeySession, kSymmetricSession, kSymmetricData, kProtectedData, kAeadData})) {
      return -1;
    }
    const double body = PgpBodyBits(b, packet);
    if (body < 0) return -1;
    bits += PgpTagBits(
                {kPublicKeySession, kSymmetricSession, kSymmetricData, kProtectedData, kAeadData}) +
            body;
    found.confirmed = true;
    if (packet.tag != kPublicKeySession && packet.tag != kSymmetricSession) break;
  }
  return bits;
}

// A compressed packet's data: it inflates (or, uncompressed, is) to a literal packet or a
// signed message's first packet.
double PgpCompressedBits(Bytes b, const PgpPacket& packet, Confirmation& found) noexcept {
  const std::size_t at = packet.body_at + 1;
  if (at >= b.size()) return 0;
  const std::uint8_t algorithm = b[packet.body_at];
  const Bytes data = b.subspan(at);
  if (algorithm == 3) {
    if (!StartsWith(data, "BZh") || data.size() < 4 || data[3] < '1' || data[3] > '9') {
      return data.size() < 4 ? 0 : -1;
    }
    found.confirmed = true;
    return 24 + ChoiceBits(9);
  }
  // The inflated start is the user's plaintext: wiped before it is given up.
  std::array<std::uint8_t, 64> head{};
  double bits = 0;
  std::size_t seen = 0;
  if (algorithm == 0) {
    seen = std::min(head.size(), data.size());
    std::copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(seen), head.begin());
  } else {
    if (!CanInflateHere()) return 0;
    double header_bits = 0;
    if (algorithm == 2) {
      header_bits = ZlibHeaderBits(data);
      if (header_bits == 0) return data.size() < 2 ? 0 : -1;
    }
    Inflation inflation = Inflate(data, algorithm == 1 ? -15 : 15, false, head);
    if (inflation.failed) {
      SecureFill(head.data(), head.size(), 0);
      return -1;
    }
    // Raw deflate has no check of its own.
    inflation.ended = inflation.ended && algorithm == 2;
    bits += header_bits + InflationBits(inflation, algorithm == 2 ? 2 : 0);
    seen = std::min(head.size(), inflation.produced);
  }
  const Bytes inner(head.data(), seen);
  PgpPacket first;
  if (seen > 0) {
    if (!ReadPgpPacket(inner, 0, first) ||
        !IsIn(static_cast<std::uint8_t>(first.tag), {kLiteral, kOnePassSignature, kSignature})) {
      bits = -1;
    } else {
      const double body = PgpBodyBits(inner, first);
      bits = body < 0 ? -1 : bits + PgpTagBits({kLiteral, kOnePassSignature, kSignature}) + body;
      found.confirmed = body >= 0;
    }
  }
  SecureFill(head.data(), head.size(), 0);
  return bits;
}

bool IsPgpStart(int tag) noexcept {
  return tag == kPublicKeySession || tag == kSymmetricSession || tag == kOnePassSignature ||
         tag == kCompressed || tag == kLiteral;
}

}  // namespace

double OpenPgpSignature(Bytes b) noexcept {
  PgpPacket packet;
  if (!ReadPgpPacket(b, 0, packet) || !IsPgpStart(packet.tag)) return 0;
  const double body = PgpBodyBits(b, packet);
  if (body <= 0) return 0;
  return PgpTagBits(
             {kPublicKeySession, kSymmetricSession, kOnePassSignature, kCompressed, kLiteral}) +
         body;
}

double OpenPgpConfirm(Bytes b, Confirmation& found) noexcept {
  double bits = OpenPgpSignature(b);
  if (bits == 0) return 0;
  PgpPacket packet;
  ReadPgpPacket(b, 0, packet);
  double more = 0;
  switch (packet.tag) {
    case kPublicKeySession:
    case kSymmetricSession:
      more = PgpEncryptedBits(b, packet, found);
      break;
    case kCompressed:
      more = PgpCompressedBits(b, packet, found);
      break;
    case kLiteral:
      found.confirmed = true;
      // A whole file of one packet: its length lands on the end of the bytes, one of the 192
      // lengths a byte can give or of the 8,000 and more two bytes give.
      if (packet.definite && packet.body_at + packet.length == b.size()) {
        more = packet.one_byte_length ? 7 : 13;
      }
      break;
    default:
      break;
  }
  return more < 0 ? 0 : bits + more;
}

}  // namespace blowpipe::findkey::formats
