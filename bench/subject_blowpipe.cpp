// blowpipe's own implementations of every operation: the subject the peers are compared with.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bench/blowpipe_api.h"
#include "bench/file_digest.h"
#include "bench/peers.h"

#ifndef BLOWPIPE_BENCH_SHA1_FILE_PROGRAM
#error "the build names the Sha1File helper program"
#endif

namespace blowpipe::bench {
namespace {

// A kernel the library can be made to use. The library picks one kernel per algorithm by
// itself; `force` makes it use this one instead (nullptr: leave the library's own pick), and
// `unforce` hands the pick back. Each runner forces its kernel while it exists, so the timed
// loop and the output it is checked on come from that kernel.
struct Kernel {
  std::string label;  // "blowpipe" for the library's own pick, "blowpipe-<kernel>" otherwise
  std::string method;
  std::vector<Operation> operations;  // the operations the kernel serves
  void (*force)() = nullptr;
  void (*unforce)() = nullptr;
};

// The place where per-kernel variants are registered. Today every algorithm has one portable
// kernel, which is the library's pick. When the library picks SHA-1 or Blowfish kernels at run
// time from the CPU's features, add one entry per kernel that the machine supports, with the
// means to force it; every operation it serves is then measured, checked against the peers and
// shown in the tables under its own label.
std::vector<Kernel> Kernels() {
  return {
      {"blowpipe", "the library's own pick", AllOperations()},
  };
}

class KernelScope {
 public:
  explicit KernelScope(const Kernel& kernel) : kernel_(kernel) {
    if (kernel_.force != nullptr) kernel_.force();
  }
  ~KernelScope() {
    if (kernel_.unforce != nullptr) kernel_.unforce();
  }
  KernelScope(const KernelScope&) = delete;
  KernelScope& operator=(const KernelScope&) = delete;

 private:
  Kernel kernel_;
};

std::int32_t Count(std::size_t size) {
  return static_cast<std::int32_t>(size);
}

class InitRunner {
 public:
  InitRunner(const Workload& workload, const Kernel& kernel)
      : scope_(kernel), key_(workload.input) {}
  void Run() { cipher_.Init(key_.data(), Count(key_.size()) * 8, kInitVector); }
  std::span<const std::uint8_t> Output() {
    cipher_.EncryptECB(kProbeBlock, probe_);
    return probe_;
  }

 private:
  KernelScope scope_;
  const std::vector<std::uint8_t>& key_;
  Blowfish cipher_;
  std::uint8_t probe_[8];
};

// The modes keyed as the filter keys: one key byte; CBC with a given vector, CFB-8 without.
class ModeRunner {
 public:
  using Mode = void (Blowfish::*)(const void*, void*, std::int32_t);

  ModeRunner(const Workload& workload, const Kernel& kernel, Mode mode, bool cbc)
      : scope_(kernel), mode_(mode), input_(workload.input), output_(workload.size) {
    cipher_.Init(&kCipherKeyByte, 8, cbc ? kCbcVector : nullptr);
  }
  void Run() {
    cipher_.ResetChain();
    (cipher_.*mode_)(input_.data(), output_.data(), Count(input_.size()));
  }
  std::span<const std::uint8_t> Output() const { return output_; }

 private:
  KernelScope scope_;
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
  EcbRunner(const Workload& workload, const Kernel& kernel)
      : scope_(kernel), input_(workload.input), output_(workload.size) {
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
  KernelScope scope_;
  const std::vector<std::uint8_t>& input_;
  std::vector<std::uint8_t> output_;
  Blowfish cipher_;
};

class Sha1Runner {
 public:
  Sha1Runner(const Workload& workload, const Kernel& kernel)
      : scope_(kernel), input_(workload.input) {}
  void Run() {
    hash_.Init();
    hash_.Update(input_.data(), Count(input_.size()));
    hash_.Final(digest_);
  }
  std::span<const std::uint8_t> Output() const { return digest_; }

 private:
  KernelScope scope_;
  const std::vector<std::uint8_t>& input_;
  Sha1 hash_;
  std::uint8_t digest_[20] = {};
};

// The codec's interface is std::string in and out, so the result's allocation is part of
// every run.
class Base64Runner {
 public:
  Base64Runner(const Workload& workload, const Kernel& kernel, bool encode)
      : scope_(kernel), encode_(encode), input_(workload.input.begin(), workload.input.end()) {}
  void Run() { result_ = encode_ ? Base64Encode(input_) : Base64Decode(input_); }
  std::span<const std::uint8_t> Output() const {
    return {reinterpret_cast<const std::uint8_t*>(result_.data()), result_.size()};
  }

 private:
  KernelScope scope_;
  bool encode_;
  std::string input_;
  std::string result_;
};

class Sha1FileRunner {
 public:
  Sha1FileRunner(const Workload& workload, const Kernel& kernel)
      : scope_(kernel), process_(workload, BLOWPIPE_BENCH_SHA1_FILE_PROGRAM) {}
  void Run() { process_.Run(); }
  std::span<const std::uint8_t> Output() const { return process_.Output(); }

 private:
  KernelScope scope_;
  FileDigestProcess process_;
};

bool Serves(const Kernel& kernel, Operation operation) {
  for (const Operation served : kernel.operations) {
    if (served == operation) return true;
  }
  return false;
}

template <typename Runner, typename... Arguments>
void Add(Registry& registry, const Kernel& kernel, Operation operation, const std::string& method,
         Arguments... arguments) {
  if (!Serves(kernel, operation)) return;
  registry.Add<Runner>({.operation = operation,
                        .label = kernel.label,
                        .library = "blowpipe",
                        .method = method + " (" + kernel.method + ")",
                        .subject = true},
                       kernel, arguments...);
}

}  // namespace

void RegisterBlowpipe(Registry& registry) {
  for (const Kernel& kernel : Kernels()) {
    Add<InitRunner>(registry, kernel, Operation::kInit, "Init, 16-byte key, vector given");
    Add<EcbRunner<true>>(registry, kernel, Operation::kEncryptECB, "EncryptECB per block");
    Add<EcbRunner<false>>(registry, kernel, Operation::kDecryptECB, "DecryptECB per block");
    Add<ModeRunner>(registry, kernel, Operation::kEncryptCBC, "EncryptCBC",
                    ModeRunner::Mode{&Blowfish::EncryptCBC}, true);
    Add<ModeRunner>(registry, kernel, Operation::kDecryptCBC, "DecryptCBC",
                    ModeRunner::Mode{&Blowfish::DecryptCBC}, true);
    Add<ModeRunner>(registry, kernel, Operation::kEncryptCFB8, "EncryptCFB8",
                    ModeRunner::Mode{&Blowfish::EncryptCFB8}, false);
    Add<ModeRunner>(registry, kernel, Operation::kDecryptCFB8, "DecryptCFB8",
                    ModeRunner::Mode{&Blowfish::DecryptCFB8}, false);
    Add<Sha1Runner>(registry, kernel, Operation::kSha1, "Sha1 Init, Update, Final");
    Add<Sha1FileRunner>(registry, kernel, Operation::kSha1File,
                        "bench_sha1_file: 32 KiB reads into Sha1 Update");
    Add<Base64Runner>(registry, kernel, Operation::kBase64Encode, "Base64Encode", true);
    Add<Base64Runner>(registry, kernel, Operation::kBase64Decode, "Base64Decode", false);
  }
}

}  // namespace blowpipe::bench
