// Base64 AVX-512 VBMI kernel: 48 bytes or 64 characters per step.
//
// Encoding: a byte permute (VPERMB) gives each group of three bytes b0 b1 b2 a 32-bit lane
// b1 b0 b2 b1, from which one multishift (VPMULTISHIFTQB) takes the four 6-bit values at bit
// offsets 10, 4, 22 and 16, and a second byte permute looks up their characters.
// Decoding: a two-table byte permute (VPERMI2B) maps the characters below 0x80 to their
// values, those from 0x80 on are set to 63, two multiply-adds join four values into 24 bits,
// and a byte permute packs the three bytes of each lane. A last step of fewer groups works
// under masks, so no group is left to scalar code.
//
// Compiled for AVX-512 F, BW and VBMI; see crypto/kernels.h for what it must not use.
#include <cstddef>
#include <cstdint>

#include "crypto/base64_kernels.h"
#include "crypto/intrinsics.h"

namespace blowpipe::base64 {
namespace {

constexpr std::size_t kEncodeGroups = 16;  // 48 bytes in, 64 characters out
constexpr std::size_t kDecodeGroups = 16;  // 64 characters in, 48 bytes out

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// The value of every byte outside the alphabet.
constexpr std::uint8_t kOutsideValue = 63;

// A vector's worth of byte indexes or values, made at compile time.
struct Table {
  alignas(64) std::uint8_t bytes[64];
};

// For each group of three bytes, the 32-bit lane b1 b0 b2 b1.
constexpr Table MakeSpread() {
  Table table{};
  for (int g = 0; g < 16; ++g) {
    table.bytes[4 * g] = static_cast<std::uint8_t>(3 * g + 1);
    table.bytes[4 * g + 1] = static_cast<std::uint8_t>(3 * g);
    table.bytes[4 * g + 2] = static_cast<std::uint8_t>(3 * g + 2);
    table.bytes[4 * g + 3] = static_cast<std::uint8_t>(3 * g + 1);
  }
  return table;
}

constexpr Table MakeCharacters() {
  Table table{};
  for (int v = 0; v < 64; ++v) table.bytes[v] = static_cast<std::uint8_t>(kAlphabet[v]);
  return table;
}

// The values of the characters `first` to `first` + 63.
constexpr Table MakeValues(int first) {
  Table table{};
  for (std::uint8_t& value : table.bytes) value = kOutsideValue;
  for (int v = 0; v < 64; ++v) {
    const int at = static_cast<unsigned char>(kAlphabet[v]) - first;
    if (at >= 0 && at < 64) table.bytes[at] = static_cast<std::uint8_t>(v);
  }
  return table;
}

// The three bytes of each 32-bit lane, most significant first, packed into 48 bytes.
constexpr Table MakePack() {
  Table table{};
  for (int g = 0; g < 16; ++g) {
    table.bytes[3 * g] = static_cast<std::uint8_t>(4 * g + 2);
    table.bytes[3 * g + 1] = static_cast<std::uint8_t>(4 * g + 1);
    table.bytes[3 * g + 2] = static_cast<std::uint8_t>(4 * g);
  }
  return table;
}

constexpr Table kSpread = MakeSpread();
constexpr Table kCharacters = MakeCharacters();
constexpr Table kValuesLow = MakeValues(0);
constexpr Table kValuesHigh = MakeValues(64);
constexpr Table kPack = MakePack();

__m512i Load(const Table& table) {
  return _mm512_load_si512(table.bytes);
}

}  // namespace

void EncodeAvx512Vbmi(const std::uint8_t* in, std::size_t groups, char* out) {
  const __m512i spread_index = Load(kSpread);
  const __m512i characters = Load(kCharacters);
  // Bit offsets of the four values in each 32-bit lane b1 b0 b2 b1, for both lanes of a qword.
  const __m512i offsets = _mm512_set1_epi64(0x3036242A1016040A);

  // The last step, of fewer groups, loads and stores under masks: nothing past either end is
  // touched.
  for (std::size_t g = 0; g < groups; g += kEncodeGroups) {
    const std::size_t count = groups - g < kEncodeGroups ? groups - g : kEncodeGroups;
    const __mmask64 input = (__mmask64{1} << (3 * count)) - 1;
    const __mmask64 output = count == 16 ? ~__mmask64{0} : (__mmask64{1} << (4 * count)) - 1;
    const __m512i bytes = _mm512_maskz_loadu_epi8(input, in + 3 * g);
    const __m512i lanes = _mm512_permutexvar_epi8(spread_index, bytes);
    const __m512i values = _mm512_multishift_epi64_epi8(offsets, lanes);
    _mm512_mask_storeu_epi8(out + 4 * g, output, _mm512_permutexvar_epi8(values, characters));
  }
}

void DecodeAvx512Vbmi(const char* in, std::size_t groups, std::uint8_t* out) {
  // The values of the characters below 0x80; those from 0x80 on are set apart.
  const __m512i table_low = Load(kValuesLow);
  const __m512i table_high = Load(kValuesHigh);
  const __m512i outside = _mm512_set1_epi8(static_cast<char>(kOutsideValue));
  // s0 * 64 + s1 in each 16-bit lane, then (s0 s1) * 4096 + (s2 s3) in each 32-bit lane.
  const __m512i join_pairs = _mm512_set1_epi32(0x01400140);
  const __m512i join_quads = _mm512_set1_epi32(0x00011000);
  const __m512i pack_index = Load(kPack);

  for (std::size_t g = 0; g < groups; g += kDecodeGroups) {
    const std::size_t count = groups - g < kDecodeGroups ? groups - g : kDecodeGroups;
    const __mmask64 input = count == 16 ? ~__mmask64{0} : (__mmask64{1} << (4 * count)) - 1;
    const __mmask64 output = (__mmask64{1} << (3 * count)) - 1;
    const __m512i text = _mm512_maskz_loadu_epi8(input, in + 4 * g);
    __m512i sextets = _mm512_permutex2var_epi8(table_low, text, table_high);
    sextets = _mm512_mask_mov_epi8(sextets, _mm512_movepi8_mask(text), outside);
    const __m512i pairs = _mm512_maddubs_epi16(sextets, join_pairs);
    const __m512i quads = _mm512_madd_epi16(pairs, join_quads);
    _mm512_mask_storeu_epi8(out + 3 * g, output, _mm512_permutexvar_epi8(pack_index, quads));
  }
}

}  // namespace blowpipe::base64
