// OpenSSL's libcrypto as a peer: its Blowfish functions, SHA1 and the EVP Base64 block codec.
#include <cpuid.h>
#include <openssl/blowfish.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "bench/openssl_cfb8.h"
#include "bench/peers.h"

namespace blowpipe::bench {
namespace {

// As a number this is 0x20000000, the mask to look for in an OPENSSL_ia32cap setting.
constexpr std::uint32_t kShaExtensionsBit = 1u << 29;  // CPUID leaf 7, EBX

BF_KEY CipherKey() {
  BF_KEY key;
  // The length counts bytes, so the schedule cycles through this single byte.
  BF_set_key(&key, 1, &kCipherKeyByte);
  return key;
}

class InitRunner {
 public:
  explicit InitRunner(const Workload& workload) : key_bytes_(workload.input) {}
  // BF_set_key starts again from the cipher's initial tables each time, so repeated runs give the
  // same schedule.
  void Run() { BF_set_key(&key_, static_cast<int>(key_bytes_.size()), key_bytes_.data()); }
  // Needs a Run first, since key_ is not set by the constructor.
  std::span<const std::uint8_t> Output() {
    BF_ecb_encrypt(kProbeBlock, probe_, &key_, BF_ENCRYPT);
    return probe_;
  }

 private:
  const std::vector<std::uint8_t>& key_bytes_;
  BF_KEY key_;
  std::uint8_t probe_[8];
};

template <int kDirection>
class EcbRunner {
 public:
  explicit EcbRunner(const Workload& workload)
      : key_(CipherKey()), input_(workload.input), output_(workload.size) {}
  void Run() {
    // BF_ecb_encrypt handles exactly one 8-byte block, hence the loop. The bound admits whole
    // blocks only: with 20 bytes it would process offsets 0 and 8 and leave the last 4 output
    // bytes zero.
    for (std::size_t at = 0; at + 8 <= input_.size(); at += 8) {
      BF_ecb_encrypt(input_.data() + at, output_.data() + at, &key_, kDirection);
    }
  }
  std::span<const std::uint8_t> Output() const { return output_; }

 private:
  BF_KEY key_;
  const std::vector<std::uint8_t>& input_;
  std::vector<std::uint8_t> output_;
};

template <int kDirection>
class CbcRunner {
 public:
  explicit CbcRunner(const Workload& workload)
      : key_(CipherKey()), input_(workload.input), output_(workload.size) {}
  void Run() {
    // BF_cbc_encrypt writes the last ciphertext block back into the vector, so each Run starts
    // from a new copy of the constant.
    std::uint8_t vector[8];
    std::memcpy(vector, kCbcVector, sizeof vector);
    // The input must be whole blocks: for a partial last block, encryption would still write 8
    // bytes and pass the end of output_.
    BF_cbc_encrypt(input_.data(), output_.data(), static_cast<long>(input_.size()), &key_, vector,
                   kDirection);
  }
  std::span<const std::uint8_t> Output() const { return output_; }

 private:
  BF_KEY key_;
  const std::vector<std::uint8_t>& input_;
  std::vector<std::uint8_t> output_;
};

template <bool kEncrypt>
class Cfb8Runner {
 public:
  explicit Cfb8Runner(const Workload& workload)
      : key_(CipherKey()),
        start_(DerivedStartRegister(key_)),
        input_(workload.input),
        output_(workload.size) {}
  void Run() {
    // The CFB-8 functions advance the register they are given, so start_ is copied to keep every
    // Run identical.
    WordRegister chain = start_;
    if constexpr (kEncrypt) {
      OpenSslEncryptCfb8(key_, chain, input_.data(), output_.data(), input_.size());
    } else {
      OpenSslDecryptCfb8(key_, chain, input_.data(), output_.data(), input_.size());
    }
  }
  std::span<const std::uint8_t> Output() const { return output_; }

 private:
  BF_KEY key_;
  // Must stay declared after key_: members are initialised in declaration order, and this one is
  // computed from the key.
  WordRegister start_;
  const std::vector<std::uint8_t>& input_;
  std::vector<std::uint8_t> output_;
};

class Sha1Runner {
 public:
  explicit Sha1Runner(const Workload& workload) : input_(workload.input) {}
  // The low-level calls reach the compression code without the provider look-up that the
  // one-shot SHA1() makes on every call.
  void Run() {
    // Built anew for each Run, because SHA1_Final ends the use of a context until it is
    // initialised again.
    SHA_CTX context;
    SHA1_Init(&context);
    SHA1_Update(&context, input_.data(), input_.size());
    SHA1_Final(digest_, &context);
  }
  std::span<const std::uint8_t> Output() const { return digest_; }

 private:
  const std::vector<std::uint8_t>& input_;
  std::uint8_t digest_[SHA_DIGEST_LENGTH] = {};
};

class Base64EncodeRunner {
 public:
  // Every 3 input bytes, or part of 3, become 4 characters, plus one for the zero byte. For 10
  // bytes that is 12 / 3 * 4 + 1 = 17.
  explicit Base64EncodeRunner(const Workload& workload)
      : input_(workload.input), text_((workload.size + 2) / 3 * 4 + 1) {}
  void Run() {
    // The returned length leaves out the terminating zero, so Output does not include it. The
    // length parameter is an int, which bounds the input size.
    length_ = EVP_EncodeBlock(text_.data(), input_.data(), static_cast<int>(input_.size()));
  }
  std::span<const std::uint8_t> Output() const {
    return {text_.data(), static_cast<std::size_t>(length_)};
  }

 private:
  const std::vector<std::uint8_t>& input_;
  std::vector<std::uint8_t> text_;  // with room for the terminating zero byte it writes
  int length_ = 0;
};

class Base64DecodeRunner {
 public:
  // Room for 3 bytes per 4 characters, counting padding as data, because EVP_DecodeBlock writes
  // those bytes too.
  explicit Base64DecodeRunner(const Workload& workload)
      : input_(workload.input), data_(workload.size / 4 * 3) {}
  void Run() {
    // A negative result means the text was rejected; Output then gives an empty span.
    length_ = EVP_DecodeBlock(data_.data(), input_.data(), static_cast<int>(input_.size()));
  }
  // EVP_DecodeBlock counts the padding characters as decoded zero bytes; they are not data.
  std::span<const std::uint8_t> Output() const {
    std::size_t padding = 0;
    // Counts at most two trailing '=' characters. For 16 characters ending in "==", the decoder
    // reports 12 bytes and Output returns 10.
    for (std::size_t i = input_.size(); i > 0 && padding < 2 && input_[i - 1] == '='; --i) {
      ++padding;
    }
    // Both lengths are unsigned below, so a failed decode becomes 0 and the padding is capped at
    // the length; otherwise the subtraction could wrap round.
    const std::size_t length = length_ < 0 ? 0 : static_cast<std::size_t>(length_);
    return {data_.data(), length - std::min(length, padding)};
  }

 private:
  const std::vector<std::uint8_t>& input_;
  std::vector<std::uint8_t> data_;
  int length_ = 0;
};

}  // namespace

// OPENSSL_ia32cap's second word is CPUID leaf 7's EBX: ":~0x20000000" masks the SHA
// extensions out, ":0x..." replaces the word.
bool OpenSslUsesShaExtensions() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // Returns 0 when the processor does not offer leaf 7, so the extensions cannot be there.
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  // The environment setting is consulted only if the processor has the extensions, since a setting
  // cannot add them.
  if ((ebx & kShaExtensionsBit) == 0) return false;
  const char* setting = std::getenv("OPENSSL_ia32cap");
  if (setting == nullptr) return true;
  // Without a colon the setting covers only the first word, and the detected second word stands.
  const char* second = std::strchr(setting, ':');
  if (second == nullptr) return true;
  ++second;
  const bool complement = *second == '~';
  // Base 0 accepts the 0x prefix, and parsing stops at the first character that is not a digit,
  // such as a further colon.
  const unsigned long long word = std::strtoull(second + (complement ? 1 : 0), nullptr, 0);
  // After '~' the word lists the bits to clear, otherwise the bits to keep. So ":~0x100" leaves
  // the extensions on, while ":0x100" turns them off.
  return complement ? (word & kShaExtensionsBit) == 0 : (word & kShaExtensionsBit) != 0;
}

void RegisterOpenSsl(Registry& registry) {
  // The version text is the header's, fixed when the benchmark is built.
  auto describe = [](Operation operation, std::string method) {
    return Description{.operation = operation,
                       .label = "OpenSSL",
                       .library = "OpenSSL " OPENSSL_VERSION_STR,
                       .method = std::move(method)};
  };
  registry.Add<InitRunner>(describe(Operation::kInit, "BF_set_key, 16-byte key"));
  registry.Add<EcbRunner<BF_ENCRYPT>>(describe(Operation::kEncryptECB, "BF_ecb_encrypt per block"));
  registry.Add<EcbRunner<BF_DECRYPT>>(describe(Operation::kDecryptECB, "BF_ecb_encrypt per block"));
  registry.Add<CbcRunner<BF_ENCRYPT>>(describe(Operation::kEncryptCBC, "BF_cbc_encrypt"));
  registry.Add<CbcRunner<BF_DECRYPT>>(describe(Operation::kDecryptCBC, "BF_cbc_encrypt"));
  registry.Add<Cfb8Runner<true>>(
      describe(Operation::kEncryptCFB8, "BF_encrypt per byte, register carried as two words"));
  registry.Add<Cfb8Runner<false>>(
      describe(Operation::kDecryptCFB8, "BF_encrypt per byte, register carried as two words"));
  // The method text records which SHA-1 code path the figure belongs to, as determined once at
  // registration.
  registry.Add<Sha1Runner>(describe(
      Operation::kSha1, OpenSslUsesShaExtensions() ? "SHA1_Update (on the SHA extensions)"
                                                   : "SHA1_Update (without SHA extensions)"));
  registry.Add<Base64EncodeRunner>(
      describe(Operation::kBase64Encode, "EVP_EncodeBlock into a reused buffer"));
  registry.Add<Base64DecodeRunner>(
      describe(Operation::kBase64Decode, "EVP_DecodeBlock into a reused buffer"));
}

}  // namespace blowpipe::bench
