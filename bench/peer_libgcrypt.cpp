// libgcrypt as a peer: Blowfish in its own CFB8, ECB and CBC modes, its key setting, and SHA-1.
#include <gcrypt.h>

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/peers.h"

namespace blowpipe::bench {
namespace {

// Turns a nonzero libgcrypt code into an exception that names the failed step, so a failed call
// cannot pass for a result.
void Require(gcry_error_t error, const char* what) {
  if (error != 0)
    throw std::runtime_error(std::string("libgcrypt ") + what + ": " + gcry_strerror(error));
}

// An open Blowfish handle in one mode, keyed with the one key byte.
class Handle {
 public:
  explicit Handle(int mode) {
    Require(gcry_cipher_open(&handle_, GCRY_CIPHER_BLOWFISH, mode, 0), "open");
    Require(gcry_cipher_setkey(handle_, &kCipherKeyByte, 1), "setkey");
  }
  ~Handle() { gcry_cipher_close(handle_); }
  // The destructor closes the handle, so a copy would close it a second time.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  gcry_cipher_hd_t get() const { return handle_; }

 private:
  gcry_cipher_hd_t handle_ = nullptr;
};

// blowpipe's CFB-8 register start, made with libgcrypt's own block function.
std::vector<std::uint8_t> StartRegister() {
  // ECB over a single block is the bare block function, which is what the register start needs.
  Handle ecb(GCRY_CIPHER_MODE_ECB);
  std::vector<std::uint8_t> start(std::begin(kRegisterSeed), std::end(kRegisterSeed));
  // A null input of length zero makes libgcrypt encrypt the output buffer in place, so the seed in
  // start is replaced by its encryption.
  Require(gcry_cipher_encrypt(ecb.get(), start.data(), start.size(), nullptr, 0), "encrypt");
  return start;
}

class InitRunner {
 public:
  // Handle keys itself with the one cipher key byte, but Run replaces that key with the
  // workload's, so Output is meaningful only after a Run.
  explicit InitRunner(const Workload& workload)
      : key_(workload.input), handle_(GCRY_CIPHER_MODE_ECB) {}
  void Run() { Require(gcry_cipher_setkey(handle_.get(), key_.data(), key_.size()), "setkey"); }
  // Encrypts the probe block under the key that the last Run set. This happens outside the timed
  // loop, and equal outputs show that two implementations keyed alike.
  std::span<const std::uint8_t> Output() {
    Require(
        gcry_cipher_encrypt(handle_.get(), probe_, sizeof probe_, kProbeBlock, sizeof kProbeBlock),
        "encrypt");
    return probe_;
  }

 private:
  // A reference, so the workload must outlive the runner.
  const std::vector<std::uint8_t>& key_;
  Handle handle_;
  std::uint8_t probe_[8];
};

// One mode over the whole run; `vector` empty for ECB.
template <bool kEncrypt>
class ModeRunner {
 public:
  // The output is as long as the input in each of these modes. ECB and CBC take whole 8-byte
  // blocks only; libgcrypt reports another length as an error, which Require throws.
  ModeRunner(const Workload& workload, int mode, std::vector<std::uint8_t> vector)
      : handle_(mode), vector_(std::move(vector)), input_(workload.input), output_(workload.size) {}
  void Run() {
    // The handle keeps its chaining state between calls. Without this reset a second Run would go
    // on from the last ciphertext of the first and give different output for the same input. ECB
    // has no such state and skips the call.
    if (!vector_.empty())
      Require(gcry_cipher_setiv(handle_.get(), vector_.data(), vector_.size()), "setiv");
    // The direction is fixed at compile time, so the timed loop does not test it.
    if constexpr (kEncrypt) {
      Require(gcry_cipher_encrypt(handle_.get(), output_.data(), output_.size(), input_.data(),
                                  input_.size()),
              "encrypt");
    } else {
      Require(gcry_cipher_decrypt(handle_.get(), output_.data(), output_.size(), input_.data(),
                                  input_.size()),
              "decrypt");
    }
  }
  std::span<const std::uint8_t> Output() const { return output_; }

 private:
  Handle handle_;
  std::vector<std::uint8_t> vector_;
  const std::vector<std::uint8_t>& input_;
  std::vector<std::uint8_t> output_;
};

class Sha1Runner {
 public:
  explicit Sha1Runner(const Workload& workload) : input_(workload.input) {}
  // The one-shot call sets up, hashes and finishes in one step, so no state passes from one Run to
  // the next.
  void Run() { gcry_md_hash_buffer(GCRY_MD_SHA1, digest_, input_.data(), input_.size()); }
  std::span<const std::uint8_t> Output() const { return digest_; }

 private:
  const std::vector<std::uint8_t>& input_;
  std::uint8_t digest_[20] = {};
};

}  // namespace

void RegisterLibgcrypt(Registry& registry) {
  // This call also initialises the library, so it must come before the other libgcrypt calls. It
  // returns null when the loaded library is older than the header asked for.
  if (gcry_check_version(GCRYPT_VERSION) == nullptr) {
    registry.Skip("libgcrypt", "the library found at run time is older than its header");
    return;
  }
  // Nothing here is secret: no secure memory, and the library is ready for use.
  gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
  // Must precede the first cipher call, which is the one inside StartRegister below.
  gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);

  // Leaves subject false, which marks a peer, and sizes empty, so Registry::Add fills in the
  // operation's standard sizes.
  auto describe = [](Operation operation, std::string method) {
    return Description{.operation = operation,
                       .label = "libgcrypt",
                       .library = "libgcrypt " GCRYPT_VERSION,
                       .method = std::move(method)};
  };
  const std::vector<std::uint8_t> cbc_vector(std::begin(kCbcVector), std::end(kCbcVector));
  // Computed once here; each CFB-8 registration keeps its own copy and hands it to the runners it
  // builds.
  const std::vector<std::uint8_t> start = StartRegister();
  registry.Add<InitRunner>(describe(Operation::kInit, "gcry_cipher_setkey, 16-byte key"));
  // The empty vector is what makes Run skip gcry_cipher_setiv.
  registry.Add<ModeRunner<true>>(describe(Operation::kEncryptECB, "GCRY_CIPHER_MODE_ECB"),
                                 GCRY_CIPHER_MODE_ECB, std::vector<std::uint8_t>());
  registry.Add<ModeRunner<false>>(describe(Operation::kDecryptECB, "GCRY_CIPHER_MODE_ECB"),
                                  GCRY_CIPHER_MODE_ECB, std::vector<std::uint8_t>());
  registry.Add<ModeRunner<true>>(describe(Operation::kEncryptCBC, "GCRY_CIPHER_MODE_CBC"),
                                 GCRY_CIPHER_MODE_CBC, cbc_vector);
  registry.Add<ModeRunner<false>>(describe(Operation::kDecryptCBC, "GCRY_CIPHER_MODE_CBC"),
                                  GCRY_CIPHER_MODE_CBC, cbc_vector);
  registry.Add<ModeRunner<true>>(describe(Operation::kEncryptCFB8, "GCRY_CIPHER_MODE_CFB8"),
                                 GCRY_CIPHER_MODE_CFB8, start);
  registry.Add<ModeRunner<false>>(describe(Operation::kDecryptCFB8, "GCRY_CIPHER_MODE_CFB8"),
                                  GCRY_CIPHER_MODE_CFB8, start);
  registry.Add<Sha1Runner>(describe(Operation::kSha1, "gcry_md_hash_buffer(GCRY_MD_SHA1)"));
}

}  // namespace blowpipe::bench
