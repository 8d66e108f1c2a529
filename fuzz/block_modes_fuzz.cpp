// Fuzz target: Blowfish keying and the ECB, CBC and CFB-8 modes against serial references, and
// every decryption kernel the CPU runs against the same references.
//
// Input layout: key-size selector, [raw size word], key bytes, vector flag, [vector], two cut
// positions, buffer offset and long-run selector, then the data. The references below are built on
// EncryptECB of a second, identically keyed object, so a mode that disturbs its own object's state
// cannot hide behind them.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <blowpipe/blowfish.h>
#include <blowpipe/exception.h>

#include "crypto/blowfish_kernels.h"
#include "crypto/blowfish_state.h"
#include "fuzz/fuzz_support.h"

namespace blowpipe::fuzz {
namespace {

constexpr int kBlock = 8;
// Long enough for a kernel's whole groups of blocks (64 of them) and its padded last group.
// The kernels' longer paths get runs of their own (LongRun).
constexpr std::size_t kMaxData = 1100;
using ModeCall = void (BlockCipher::*)(const void*, void*, std::int32_t);
using SpanCall = void (BlockCipher::*)(std::span<const std::byte>, std::span<std::byte>);

bool AcceptedKeySize(std::int32_t bits) {
  return bits >= 8 && bits <= 448 && bits % 8 == 0;
}

// The modes written the plain way: one block encryption at a time, state in one array.
class SerialReference {
 public:
  SerialReference(Blowfish& block, const std::uint8_t* init_vector) : block_(block) {
    if (init_vector != nullptr) {
      std::memcpy(initial_, init_vector, kBlock);
    } else {
      std::memset(initial_, 0xFF, kBlock);
      block_.EncryptECB(initial_, initial_);
    }
    Reset();
  }
  void Reset() { std::memcpy(chain_, initial_, kBlock); }
  const std::uint8_t* Chain() const { return chain_; }

  void Cfb8(const std::uint8_t* in, std::uint8_t* out, std::int32_t count, bool decrypt) {
    for (std::int32_t i = 0; i < count; ++i) {
      std::uint8_t stream[kBlock];
      block_.EncryptECB(chain_, stream);
      const std::uint8_t cipher_byte =
          decrypt ? in[i] : static_cast<std::uint8_t>(in[i] ^ stream[0]);
      out[i] = in[i] ^ stream[0];
      std::memmove(chain_, chain_ + 1, kBlock - 1);
      chain_[kBlock - 1] = cipher_byte;
    }
  }

  // Whole blocks are plain CBC; a short tail is xored with the encryption of the chain and
  // leaves the chain alone, in both directions.
  void Cbc(const std::uint8_t* in, std::uint8_t* out, std::int32_t count, bool decrypt) {
    if (count <= 0) return;
    std::int32_t i = 0;
    for (; count - i >= kBlock; i += kBlock) {
      std::uint8_t block[kBlock];
      if (decrypt) {
        block_.DecryptECB(in + i, block);
        for (int j = 0; j < kBlock; ++j) block[j] ^= chain_[j];
        std::memcpy(chain_, in + i, kBlock);
      } else {
        for (int j = 0; j < kBlock; ++j) block[j] = in[i + j] ^ chain_[j];
        block_.EncryptECB(block, block);
        std::memcpy(chain_, block, kBlock);
      }
      std::memcpy(out + i, block, kBlock);
    }
    std::uint8_t stream[kBlock];
    block_.EncryptECB(chain_, stream);
    for (int j = 0; i < count; ++i, ++j) out[i] = in[i] ^ stream[j];
  }

 private:
  Blowfish& block_;
  std::uint8_t initial_[kBlock];
  std::uint8_t chain_[kBlock];
};

// Cut positions within a run of `length` bytes, ascending, from two input bytes.
std::vector<std::size_t> Cuts(std::size_t length, std::uint8_t a, std::uint8_t b,
                              bool whole_blocks) {
  std::size_t first = length == 0 ? 0 : a % (length + 1);
  std::size_t second = length == 0 ? 0 : b % (length + 1);
  if (first > second) std::swap(first, second);
  if (whole_blocks) {
    first -= first % kBlock;
    second -= second % kBlock;
  }
  return {0, first, second, length};
}

// Output of the pieces processed by successive calls, followed by the output of 8 zero bytes
// processed next: that probe shows the chaining state the pieces left behind.
template <typename Call>
Bytes RunPieces(Call call, const Bytes& in, const std::vector<std::size_t>& cuts) {
  Bytes out(in.size() + kBlock, 0);
  for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
    call(in.data() + cuts[k], out.data() + cuts[k],
         static_cast<std::int32_t>(cuts[k + 1] - cuts[k]));
  }
  const std::uint8_t zeros[kBlock] = {};
  call(zeros, out.data() + in.size(), kBlock);
  return out;
}

void ExpectRefused(BlockCipher& cipher) {
  std::uint8_t block[kBlock] = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::uint8_t before[kBlock] = {1, 2, 3, 4, 5, 6, 7, 8};
  const ModeCall runs[] = {&BlockCipher::EncryptCBC, &BlockCipher::DecryptCBC,
                           &BlockCipher::EncryptCFB8, &BlockCipher::DecryptCFB8};
  for (ModeCall run : runs) {
    bool refused = false;
    try {
      (cipher.*run)(block, block, kBlock);
    } catch (const Exception& failure) {
      refused = failure.Message() == "Blowfish: Not initialized";
    }
    FUZZ_CHECK(refused);
    FUZZ_CHECK(std::memcmp(block, before, kBlock) == 0);
  }
  for (const bool decrypt : {false, true}) {
    bool refused = false;
    try {
      decrypt ? cipher.DecryptECB(block, block) : cipher.EncryptECB(block, block);
    } catch (const Exception& failure) {
      refused = failure.Message() == "Blowfish: Not initialized";
    }
    FUZZ_CHECK(refused);
    FUZZ_CHECK(std::memcmp(block, before, kBlock) == 0);
  }
}

void CheckRefusedKeySize(std::int32_t bits, std::uint8_t key_byte) {
  Blowfish cipher;
  const std::uint8_t good_key[] = {key_byte};
  cipher.Init(good_key, 8, nullptr);
  // A refused size must not read the key: one byte is all there is.
  const Bytes key(1, key_byte);
  bool refused = false;
  try {
    cipher.Init(key.data(), bits, nullptr);
  } catch (const Exception& failure) {
    refused = failure.Message() == "Blowfish: Invalid key size - " + std::to_string(bits) &&
              std::string(failure.ClassName()) == "Exception";
  }
  FUZZ_CHECK(refused);
  FUZZ_CHECK(!cipher.Initialized());
  ExpectRefused(cipher);
}

using ReferenceCall = void (SerialReference::*)(const std::uint8_t*, std::uint8_t*, std::int32_t,
                                                bool);

// Our modes and the reference's, in one call shape.
auto Call(BlockCipher& cipher, ModeCall mode) {
  return [&cipher, mode](const void* in, void* out, std::int32_t count) {
    (cipher.*mode)(in, out, count);
  };
}
auto Call(SerialReference& reference, ReferenceCall mode, bool decrypt) {
  return [&reference, mode, decrypt](const void* in, void* out, std::int32_t count) {
    (reference.*mode)(static_cast<const std::uint8_t*>(in), static_cast<std::uint8_t*>(out), count,
                      decrypt);
  };
}

struct Mode {
  ModeCall encrypt;
  ModeCall decrypt;
  SpanCall span_encrypt;  // the length-safe forms
  SpanCall span_decrypt;
  ReferenceCall reference;
  bool whole_block_cuts;  // CBC: only cuts on block boundaries equal one call
};

void CheckMode(const Mode& mode, Blowfish& cipher, SerialReference& reference, const Bytes& data,
               const std::vector<std::size_t>& cuts, std::size_t offset) {
  const std::size_t n = data.size();
  const std::vector<std::size_t> one_call = {0, n};

  for (const bool decrypt : {false, true}) {
    const ModeCall call = decrypt ? mode.decrypt : mode.encrypt;
    reference.Reset();
    const Bytes expected = RunPieces(Call(reference, mode.reference, decrypt), data, one_call);

    cipher.ResetChain();
    FUZZ_CHECK(RunPieces(Call(cipher, call), data, one_call) == expected);

    // The length-safe form over the run, into an output longer than the run, which keeps its
    // last bytes; then the same probe of the chaining state.
    cipher.ResetChain();
    Bytes span_out(n + kBlock, 0);
    (cipher.*(decrypt ? mode.span_decrypt : mode.span_encrypt))(ByteView(data),
                                                                WritableByteView(span_out));
    FUZZ_CHECK(std::all_of(span_out.begin() + static_cast<std::ptrdiff_t>(n), span_out.end(),
                           [](std::uint8_t b) { return b == 0; }));
    const std::uint8_t zeros[kBlock] = {};
    (cipher.*call)(zeros, span_out.data() + n, kBlock);
    FUZZ_CHECK(span_out == expected);

    // Pieces, with calls that must change nothing in between: counts of 0 and below, and ECB.
    cipher.ResetChain();
    auto pieces_with_noise = [&](const void* in, void* out, std::int32_t count) {
      const std::uint8_t zeros[kBlock] = {};
      std::uint8_t guard[kBlock] = {};
      (cipher.*call)(guard, guard, 0);
      (cipher.*call)(guard, guard, -1);
      FUZZ_CHECK(std::memcmp(guard, zeros, kBlock) == 0);
      cipher.EncryptECB(guard, guard);
      cipher.DecryptECB(guard, guard);
      (cipher.*call)(in, out, count);
    };
    const Bytes pieces = RunPieces(pieces_with_noise, data, cuts);
    if (!mode.whole_block_cuts || (cuts[1] % kBlock == 0 && cuts[2] % kBlock == 0)) {
      FUZZ_CHECK(pieces == expected);
    }
    reference.Reset();
    FUZZ_CHECK(pieces == RunPieces(Call(reference, mode.reference, decrypt), data, cuts));

    // In place, at a buffer offset that need not be word-aligned.
    Bytes buffer(n + offset + kBlock);
    std::copy(data.begin(), data.end(), buffer.begin() + static_cast<std::ptrdiff_t>(offset));
    cipher.ResetChain();
    (cipher.*call)(buffer.data() + offset, buffer.data() + offset, static_cast<std::int32_t>(n));
    FUZZ_CHECK(std::equal(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(n),
                          buffer.begin() + static_cast<std::ptrdiff_t>(offset)));
  }

  // Decryption gives back what encryption produced.
  cipher.ResetChain();
  Bytes ciphertext(n);
  (cipher.*mode.encrypt)(data.data(), ciphertext.data(), static_cast<std::int32_t>(n));
  cipher.ResetChain();
  Bytes plaintext(n);
  (cipher.*mode.decrypt)(ciphertext.data(), plaintext.data(), static_cast<std::int32_t>(n));
  FUZZ_CHECK(plaintext == data);
}

void CheckEcb(Blowfish& cipher, const Bytes& data) {
  for (std::size_t i = 0; i + kBlock <= data.size(); i += kBlock) {
    std::uint8_t encrypted[kBlock];
    std::uint8_t decrypted[kBlock];
    cipher.EncryptECB(data.data() + i, encrypted);
    cipher.DecryptECB(encrypted, decrypted);
    FUZZ_CHECK(std::memcmp(decrypted, data.data() + i, kBlock) == 0);
    std::uint8_t in_place[kBlock];
    std::memcpy(in_place, data.data() + i, kBlock);
    cipher.EncryptECB(in_place, in_place);
    FUZZ_CHECK(std::memcmp(in_place, encrypted, kBlock) == 0);
    cipher.DecryptECB(in_place, in_place);
    FUZZ_CHECK(std::memcmp(in_place, data.data() + i, kBlock) == 0);
  }
}

// Which of the kernels' modes CheckKernels runs.
struct KernelModes {
  bool cfb8;
  bool cbc;
};

// The modes above run the one kernel chosen for this process; here every kernel the CPU runs is
// called directly, in place and not, on the cipher's own tables.
void CheckKernels(const Blowfish& cipher, SerialReference& reference, const Bytes& data,
                  std::size_t offset, KernelModes modes = {true, true}) {
  const blowfish::Schedule schedule = blowfish::State::TablesOf(cipher);
  const std::span<const std::uint8_t, 8> init_vector = blowfish::State::InitVectorOf(cipher);
  const std::size_t n = data.size();
  const std::size_t whole = n - n % kBlock;
  if (n == 0) return;
  Bytes expected_cfb8(n);
  Bytes cfb8_chain;
  if (modes.cfb8) {
    reference.Reset();
    reference.Cfb8(data.data(), expected_cfb8.data(), static_cast<std::int32_t>(n), true);
    cfb8_chain.assign(reference.Chain(), reference.Chain() + kBlock);
  }
  Bytes expected_cbc(whole);
  Bytes cbc_chain;
  if (modes.cbc) {
    reference.Reset();
    reference.Cbc(data.data(), expected_cbc.data(), static_cast<std::int32_t>(whole), true);
    cbc_chain.assign(reference.Chain(), reference.Chain() + kBlock);
  }

  for (const blowfish::Kernel& kernel : blowfish::Kernels()) {
    if (!kernels::CpuRuns(kernel.needs)) continue;
    for (const bool in_place : {false, true}) {
      Bytes source(offset + n);
      std::copy(data.begin(), data.end(), source.begin() + static_cast<std::ptrdiff_t>(offset));
      Bytes target(offset + n);
      std::uint8_t* out = in_place ? source.data() + offset : target.data() + offset;
      Bytes chain(init_vector.begin(), init_vector.end());
      if (modes.cfb8) {
        kernel.decrypt_cfb8(schedule, chain.data(), source.data() + offset, out, n);
        FUZZ_CHECK(std::equal(expected_cfb8.begin(), expected_cfb8.end(), out));
        FUZZ_CHECK(chain == cfb8_chain);
      }

      if (whole == 0 || !modes.cbc) continue;
      std::copy(data.begin(), data.end(), source.begin() + static_cast<std::ptrdiff_t>(offset));
      chain.assign(init_vector.begin(), init_vector.end());
      kernel.decrypt_cbc(schedule, chain.data(), source.data() + offset, out, whole / kBlock);
      FUZZ_CHECK(std::equal(expected_cbc.begin(), expected_cbc.end(), out));
      FUZZ_CHECK(chain == cbc_chain);
    }
  }
}

// A run for a kernel's path for long runs (bmi1_pairs' table): in one input in 16, chosen by
// `selector`, a CFB-8 or CBC run from one byte or block short of the kernel's threshold to 7
// past it (by `past`), so that every length of the tail it hands on is reached. Its bytes are
// `data` over and over, each time xored with the count of the times before; empty for no run.
struct LongRun {
  Bytes data;
  KernelModes modes;
};
LongRun LongRunFor(std::uint8_t selector, std::uint8_t past, const Bytes& data) {
  if (selector < 30) return {};
  const std::size_t beyond = past % 9;  // 0 is one short of the threshold
  const bool cfb8 = selector == 30;
  const std::size_t length = cfb8 ? blowfish::kBmi1PairsFewestCfb8Bytes + beyond - 1
                                  : kBlock * (blowfish::kBmi1PairsFewestCbcBlocks + beyond - 1);
  LongRun run{Bytes(length), {cfb8, !cfb8}};
  const Bytes seed = data.empty() ? Bytes(1, 0) : data;
  for (std::size_t i = 0; i < length; ++i) {
    run.data[i] = static_cast<std::uint8_t>(seed[i % seed.size()] ^ (i / seed.size()));
  }
  return run;
}

}  // namespace
}  // namespace blowpipe::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace blowpipe;
  using namespace blowpipe::fuzz;
  InputReader input(data, size);

  // Mostly accepted sizes; the rest is any 32-bit value, refused unless the rule accepts it.
  const std::uint8_t selector = input.TakeByte();
  const std::int32_t bits =
      selector < 224 ? (selector % 56 + 1) * 8 : static_cast<std::int32_t>(input.TakeWord());
  if (!AcceptedKeySize(bits)) {
    CheckRefusedKeySize(bits, input.TakeByte());
    return 0;
  }
  // Exactly bits / 8 bytes on the heap: reading one more is a sanitizer report.
  const Bytes key = input.Take(static_cast<std::size_t>(bits / 8));
  const bool has_vector = input.TakeByte() & 1;
  const Bytes init_vector = has_vector ? input.Take(kBlock) : Bytes();
  const std::uint8_t cut_a = input.TakeByte();
  const std::uint8_t cut_b = input.TakeByte();
  const std::uint8_t placing = input.TakeByte();
  const std::size_t offset = placing % kBlock;
  const Bytes plain = input.Rest(kMaxData);
  const std::uint8_t* vector = has_vector ? init_vector.data() : nullptr;

  Blowfish cipher;
  ExpectRefused(cipher);
  cipher.Init(key.data(), bits, vector);
  FUZZ_CHECK(cipher.Initialized());
  Blowfish block;
  block.Init(key.data(), bits, vector);
  SerialReference reference(block, vector);

  CheckEcb(cipher, plain);
  CheckKernels(cipher, reference, plain, offset);
  const LongRun long_run = LongRunFor(placing / kBlock, cut_a, plain);
  if (!long_run.data.empty())
    CheckKernels(cipher, reference, long_run.data, offset, long_run.modes);
  const Mode cfb8 = {.encrypt = &BlockCipher::EncryptCFB8,
                     .decrypt = &BlockCipher::DecryptCFB8,
                     .span_encrypt = &BlockCipher::EncryptCFB8,
                     .span_decrypt = &BlockCipher::DecryptCFB8,
                     .reference = &SerialReference::Cfb8,
                     .whole_block_cuts = false};
  const Mode cbc = {.encrypt = &BlockCipher::EncryptCBC,
                    .decrypt = &BlockCipher::DecryptCBC,
                    .span_encrypt = &BlockCipher::EncryptCBC,
                    .span_decrypt = &BlockCipher::DecryptCBC,
                    .reference = &SerialReference::Cbc,
                    .whole_block_cuts = true};
  CheckMode(cfb8, cipher, reference, plain, Cuts(plain.size(), cut_a, cut_b, false), offset);
  CheckMode(cbc, cipher, reference, plain, Cuts(plain.size(), cut_a, cut_b, false), offset);
  CheckMode(cbc, cipher, reference, plain, Cuts(plain.size(), cut_a, cut_b, true), offset);

  // Rekeying a keyed object starts from scratch, at the initial vector.
  cipher.Init(key.data(), bits, vector);
  reference.Reset();
  const std::vector<std::size_t> one_call = {0, plain.size()};
  FUZZ_CHECK(RunPieces(Call(cipher, &BlockCipher::EncryptCFB8), plain, one_call) ==
             RunPieces(Call(reference, &SerialReference::Cfb8, false), plain, one_call));

  cipher.Wipe();
  FUZZ_CHECK(!cipher.Initialized());
  ExpectRefused(cipher);
  return 0;
}
