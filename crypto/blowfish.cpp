// Blowfish: the object, its ECB, CBC and CFB-8 modes, and the choice of their kernels.
#include "blowpipe/blowfish.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string_view>

#include "blowpipe/exception.h"
#include "crypto/blowfish_kernels.h"
#include "crypto/blowfish_rounds.h"
#include "crypto/blowfish_schedule.h"
#include "crypto/blowfish_state.h"
#include "crypto/frame_wipe.h"

namespace blowpipe {
namespace blowfish {
namespace {

// The frames of the kernels in general registers: a few hundred bytes when optimised. Without
// optimisation every inlined round keeps slots of its own (2.3 KiB for bmi1), and
// AddressSanitizer gives every array of the tail groups a slot between red zones (2 KiB for
// CBC). The wipe follows every call, findkey's 32-byte screens too, so it reaches no further than
// the build needs.
constexpr bool kLargeKernelFrames = detail::kUnoptimisedBuild || detail::kAddressSanitizerBuild;
constexpr std::size_t kScalarKernelStackBytes = kLargeKernelFrames ? 4096 : 1024;

constexpr Kernel kKernels[] = {
#if BLOWPIPE_X86_KERNELS
    {.name = "avx512vbmi",
     .needs = kernels::kAvx512F | kernels::kAvx512Bw | kernels::kAvx512Vbmi,
     // The sliced S-boxes (4.3 KiB) and the kernel's buffers, and the spills of its rounds,
     // which take up to 4 KiB more, depending on the compiler.
     .stack_bytes = 16384,
     .decrypt_cfb8 = &DecryptCfb8Avx512Vbmi,
     .decrypt_cbc = &DecryptCbcAvx512Vbmi,
     .fewest_cfb8_bytes = kAvx512VbmiFewestCfb8Bytes,
     .fewest_cbc_blocks = kAvx512VbmiFewestCbcBlocks,
     // Several times any other kernel wherever it runs (measured).
     .contested = false},
    {.name = "avx512f",
     .needs = kernels::kAvx512F | kernels::kAvx512Bw | kernels::kAvx512Vl,
     // The aligned copy of the S-boxes (4 KiB) and the spills of the rounds: 4.5 KiB in all
     // with GCC, up to 10 KiB with clang, 16.2 KiB with the sanitizers and link-time
     // optimisation.
     .stack_bytes = kLargeKernelFrames ? 20480 : 16384,
     .decrypt_cfb8 = &DecryptCfb8Avx512F,
     .decrypt_cbc = &DecryptCbcAvx512F,
     .fewest_cfb8_bytes = kAvx512FFewestCfb8Bytes,
     .fewest_cbc_blocks = kAvx512FFewestCbcBlocks,
     // Beside bmi1_pairs from 0.81x to 1.29x on one Skylake-SP host as its phase moved, and
     // below bmi1 on a Zen 5 (measured).
     .contested = true},
    {.name = "bmi1_pairs",
     .needs = kernels::kBmi1 | kernels::kAvx2 | kernels::kLargeL2Cache,
     // Its frame, and the bmi1 kernel's below it for the last bytes of a run.
     .stack_bytes = 2 * kScalarKernelStackBytes,
     .decrypt_cfb8 = &DecryptCfb8Bmi1Pairs,
     .decrypt_cbc = &DecryptCbcBmi1Pairs,
     .fewest_cfb8_bytes = 0,
     .fewest_cbc_blocks = 0,
     .contested = true},
    {.name = "bmi1",
     .needs = kernels::kBmi1,
     .stack_bytes = kScalarKernelStackBytes,
     .decrypt_cfb8 = &DecryptCfb8Bmi1,
     .decrypt_cbc = &DecryptCbcBmi1,
     .fewest_cfb8_bytes = 0,
     .fewest_cbc_blocks = 0,
     // Too close to the portable kernel to rank on the Zen 3.
     .contested = true},
#endif
    {.name = "portable",
     .needs = 0,
     .stack_bytes = kScalarKernelStackBytes,
     .decrypt_cfb8 = &DecryptCfb8Portable,
     .decrypt_cbc = &DecryptCbcPortable,
     .fewest_cfb8_bytes = 0,
     .fewest_cbc_blocks = 0,
     .contested = false},
};

using Table = kernels::Table<kKernels>;

Candidates ChooseCandidates() noexcept {
  const Kernel& active = Table::Active();
  Candidates candidates{.kernels = {&active}, .count = 1, .stack_bytes = active.stack_bytes};
  if (!active.contested) return candidates;
  const std::span<const Kernel> all = Table::All();
  for (const Kernel* kernel = &active + 1; kernel != all.data() + all.size(); ++kernel) {
    if (kernels::CpuRuns(kernel->needs) && kernels::ForcedListAllows(kernel->name) &&
        candidates.count < candidates.kernels.size()) {
      candidates.kernels[candidates.count++] = kernel;
      candidates.stack_bytes = std::max(candidates.stack_bytes, kernel->stack_bytes);
    }
  }
  return candidates;
}

// "name", or "name; long runs: the fastest of name, b, c, measured at the start of each", in a
// buffer that holds it for any table of this build.
struct ChoiceLine {
  char text[256];
};

ChoiceLine MakeChoiceLine() noexcept {
  ChoiceLine line{};
  std::size_t used = 0;
  auto append = [&](std::string_view piece) {
    const std::size_t room = sizeof line.text - 1 - used;
    const std::size_t taken = std::min(room, piece.size());
    std::memcpy(line.text + used, piece.data(), taken);
    used += taken;
  };
  const Candidates& candidates = LongRunCandidates();
  append(candidates.kernels[0]->name);
  if (candidates.count > 1) {
    append("; long runs: the fastest of ");
    for (std::size_t i = 0; i < candidates.count; ++i) {
      if (i > 0) append(", ");
      append(candidates.kernels[i]->name);
    }
    append(", measured at the start of each");
  }
  return line;
}

std::uint64_t SteadyNanoseconds(void*) noexcept {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

// The measured run of DecryptCfb8Measured and DecryptCbcMeasured over `units` bytes or blocks;
// `run(kernel, first, units)` decrypts from unit `first` on.
template <typename Run>
const Kernel& RunMeasured(std::span<const Kernel* const> candidates, Clock clock, std::size_t units,
                          std::size_t piece, Run run) {
  const Kernel* fastest = candidates.front();
  std::uint64_t least = ~std::uint64_t{0};
  std::size_t done = 0;
  for (const Kernel* kernel : candidates) {
    if (units - done <= piece) break;
    const std::uint64_t start = clock.now(clock.context);
    run(*kernel, done, piece);
    const std::uint64_t took = clock.now(clock.context) - start;
    if (took < least) {
      least = took;
      fastest = kernel;
    }
    done += piece;
  }
  run(*fastest, done, units - done);
  return *fastest;
}

}  // namespace

std::span<const Kernel> Kernels() noexcept {
  return Table::All();
}

const Kernel& ActiveKernel() noexcept {
  return Table::Active();
}

const Candidates& LongRunCandidates() noexcept {
  static const Candidates candidates = ChooseCandidates();
  return candidates;
}

const char* ChoiceText() noexcept {
  static const ChoiceLine line = MakeChoiceLine();
  return line.text;
}

Clock SteadyClock() noexcept {
  return {.now = &SteadyNanoseconds, .context = nullptr};
}

const Kernel& DecryptCfb8Measured(std::span<const Kernel* const> candidates, Clock clock,
                                  const Schedule& schedule, std::uint8_t* chain,
                                  const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                                  std::size_t piece) {
  return RunMeasured(candidates, clock, count, piece,
                     [&](const Kernel& kernel, std::size_t first, std::size_t length) {
                       kernel.decrypt_cfb8(schedule, chain, in + first, out + first, length);
                     });
}

const Kernel& DecryptCbcMeasured(std::span<const Kernel* const> candidates, Clock clock,
                                 const Schedule& schedule, std::uint8_t* chain,
                                 const std::uint8_t* in, std::uint8_t* out, std::size_t blocks,
                                 std::size_t piece) {
  return RunMeasured(candidates, clock, blocks, piece,
                     [&](const Kernel& kernel, std::size_t first, std::size_t length) {
                       kernel.decrypt_cbc(schedule, chain, in + 8 * first, out + 8 * first, length);
                     });
}

const Kernel& KernelForCfb8(std::size_t count) noexcept {
  const Kernel& active = Table::Active();
  return count >= active.fewest_cfb8_bytes ? active : Table::Portable();
}

namespace {

// The kernel for a CBC run: the active one, unless the run is shorter than it pays for.
const Kernel& KernelForCbc(std::int32_t count) noexcept {
  const Kernel& active = Table::Active();
  return static_cast<std::size_t>(count / 8) >= active.fewest_cbc_blocks ? active
                                                                         : Table::Portable();
}

}  // namespace

}  // namespace blowfish

namespace {

using blowfish::DecryptBlock;
using blowfish::EncryptBlock;
using blowfish::EncryptFirstWord;
using blowfish::EncryptWords;
using blowfish::FirstByte;
using blowfish::LoadBigEndian32;
using blowfish::StoreBigEndian32;
using detail::RunAndWipeFrame;

constexpr int kBlockBytes = 8;
constexpr std::uint8_t kFiller = 0xFF;
// Stack wiped after the work of the serial modes: generously more than the
// work's frame and those of the functions it calls, with the red zone below them.
constexpr std::size_t kWorkStackBytes = 1024;

}  // namespace

void blowfish::XorCbcTail(const Schedule& schedule, const std::uint8_t* chain,
                          const std::uint8_t* in, std::uint8_t* out, std::size_t tail) noexcept {
  std::uint8_t stream[kBlockBytes];
  EncryptBlock(schedule, chain, stream);
  XorBytes(stream, in, out, static_cast<std::int32_t>(tail));
  SecureFill(stream, sizeof stream, kFiller);
}

Blowfish::Blowfish(Component* owner) : BlockCipher(owner) {
  algorithm_ = "Blowfish";
  block_size_ = 64;
  max_key_size_ = blowfish::kMostKeyBits;
  algorithm_id_ = 5;
  Wipe();
}

Blowfish::~Blowfish() {
  if (initialized_) Wipe();
}

void Blowfish::RequireInitialized() const {
  if (!initialized_) throw Exception("Blowfish: Not initialized");
}

void Blowfish::Init(const void* key, std::int32_t size, const void* init_vector) {
  if (initialized_) Wipe();
  blowfish::RequireValidKey(key, size);
  auto schedule = [this](const std::uint8_t* key_bytes, std::size_t length, const void* vector) {
    blowfish::KeySchedule({key_bytes, length}, sbox_, parray_);
    blowfish::State::StartVectors(*this, vector);
  };
  RunAndWipeFrame(blowfish::kKeyScheduleStackBytes, schedule, static_cast<const std::uint8_t*>(key),
                  static_cast<std::size_t>(size / 8), init_vector);
}

void blowfish::State::StartVectors(Blowfish& cipher, const void* init_vector) noexcept {
  if (init_vector != nullptr) {
    std::memcpy(cipher.init_vector_, init_vector, kBlockBytes);
  } else {
    std::memset(cipher.init_vector_, kFiller, kBlockBytes);
    EncryptBlock({cipher.sbox_, cipher.parray_}, cipher.init_vector_, cipher.init_vector_);
  }
  std::memcpy(cipher.chain_vector_, cipher.init_vector_, kBlockBytes);
  cipher.initialized_ = true;
}

void Blowfish::Wipe() {
  SecureFill(sbox_, sizeof sbox_, kFiller);
  SecureFill(parray_, sizeof parray_, kFiller);
  SecureFill(init_vector_, sizeof init_vector_, kFiller);
  SecureFill(chain_vector_, sizeof chain_vector_, kFiller);
  initialized_ = false;
}

void Blowfish::ResetChain() {
  std::memcpy(chain_vector_, init_vector_, kBlockBytes);
}

void Blowfish::EncryptECB(const void* in, void* out) {
  RequireInitialized();
  EncryptBlock({sbox_, parray_}, static_cast<const std::uint8_t*>(in),
               static_cast<std::uint8_t*>(out));
}

void Blowfish::DecryptECB(const void* in, void* out) {
  RequireInitialized();
  DecryptBlock({sbox_, parray_}, static_cast<const std::uint8_t*>(in),
               static_cast<std::uint8_t*>(out));
}

void Blowfish::EncryptCBC(const void* in, void* out, std::int32_t count) {
  RequireInitialized();
  if (count <= 0) return;
  auto chain = [this](const std::uint8_t* input, std::uint8_t* output, std::int32_t length) {
    const blowfish::Schedule tables{sbox_, parray_};
    const std::int32_t blocks = length / kBlockBytes;
    const std::int32_t tail = length % kBlockBytes;
    // The chain as two words, carried from block to block in registers.
    std::uint32_t left = LoadBigEndian32(chain_vector_);
    std::uint32_t right = LoadBigEndian32(chain_vector_ + 4);
    for (std::int32_t b = 0; b < blocks; ++b) {
      left ^= LoadBigEndian32(input + b * kBlockBytes);
      right ^= LoadBigEndian32(input + b * kBlockBytes + 4);
      EncryptWords(tables, left, right);
      StoreBigEndian32(left, output + b * kBlockBytes);
      StoreBigEndian32(right, output + b * kBlockBytes + 4);
    }
    StoreBigEndian32(left, chain_vector_);
    StoreBigEndian32(right, chain_vector_ + 4);
    if (tail > 0) {
      blowfish::XorCbcTail(tables, chain_vector_, input + length - tail, output + length - tail,
                           static_cast<std::size_t>(tail));
    }
  };
  RunAndWipeFrame(kWorkStackBytes, chain, static_cast<const std::uint8_t*>(in),
                  static_cast<std::uint8_t*>(out), count);
}

void Blowfish::DecryptCBC(const void* in, void* out, std::int32_t count) {
  RequireInitialized();
  if (count <= 0) return;
  const blowfish::Candidates& candidates = blowfish::LongRunCandidates();
  const bool measured = candidates.count > 1 && static_cast<std::size_t>(count / kBlockBytes) >=
                                                    blowfish::kMeasuredCbcBlocks;
  const blowfish::Kernel& kernel = blowfish::KernelForCbc(count);
  auto chain = [this, &kernel, &candidates, measured](const std::uint8_t* input,
                                                      std::uint8_t* output, std::int32_t length) {
    const blowfish::Schedule tables{sbox_, parray_};
    const auto blocks = static_cast<std::size_t>(length / kBlockBytes);
    const std::int32_t tail = length % kBlockBytes;
    if (measured) {
      blowfish::DecryptCbcMeasured(candidates.All(), blowfish::SteadyClock(), tables, chain_vector_,
                                   input, output, blocks, blowfish::kMeasuredCbcPieceBlocks);
    } else if (blocks > 0) {
      kernel.decrypt_cbc(tables, chain_vector_, input, output, blocks);
    }
    if (tail > 0) {
      blowfish::XorCbcTail(tables, chain_vector_, input + length - tail, output + length - tail,
                           static_cast<std::size_t>(tail));
    }
  };
  RunAndWipeFrame(measured ? candidates.stack_bytes : kernel.stack_bytes, chain,
                  static_cast<const std::uint8_t*>(in), static_cast<std::uint8_t*>(out), count);
}

void Blowfish::EncryptCFB8(const void* in, void* out, std::int32_t count) {
  RequireInitialized();
  if (count <= 0) return;

  auto feedback = [this](const std::uint8_t* input, std::uint8_t* output, std::int32_t length) {
    const blowfish::Schedule tables{sbox_, parray_};
    // The feedback register as two words: shifting it one byte toward its start and appending
    // the ciphertext byte is a pair of word shifts.
    std::uint32_t high = LoadBigEndian32(chain_vector_);
    std::uint32_t low = LoadBigEndian32(chain_vector_ + 4);
    for (std::int32_t i = 0; i < length; ++i) {
      const std::uint8_t cipher_byte = input[i] ^ FirstByte(EncryptFirstWord(tables, high, low));
      output[i] = cipher_byte;
      high = (high << 8) | (low >> 24);
      low = (low << 8) | cipher_byte;
    }
    StoreBigEndian32(high, chain_vector_);
    StoreBigEndian32(low, chain_vector_ + 4);
  };
  RunAndWipeFrame(kWorkStackBytes, feedback, static_cast<const std::uint8_t*>(in),
                  static_cast<std::uint8_t*>(out), count);
}

void blowfish::DecryptCfb8Wiped(const Schedule& tables, std::uint8_t* chain, const std::uint8_t* in,
                                std::uint8_t* out, std::size_t count) {
  if (count == 0) return;
  const Candidates& candidates = LongRunCandidates();
  if (candidates.count > 1 && count >= kMeasuredCfb8Bytes) {
    auto measured = [&tables, &candidates](std::uint8_t* register_bytes, const std::uint8_t* input,
                                           std::uint8_t* output, std::size_t length) {
      DecryptCfb8Measured(candidates.All(), SteadyClock(), tables, register_bytes, input, output,
                          length, kMeasuredCfb8PieceBytes);
    };
    RunAndWipeFrame(candidates.stack_bytes, measured, chain, in, out, count);
    return;
  }
  const Kernel& kernel = KernelForCfb8(count);
  auto feedback = [&tables, &kernel](std::uint8_t* register_bytes, const std::uint8_t* input,
                                     std::uint8_t* output, std::size_t length) {
    kernel.decrypt_cfb8(tables, register_bytes, input, output, length);
  };
  RunAndWipeFrame(kernel.stack_bytes, feedback, chain, in, out, count);
}

void Blowfish::DecryptCFB8(const void* in, void* out, std::int32_t count) {
  RequireInitialized();
  if (count <= 0) return;
  blowfish::DecryptCfb8Wiped({sbox_, parray_}, chain_vector_, static_cast<const std::uint8_t*>(in),
                             static_cast<std::uint8_t*>(out), static_cast<std::size_t>(count));
}

}  // namespace blowpipe
