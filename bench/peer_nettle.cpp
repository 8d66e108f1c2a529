// nettle as a peer: Blowfish with its cfb8 and cbc helpers, its key setting, and SHA-1.
#include <nettle/blowfish.h>
#include <nettle/cbc.h>
#include <nettle/cfb.h>
#include <nettle/sha1.h>
#include <nettle/version.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/peers.h"

namespace blowpipe::bench {
namespace {

// nettle documents 8 bytes as its shortest Blowfish key; eight copies of the key byte key it
// as the one byte does.
blowfish_ctx CipherKey() {
  const std::vector<std::uint8_t> key = RepeatedCipherKey(BLOWFISH_MIN_KEY_SIZE);
  blowfish_ctx context;
  // nettle returns 0 when it finds the key weak, and the exception stops a context with such a key
  // from being used.
  if (blowfish_set_key(&context, key.size(), key.data()) == 0) {
    throw std::runtime_error("nettle refuses the benchmark key as weak");
  }
  return context;
}

// The mode helpers take a cipher function whose context is an untyped pointer, while the Blowfish
// functions take a blowfish_ctx pointer. The casts bridge that difference.
const auto kEncrypt = reinterpret_cast<nettle_cipher_func*>(&blowfish_encrypt);
const auto kDecrypt = reinterpret_cast<nettle_cipher_func*>(&blowfish_decrypt);

class InitRunner {
 public:
  // The context stays unkeyed until the first Run, so Output must not be called before it.
  explicit InitRunner(const Workload& workload) : key_(workload.input) {}
  void Run() { blowfish_set_key(&context_, key_.size(), key_.data()); }
  std::span<const std::uint8_t> Output() {
    // Encrypts one block under the schedule that the last Run built, so the comparison covers the
    // effect of keying and not nettle's context layout.
    blowfish_encrypt(&context_, sizeof probe_, probe_, kProbeBlock);
    return probe_;
  }

 private:
  const std::vector<std::uint8_t>& key_;
  blowfish_ctx context_;
  std::uint8_t probe_[8];
};

enum class Mode { kEncryptECB, kDecryptECB, kEncryptCBC, kDecryptCBC, kEncryptCFB8, kDecryptCFB8 };

// The mode is a template parameter, so each instance compiles down to its own single cipher call,
// with no dispatch inside the timed loop.
template <Mode kMode>
class ModeRunner {
 public:
  explicit ModeRunner(const Workload& workload)
      : context_(CipherKey()), input_(workload.input), output_(workload.size) {
    // start_ holds what every Run begins from: the fixed vector for CBC, or the encrypted seed as
    // the CFB-8 register. ECB instances take the second branch as well, but their output does not
    // depend on it.
    if constexpr (kMode == Mode::kEncryptCBC || kMode == Mode::kDecryptCBC) {
      std::memcpy(start_, kCbcVector, sizeof start_);
    } else {
      // context_ is already keyed here, because the initialiser list runs before the constructor
      // body.
      blowfish_encrypt(&context_, sizeof start_, start_, kRegisterSeed);
    }
  }
  void Run() {
    // The cbc and cfb8 helpers write the advanced vector back, so they get a copy. Passing start_
    // itself would make the second Run continue the first.
    std::uint8_t vector[BLOWFISH_BLOCK_SIZE];
    std::memcpy(vector, start_, sizeof vector);
    const std::size_t n = input_.size();
    std::uint8_t* out = output_.data();
    const std::uint8_t* in = input_.data();
    // The block functions walk the whole length themselves, in 8-byte blocks, so n must be a
    // multiple of 8 for ECB and also for CBC.
    if constexpr (kMode == Mode::kEncryptECB) blowfish_encrypt(&context_, n, out, in);
    if constexpr (kMode == Mode::kDecryptECB) blowfish_decrypt(&context_, n, out, in);
    if constexpr (kMode == Mode::kEncryptCBC)
      cbc_encrypt(&context_, kEncrypt, 8, vector, n, out, in);
    // CBC decryption is the one chained mode here that needs the inverse cipher.
    if constexpr (kMode == Mode::kDecryptCBC)
      cbc_decrypt(&context_, kDecrypt, 8, vector, n, out, in);
    if constexpr (kMode == Mode::kEncryptCFB8)
      cfb8_encrypt(&context_, kEncrypt, 8, vector, n, out, in);
    // CFB-8 decryption is given the encrypt function on purpose: both directions XOR the data with
    // a byte of the encrypted register. Passing kDecrypt would produce wrong plaintext.
    if constexpr (kMode == Mode::kDecryptCFB8)
      cfb8_decrypt(&context_, kEncrypt, 8, vector, n, out, in);
  }
  std::span<const std::uint8_t> Output() const { return output_; }

 private:
  blowfish_ctx context_;
  std::uint8_t start_[BLOWFISH_BLOCK_SIZE];
  // Refers to the workload's buffer, which must outlive the runner.
  const std::vector<std::uint8_t>& input_;
  std::vector<std::uint8_t> output_;
};

class Sha1Runner {
 public:
  explicit Sha1Runner(const Workload& workload) : input_(workload.input) {}
  void Run() {
    // A fresh context per Run keeps digests independent, and its set-up and finishing are part of
    // the timed work.
    sha1_ctx context;
    sha1_init(&context);
    sha1_update(&context, input_.size(), input_.data());
    sha1_digest(&context, sizeof digest_, digest_);
  }
  std::span<const std::uint8_t> Output() const { return digest_; }

 private:
  const std::vector<std::uint8_t>& input_;
  std::uint8_t digest_[SHA1_DIGEST_SIZE] = {};
};

}  // namespace

void RegisterNettle(Registry& registry) {
  // The version is asked of the library in use at run time, not taken from a header macro.
  auto describe = [](Operation operation, std::string method) {
    return Description{.operation = operation,
                       .label = "nettle",
                       .library = "nettle " + std::to_string(nettle_version_major()) + "." +
                                  std::to_string(nettle_version_minor()),
                       .method = std::move(method)};
  };
  // The key for this operation comes from the workload, not from CipherKey, which keys the mode
  // runners.
  registry.Add<InitRunner>(describe(Operation::kInit, "blowfish_set_key, 16-byte key"));
  registry.Add<ModeRunner<Mode::kEncryptECB>>(describe(Operation::kEncryptECB, "blowfish_encrypt"));
  registry.Add<ModeRunner<Mode::kDecryptECB>>(describe(Operation::kDecryptECB, "blowfish_decrypt"));
  registry.Add<ModeRunner<Mode::kEncryptCBC>>(describe(Operation::kEncryptCBC, "cbc_encrypt"));
  registry.Add<ModeRunner<Mode::kDecryptCBC>>(describe(Operation::kDecryptCBC, "cbc_decrypt"));
  registry.Add<ModeRunner<Mode::kEncryptCFB8>>(describe(Operation::kEncryptCFB8, "cfb8_encrypt"));
  registry.Add<ModeRunner<Mode::kDecryptCFB8>>(describe(Operation::kDecryptCFB8, "cfb8_decrypt"));
  registry.Add<Sha1Runner>(describe(Operation::kSha1, "sha1_update"));
}

}  // namespace blowpipe::bench
