// blowpipe's own implementations of every operation: the subject the peers are compared with,
// as the library's own pick of kernels ("blowpipe") and as each other kernel that this CPU runs
// ("blowpipe-<kernel>"). Base64 is measured in both of its forms: into a buffer the caller reuses
// ("blowpipe", as the peers write), and to a new std::string ("blowpipe-string").
//
// The library picks its kernels once per process and nothing changes the pick afterwards, so a
// kernel variant calls its kernel directly, with the work around it that the library does (the
// key schedule from a keyed object, the CBC tail, the SHA-1 padding, the Base64 framing, the
// stack wipe). Sha1File, timed as a process, runs that process with BLOWPIPE_KERNELS naming the
// kernel instead.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "bench/blowpipe_api.h"
#include "bench/file_digest.h"
#include "bench/peers.h"
#include "crypto/base64_kernels.h"
#include "crypto/blowfish_kernels.h"
#include "crypto/blowfish_state.h"
#include "crypto/sha1_kernels.h"

#ifndef BLOWPIPE_BENCH_SHA1_FILE_PROGRAM
#error "the build names the Sha1File helper program"
#endif

namespace blowpipe::bench {
namespace {

std::int32_t Count(std::size_t size) {
  return static_cast<std::int32_t>(size);
}

// ---- the library's own pick, through the public interface ----

class InitRunner {
 public:
  explicit InitRunner(const Workload& workload) : key_(workload.input) {}
  void Run() { cipher_.Init(key_.data(), Count(key_.size()) * 8, kInitVector); }
  std::span<const std::uint8_t> Output() {
    cipher_.EncryptECB(kProbeBlock, probe_);
    return probe_;
  }

 private:
  const std::vector<std::uint8_t>& key_;
  Blowfish cipher_;
  std::uint8_t probe_[8];
};

// The modes keyed as the filter keys: one key byte; CBC with a given vector, CFB-8 without.
class ModeRunner {
 public:
  using Mode = void (Blowfish::*)(const void*, void*, std::int32_t);

  ModeRunner(const Workload& workload, Mode mode, bool cbc)
      : mode_(mode), input_(workload.input), output_(workload.size) {
    cipher_.Init(&kCipherKeyByte, 8, cbc ? kCbcVector : nullptr);
  }
  void Run() {
    cipher_.ResetChain();
    (cipher_.*mode_)(input_.data(), output_.data(), Count(input_.size()));
  }
  std::span<const std::uint8_t> Output() const { return output_; }

 private:
  Mode mode_;
  const std::vector<std::uint8_t>& input_;
  std::vector<std::uint8_t> output_;
  Blowfish cipher_;
};

// ECB is one block per call; the run covers the input block by block. The calls name the
// final class directly, so they are not virtual.
template <bool kEncrypt>
class EcbRunner {
 public:
  explicit EcbRunner(const Workload& workload) : input_(workload.input), output_(workload.size) {
    cipher_.Init(&kCipherKeyByte, 8, nullptr);
  }
  void Run() {
    for (std::size_t at = 0; at + 8 <= input_.size(); at += 8) {
      if constexpr (kEncrypt) {
        cipher_.EncryptECB(input_.data() + at, output_.data() + at);
      } else {
        cipher_.DecryptECB(input_.data() + at, output_.data() + at);
      }
    }
  }
  std::span<const std::uint8_t> Output() const { return output_; }

 private:
  const std::vector<std::uint8_t>& input_;
  std::vector<std::uint8_t> output_;
  Blowfish cipher_;
};

class Sha1Runner {
 public:
  explicit Sha1Runner(const Workload& workload) : input_(workload.input) {}
  void Run() {
    hash_.Init();
    hash_.Update(input_.data(), Count(input_.size()));
    hash_.Final(digest_);
  }
  std::span<const std::uint8_t> Output() const { return digest_; }

 private:
  const std::vector<std::uint8_t>& input_;
  Sha1 hash_;
  std::uint8_t digest_[20] = {};
};

// The std::string forms: the result's allocation, and the faulting in of its fresh pages, are
// part of every run.
class Base64StringRunner {
 public:
  Base64StringRunner(const Workload& workload, bool encode)
      : encode_(encode), input_(workload.input.begin(), workload.input.end()) {}
  void Run() { result_ = encode_ ? Base64Encode(input_) : Base64Decode(input_); }
  std::span<const std::uint8_t> Output() const {
    return {reinterpret_cast<const std::uint8_t*>(result_.data()), result_.size()};
  }

 private:
  bool encode_;
  std::string input_;
  std::string result_;
};

// The span forms, into one buffer made (and faulted in) before the timing and reused by every
// run, as the peers' buffers are.
class Base64BufferRunner {
 public:
  Base64BufferRunner(const Workload& workload, bool encode)
      : encode_(encode),
        input_(workload.input),
        output_(encode ? Base64EncodedSize(input_.size()) : Base64DecodedSize(input_)) {}
  void Run() { count_ = encode_ ? Base64Encode(input_, output_) : Base64Decode(input_, output_); }
  std::span<const std::uint8_t> Output() const { return {output_.data(), count_}; }

 private:
  bool encode_;
  const std::vector<std::uint8_t>& input_;
  std::vector<std::uint8_t> output_;
  std::size_t count_ = 0;
};

// Sha1File: bench_sha1_file as a process, with `environment` added to its own.
class Sha1FileRunner {
 public:
  Sha1FileRunner(const Workload& workload, const char* forced_kernel)
      : process_(workload, BLOWPIPE_BENCH_SHA1_FILE_PROGRAM,
                 forced_kernel == nullptr
                     ? std::vector<std::string>{}
                     : std::vector<std::string>{std::string("BLOWPIPE_KERNELS=") + forced_kernel}) {
  }
  void Run() { process_.Run(); }
  std::span<const std::uint8_t> Output() const { return process_.Output(); }

 private:
  FileDigestProcess process_;
};

// ---- one kernel, called directly ----

// CFB-8 or CBC decryption by `kernel` on the tables of an object keyed as ModeRunner keys it.
class BlowfishKernelRunner {
 public:
  BlowfishKernelRunner(const Workload& workload, const blowfish::Kernel* kernel, bool cbc)
      : kernel_(kernel), cbc_(cbc), input_(workload.input), output_(workload.size) {
    cipher_.Init(&kCipherKeyByte, 8, cbc ? kCbcVector : nullptr);
  }
  void Run() {
    const blowfish::Schedule schedule = blowfish::State::TablesOf(cipher_);
    std::uint8_t chain[8];
    std::memcpy(chain, blowfish::State::InitVectorOf(cipher_).data(), sizeof chain);
    const std::size_t size = input_.size();
    if (!cbc_) {
      if (size > 0) kernel_->decrypt_cfb8(schedule, chain, input_.data(), output_.data(), size);
    } else {
      const std::size_t whole = size - size % 8;
      if (whole > 0) {
        kernel_->decrypt_cbc(schedule, chain, input_.data(), output_.data(), whole / 8);
      }
      if (whole < size) {
        blowfish::XorCbcTail(schedule, chain, input_.data() + whole, output_.data() + whole,
                             size - whole);
      }
    }
    WipeStack(kernel_->stack_bytes);
  }
  std::span<const std::uint8_t> Output() const { return output_; }

 private:
  const blowfish::Kernel* kernel_;
  bool cbc_;
  const std::vector<std::uint8_t>& input_;
  std::vector<std::uint8_t> output_;
  Blowfish cipher_;
};

// SHA-1 with `kernel`: the whole blocks through the message block, then the padding.
class Sha1KernelRunner {
 public:
  Sha1KernelRunner(const Workload& workload, const sha1::Kernel* kernel)
      : kernel_(kernel), input_(workload.input) {}
  void Run() {
    std::uint32_t chain[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    alignas(16) std::uint8_t block[64];
    const std::size_t size = input_.size();
    const std::size_t whole = size / 64;
    if (whole > 0) kernel_->compress(chain, block, input_.data(), whole);
    std::uint8_t last[128] = {};
    const std::size_t rest = size - 64 * whole;
    std::memcpy(last, input_.data() + 64 * whole, rest);
    last[rest] = 0x80;
    const std::size_t last_blocks = rest < 56 ? 1 : 2;
    const std::uint64_t bits = 8 * std::uint64_t{size};
    for (int i = 0; i < 8; ++i) {
      last[64 * last_blocks - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
    kernel_->compress(chain, block, last, last_blocks);
    for (int i = 0; i < 5; ++i) {
      for (int k = 0; k < 4; ++k)
        digest_[4 * i + k] = static_cast<std::uint8_t>(chain[i] >> (24 - 8 * k));
    }
    WipeStack(kernel_->stack_bytes);
  }
  std::span<const std::uint8_t> Output() const { return digest_; }

 private:
  const sha1::Kernel* kernel_;
  const std::vector<std::uint8_t>& input_;
  std::uint8_t digest_[20] = {};
};

// Base64 with `kernel`, framed as the span forms of Base64Encode and Base64Decode frame it,
// into one buffer reused by every run as there.
class Base64KernelRunner {
 public:
  Base64KernelRunner(const Workload& workload, const base64::Kernel* kernel, bool encode)
      : kernel_(kernel),
        encode_(encode),
        input_(workload.input),
        output_(encode ? Base64EncodedSize(input_.size()) : Base64DecodedSize(input_)) {}
  void Run() {
    if (encode_) {
      Encode();
    } else {
      Decode();
    }
  }
  std::span<const std::uint8_t> Output() const { return output_; }

 private:
  void Encode() {
    const std::size_t size = input_.size();
    const std::size_t whole = size / 3;
    auto* text = reinterpret_cast<char*>(output_.data());
    kernel_->encode(input_.data(), whole, text);
    if (const std::size_t tail = size % 3; tail > 0) {
      const std::uint8_t bytes[3] = {input_[3 * whole],
                                     tail == 2 ? input_[3 * whole + 1] : std::uint8_t{0}, 0};
      char last[4];
      base64::EncodePortable(bytes, 1, last);
      std::memset(last + tail + 1, '=', 3 - tail);
      std::memcpy(text + 4 * whole, last, 4);
    }
  }

  void Decode() {
    const std::size_t groups = input_.size() / 4;
    if (groups == 0) return;
    const auto* text = reinterpret_cast<const char*>(input_.data());
    kernel_->decode(text, groups - 1, output_.data());
    std::uint8_t bytes[3];
    base64::DecodePortable(text + 4 * (groups - 1), 1, bytes);
    std::memcpy(output_.data() + 3 * (groups - 1), bytes, output_.size() - 3 * (groups - 1));
  }

  const base64::Kernel* kernel_;
  bool encode_;
  const std::vector<std::uint8_t>& input_;
  std::vector<std::uint8_t> output_;
};

Description Describe(Operation operation, const std::string& label, const std::string& method) {
  return {.operation = operation,
          .label = label,
          .library = "blowpipe",
          .method = method,
          .subject = true};
}

// Each kernel of `kernels` that the CPU runs and that is not `active` (the library's pick, or
// none), given to `add` with its label; those the CPU does not run are listed as skipped.
template <typename Kernel, typename Add>
void ForOtherKernels(Registry& registry, std::span<const Kernel> kernels, const Kernel* active,
                     Add add) {
  for (const Kernel& kernel : kernels) {
    const std::string label = std::string("blowpipe-") + kernel.name;
    if (!kernels::CpuRuns(kernel.needs)) {
      registry.Skip(label, "this CPU lacks the kernel's instruction-set extensions");
    } else if (&kernel != active) {
      add(kernel, label);
    }
  }
}

}  // namespace

std::string Sha1KernelLabel(const char* kernel) {
  return std::string(kernel) == sha1::ActiveKernel().name ? "blowpipe"
                                                          : std::string("blowpipe-") + kernel;
}

std::string Sha1LabelWithoutShaExtensions() {
  for (const sha1::Kernel& kernel : sha1::Kernels()) {
    if ((kernel.needs & kernels::kSha) == 0 && kernels::CpuRuns(kernel.needs)) {
      return Sha1KernelLabel(kernel.name);
    }
  }
  return "blowpipe";
}

void RegisterBlowpipe(Registry& registry) {
  const blowfish::Kernel& cipher = blowfish::ActiveKernel();
  const sha1::Kernel& hash = sha1::ActiveKernel();
  const base64::Kernel& codec = base64::ActiveKernel();
  const std::string pick = std::string(" (the library's pick: Blowfish ") + blowfish::ChoiceText() +
                           ", SHA-1 " + hash.name + ", Base64 " + codec.name + ")";
  registry.Add<InitRunner>(
      Describe(Operation::kInit, "blowpipe", "Init, 16-byte key, vector given" + pick));
  registry.Add<EcbRunner<true>>(
      Describe(Operation::kEncryptECB, "blowpipe", "EncryptECB per block" + pick));
  registry.Add<EcbRunner<false>>(
      Describe(Operation::kDecryptECB, "blowpipe", "DecryptECB per block" + pick));
  registry.Add<ModeRunner>(Describe(Operation::kEncryptCBC, "blowpipe", "EncryptCBC" + pick),
                           ModeRunner::Mode{&Blowfish::EncryptCBC}, true);
  registry.Add<ModeRunner>(Describe(Operation::kDecryptCBC, "blowpipe", "DecryptCBC" + pick),
                           ModeRunner::Mode{&Blowfish::DecryptCBC}, true);
  registry.Add<ModeRunner>(Describe(Operation::kEncryptCFB8, "blowpipe", "EncryptCFB8" + pick),
                           ModeRunner::Mode{&Blowfish::EncryptCFB8}, false);
  registry.Add<ModeRunner>(Describe(Operation::kDecryptCFB8, "blowpipe", "DecryptCFB8" + pick),
                           ModeRunner::Mode{&Blowfish::DecryptCFB8}, false);
  registry.Add<Sha1Runner>(
      Describe(Operation::kSha1, "blowpipe", "Sha1 Init, Update, Final" + pick));
  registry.Add<Sha1FileRunner>(Describe(Operation::kSha1File, "blowpipe",
                                        "bench_sha1_file: 32 KiB reads into Sha1 Update" + pick),
                               static_cast<const char*>(nullptr));
  registry.Add<Base64BufferRunner>(
      Describe(Operation::kBase64Encode, "blowpipe", "Base64Encode into a reused buffer" + pick),
      true);
  registry.Add<Base64BufferRunner>(
      Describe(Operation::kBase64Decode, "blowpipe", "Base64Decode into a reused buffer" + pick),
      false);
  registry.Add<Base64StringRunner>(
      Describe(Operation::kBase64Encode, "blowpipe-string", "Base64Encode to a new std::string"),
      true);
  registry.Add<Base64StringRunner>(
      Describe(Operation::kBase64Decode, "blowpipe-string", "Base64Decode to a new std::string"),
      false);

  // Where long runs measure their kernel, the active one is also timed directly: the fixed
  // choice beside the measured one.
  ForOtherKernels(
      registry, blowfish::Kernels(), blowfish::LongRunCandidates().count > 1 ? nullptr : &cipher,
      [&](const blowfish::Kernel& kernel, const std::string& label) {
        const std::string how = std::string(" by the ") + kernel.name + " kernel, called directly";
        registry.Add<BlowfishKernelRunner>(
            Describe(Operation::kDecryptCBC, label, "DecryptCBC" + how), &kernel, true);
        registry.Add<BlowfishKernelRunner>(
            Describe(Operation::kDecryptCFB8, label, "DecryptCFB8" + how), &kernel, false);
      });
  ForOtherKernels(
      registry, sha1::Kernels(), &hash, [&](const sha1::Kernel& kernel, const std::string& label) {
        registry.Add<Sha1KernelRunner>(Describe(Operation::kSha1, label,
                                                std::string("SHA-1 by the ") + kernel.name +
                                                    " kernel, called directly, with the padding"),
                                       &kernel);
        registry.Add<Sha1FileRunner>(
            Describe(Operation::kSha1File, label,
                     std::string("bench_sha1_file with BLOWPIPE_KERNELS=") + kernel.name),
            kernel.name);
      });
  ForOtherKernels(
      registry, base64::Kernels(), &codec,
      [&](const base64::Kernel& kernel, const std::string& label) {
        const std::string how = std::string(" framing into a reused buffer, the ") + kernel.name +
                                " kernel called directly";
        registry.Add<Base64KernelRunner>(
            Describe(Operation::kBase64Encode, label, "Base64Encode's" + how), &kernel, true);
        registry.Add<Base64KernelRunner>(
            Describe(Operation::kBase64Decode, label, "Base64Decode's" + how), &kernel, false);
      });
}

}  // namespace blowpipe::bench
