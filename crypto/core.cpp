// Core of the crypto library: secure fill, byte-run xor, the hash base and passphrase keying.
#include "blowpipe/core.h"

#include <alloca.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>

#include "blowpipe/exception.h"
#include "blowpipe/sha1.h"

namespace blowpipe {
namespace {

// Cipher key material is overwritten with 0xFF bytes before it is given up.
constexpr std::uint8_t kKeyFiller = 0xFF;

// The largest piece that a signed 32-bit count can describe.
constexpr std::size_t kMaxPiece = std::numeric_limits<std::int32_t>::max();

// A heap buffer for key material, overwritten with kKeyFiller before it is released, so the
// material does not outlive its use, even when a later step raises.
class KeyBuffer {
 public:
  explicit KeyBuffer(std::size_t size) : bytes_(new std::uint8_t[size]), size_(size) {}
  ~KeyBuffer() { SecureFill(bytes_.get(), size_, kKeyFiller); }
  KeyBuffer(const KeyBuffer&) = delete;
  KeyBuffer& operator=(const KeyBuffer&) = delete;

  std::uint8_t* data() noexcept { return bytes_.get(); }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_;
};

}  // namespace

void SecureFill(void* data, std::size_t size, std::uint8_t filler) noexcept {
  // An empty region may come as a null pointer, which memset must not be given.
  if (size == 0) return;
  std::memset(data, filler, size);
  // The empty asm claims to read the memory behind `data`, so the fill cannot be removed as a
  // dead store, also when the next thing that happens to the memory is that it is freed.
  asm volatile("" : : "r"(data) : "memory");
}

#if defined(__x86_64__)
// Written in assembly, so that no frame of its own stands between the caller and the area: the
// `size` bytes right below the return address, exactly where the callees' frames were. A
// compiled function keeps its saved words, the stack protector's canary and the alloca's
// alignment there, and so leaves the callees' topmost bytes as they were. The stack pointer
// moves down over the area first, so a signal delivered meanwhile lands below it. The function
// opens with endbr64 for indirect-branch tracking, a no-op on CPUs without it.
asm(R"(
    .text
    .p2align 4
    .globl _ZN8blowpipe9WipeStackEm
    .type _ZN8blowpipe9WipeStackEm, @function
_ZN8blowpipe9WipeStackEm:
    .cfi_startproc
    endbr64
    movq %rsp, %rdx
    .cfi_def_cfa_register %rdx
    movq %rdi, %rcx
    subq %rdi, %rsp
    movq %rsp, %rdi
    xorl %eax, %eax
    rep stosb
    movq %rdx, %rsp
    .cfi_def_cfa_register %rsp
    ret
    .cfi_endproc
    .size _ZN8blowpipe9WipeStackEm, .-_ZN8blowpipe9WipeStackEm
)");
#else
// Not inlined: the area must lie below the caller's frame, where its callees' frames were.
// Not instrumented by AddressSanitizer either: the red zones it puts around an alloca, and the
// frame it keeps for their bookkeeping, would stand between the caller and the area, leaving
// the callees' topmost bytes as they were.
[[gnu::noinline]] __attribute__((no_sanitize("address"))) void WipeStack(
    std::size_t size) noexcept {
  void* area = alloca(size);
  SecureFill(area, size, 0);
}
#endif

void XorBytes(const void* a, const void* b, void* out, std::int32_t count) noexcept {
  const auto* left = static_cast<const std::uint8_t*>(a);
  const auto* right = static_cast<const std::uint8_t*>(b);
  auto* result = static_cast<std::uint8_t*>(out);
  for (std::int32_t i = 0; i < count; ++i) result[i] = left[i] ^ right[i];
}

void Hash::SetHashSize(std::int32_t /*value*/) {}

void Hash::Update(std::span<const std::byte> data) {
  // At least one call, so that an object that is not running refuses an empty run too.
  std::size_t done = 0;
  do {
    const std::size_t piece = std::min(data.size() - done, kMaxPiece);
    Update(data.data() + done, static_cast<std::int32_t>(piece));
    done += piece;
  } while (done < data.size());
}

void Hash::UpdateString(std::string_view text) {
  Update(ByteView(text));
}

void BlockCipher::EncryptCBC(std::span<const std::byte> in, std::span<std::byte> out) {
  RunInPieces(&BlockCipher::EncryptCBC, static_cast<std::size_t>(std::max(1, BlockSize() / 8)), in,
              out);
}

void BlockCipher::DecryptCBC(std::span<const std::byte> in, std::span<std::byte> out) {
  RunInPieces(&BlockCipher::DecryptCBC, static_cast<std::size_t>(std::max(1, BlockSize() / 8)), in,
              out);
}

void BlockCipher::EncryptCFB8(std::span<const std::byte> in, std::span<std::byte> out) {
  RunInPieces(&BlockCipher::EncryptCFB8, 1, in, out);
}

void BlockCipher::DecryptCFB8(std::span<const std::byte> in, std::span<std::byte> out) {
  RunInPieces(&BlockCipher::DecryptCFB8, 1, in, out);
}

void BlockCipher::Init(std::span<const std::byte> key) {
  Init(key.data(), KeySizeInBits(key.size()), nullptr);
}

void BlockCipher::Init(std::span<const std::byte> key, std::span<const std::byte> init_vector) {
  const std::size_t vector_bytes = static_cast<std::size_t>(std::max(0, BlockSize() / 8));
  if (init_vector.size() != vector_bytes) {
    Wipe();
    static constexpr std::string_view kText = ": Invalid initial vector size - ";
    char digits[24];
    const char* end = std::to_chars(std::begin(digits), std::end(digits),
                                    static_cast<std::uint64_t>(init_vector.size()) * 8)
                          .ptr;
    Raise({kText, std::string_view(digits, static_cast<std::size_t>(end - digits))});
  }
  Init(key.data(), KeySizeInBits(key.size()), init_vector.data());
}

std::int32_t BlockCipher::KeySizeInBits(std::size_t key_bytes) noexcept {
  return static_cast<std::int32_t>(std::min(key_bytes, kMaxPiece / 8) * 8);
}

void BlockCipher::Raise(std::initializer_list<std::string_view> after_name) const {
  char message[Exception::kMaxMessageBytes];  // formatted in place, without heap memory
  std::size_t used = std::min(algorithm_.size(), sizeof message);
  std::memcpy(message, algorithm_.data(), used);
  for (const std::string_view piece : after_name) {
    const std::size_t count = std::min(piece.size(), sizeof message - used);
    std::memcpy(message + used, piece.data(), count);
    used += count;
  }
  throw Exception(std::string_view(message, used));
}

void BlockCipher::RunInPieces(ModeCall mode, std::size_t unit, std::span<const std::byte> in,
                              std::span<std::byte> out) {
  const bool short_output = out.size() < in.size();
  // Pointers into unrelated objects are compared as addresses: in and out need not be parts
  // of one array, which the built-in comparison would require.
  const auto in_start = reinterpret_cast<std::uintptr_t>(in.data());
  const auto out_start = reinterpret_cast<std::uintptr_t>(out.data());
  const bool overlap = !in.empty() && !short_output && in_start != out_start &&
                       in_start < out_start + in.size() && out_start < in_start + in.size();
  if (short_output || overlap) {
    // A call of no bytes raises the algorithm's refusal of an unkeyed object, which comes
    // first, and otherwise does nothing.
    (this->*mode)(in.data(), out.data(), 0);
    Raise({short_output ? ": Output shorter than input" : ": Output overlaps input"});
  }
  const std::size_t largest = kMaxPiece - kMaxPiece % unit;
  std::size_t done = 0;
  do {  // at least one call, so that an unkeyed object refuses an empty run too
    const std::size_t piece = std::min(in.size() - done, largest);
    (this->*mode)(in.data() + done, out.data() + done, static_cast<std::int32_t>(piece));
    done += piece;
  } while (done < in.size());
}

void BlockCipher::InitFromPassphrase(std::string_view passphrase) {
  // Declared before the digest, so the digest is wiped and released first and the hash object
  // is freed (leaving this cipher's owned components) last, on every path.
  const std::unique_ptr<Sha1> hash(new Sha1(this));
  hash->Init();
  hash->UpdateString(passphrase);
  KeyBuffer digest(static_cast<std::size_t>(hash->HashSize() / 8));
  hash->Final(digest.data());
  const std::int32_t key_size = std::min(hash->HashSize(), MaxKeySize());
  Init(digest.data(), key_size, nullptr);
}

}  // namespace blowpipe
