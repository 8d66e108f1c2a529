// Core of the crypto library: the block-cipher and hash base classes, passphrase keying, the
// secure fill and the bit helpers.
#pragma once

#if __cplusplus < 202002L
#error "blowpipe needs C++20: compile with -std=c++20 or later"
#endif

#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <blowpipe/component.h>

namespace blowpipe {

// Overwrites `size` bytes at `data` with `filler` in a way the optimiser cannot drop as a
// dead store, even right before the memory is freed. Every wipe of key material, vectors,
// chaining state and digest state goes through here. An empty region may have a null `data`.
void SecureFill(void* data, std::size_t size, std::uint8_t filler) noexcept;

// Overwrites `size` bytes of the stack right below the caller's frame with zero bytes: the dead
// frames of the functions the caller called, with whatever they kept or spilled there. An
// operation that ran key stream, registers or vectors through functions it called calls this
// last, since wiping its own named locals cannot reach those frames.
void WipeStack(std::size_t size) noexcept;

// An array of characters: a string literal, which would bring its terminating zero along.
template <typename Range>
constexpr bool kIsCharacterArray = std::is_array_v<std::remove_cvref_t<Range>> &&
                                   (std::is_same_v<std::ranges::range_value_t<Range>, char> ||
                                    std::is_same_v<std::ranges::range_value_t<Range>, char8_t>);

// A contiguous run of one-byte elements, which the length-safe forms below view as bytes:
// std::string, std::string_view, std::vector<std::uint8_t>, std::array<std::byte, N>, a
// std::span of any of these, an array of unsigned char. Arrays of char are left out (wrap a
// literal in std::string_view).
template <typename Range>
concept ByteRange = std::ranges::contiguous_range<Range> && std::ranges::sized_range<Range> &&
                    (sizeof(std::ranges::range_value_t<Range>) == 1) &&
                    std::is_trivially_copyable_v<std::ranges::range_value_t<Range>> &&
                    !kIsCharacterArray<Range>;

// A ByteRange whose elements can be written.
template <typename Range>
concept WritableByteRange = ByteRange<Range> &&
    !std::is_const_v<std::remove_reference_t<std::ranges::range_reference_t<Range>>>;

// A WritableByteRange that outlives the call it is given to: an lvalue, or a view onto memory
// of the caller's (a std::span). A temporary container is left out, since what an operation
// wrote into it would be thrown away with it.
template <typename Range>
concept OutputByteRange = WritableByteRange<Range> && std::ranges::borrowed_range<Range>;

// The bytes of a range, as the length-safe forms take them.
template <ByteRange Range>
std::span<const std::byte> ByteView(Range&& range) noexcept {
  return std::as_bytes(std::span(std::ranges::data(range), std::ranges::size(range)));
}
template <WritableByteRange Range>
std::span<std::byte> WritableByteView(Range&& range) noexcept {
  return std::as_writable_bytes(std::span(std::ranges::data(range), std::ranges::size(range)));
}

// Base class of every block cipher.
//
// Byte runs are given by their start and a signed 32-bit count of bytes, or, in the length-safe
// forms, as spans of any length. For every mode operation the output may be the very same
// region as the input (work in place), and a count of 0 or less processes nothing. An output
// that overlaps the input without starting where it starts (`in + 1`, say) gives a result that
// depends on the order in which the operation happens to read and write: the 32-bit forms do
// not check for it, and the caller must not do it; the length-safe forms refuse it. Every mode
// operation refuses an object that is not keyed with the algorithm's "Not initialized" exception
// before it writes anything.
//
// The nine operations are pure virtual: a class that leaves one out cannot be instantiated,
// and neither can BlockCipher itself, so an abstract call cannot happen at run time.
//
// A base constructor or destructor cannot reach the derived class's Wipe, so each algorithm
// class runs its own Wipe at the end of its constructor and, while Initialized, in its
// destructor: a new object is never keyed and a keyed object is wiped before its memory is
// given up.
class BlockCipher : public Component {
 public:
  explicit BlockCipher(Component* owner = nullptr) : Component(owner) {}
  ~BlockCipher() override = default;

  // Keys the object from size / 8 bytes at `key`. The size counts bits, not bytes: a size of 16
  // keys from 2 bytes, and a size of 8 from one byte, a key of 256 possible values, so
  // Init(key.data(), key.size(), ...) with a 16-byte key keys from its first 2 bytes. Prefer
  // the length-safe Init below, which takes the key as bytes and counts them itself. An object
  // that is already keyed is wiped first. Copies the BlockSize() / 8 bytes of `init_vector`, or
  // derives a vector when it is null. Sets the chaining state to the initial vector. A size the
  // algorithm does not accept raises Exception with the algorithm's message, and so does a null
  // `key` with a size it accepts ("<Algorithm>: Null key"); either leaves the object unkeyed.
  virtual void Init(const void* key, std::int32_t size, const void* init_vector) = 0;
  // Length-safe forms of Init: every byte of `key` keys the object, with the size in bits
  // derived from key.size() (a key too long for a 32-bit count of bits is refused as one of the
  // largest such size would be). `init_vector`, when given, must be BlockSize() / 8 bytes;
  // another size raises Exception "<Algorithm>: Invalid initial vector size - <bits>" and
  // leaves the object unkeyed. Otherwise as the form above: Init(key) derives the vector.
  void Init(std::span<const std::byte> key);
  void Init(std::span<const std::byte> key, std::span<const std::byte> init_vector);
  template <ByteRange Key>
  void Init(Key&& key) {
    Init(ByteView(key));
  }
  template <ByteRange Key, ByteRange Vector>
  void Init(Key&& key, Vector&& init_vector) {
    Init(ByteView(key), ByteView(init_vector));
  }
  // Overwrites key material, the initial vector and the chaining state with 0xFF bytes and
  // leaves the object unkeyed. Works in any state.
  virtual void Wipe() = 0;
  // Chaining state := initial vector, so the next message starts afresh. Works in any state.
  // Every message started this way starts from the same vector, and a derived vector is fixed
  // per key: messages under one key that begin alike encrypt alike up to where they differ,
  // which shows an observer which messages share a beginning. Where that matters, key each
  // message through Init with a vector of its own, unpredictable and never used before.
  virtual void ResetChain() = 0;
  // One block of BlockSize() / 8 bytes on its own; the chaining state is neither read nor changed.
  virtual void EncryptECB(const void* in, void* out) = 0;
  virtual void DecryptECB(const void* in, void* out) = 0;
  // Cipher-block chaining over `count` bytes, advancing the chaining state.
  virtual void EncryptCBC(const void* in, void* out, std::int32_t count) = 0;
  virtual void DecryptCBC(const void* in, void* out, std::int32_t count) = 0;
  // 8-bit cipher feedback over `count` bytes, advancing the chaining state. The chaining state
  // is all that carries over between calls, so consecutive calls equal one call.
  virtual void EncryptCFB8(const void* in, void* out, std::int32_t count) = 0;
  virtual void DecryptCFB8(const void* in, void* out, std::int32_t count) = 0;

  // Length-safe forms of the four chaining modes, for runs of any length: a std::size_t length
  // cannot wrap the way a cast to the 32-bit count does, which would leave data in the clear.
  // `in` is processed into the first in.size() bytes of `out` by consecutive calls of the 32-bit
  // form over pieces of at most 2^31 - 1 bytes; CBC pieces are whole blocks but the last, since
  // a short tail inside the run would change the result. The output and the chaining state
  // therefore equal those of one 32-bit call over the same bytes wherever that call is possible.
  // An unkeyed object is refused first, as by the 32-bit form and also for an empty run; then an
  // `out` shorter than `in` raises Exception "<Algorithm>: Output shorter than input", and an
  // `out` whose first in.size() bytes overlap `in` without being the very same region raises
  // "<Algorithm>: Output overlaps input", both before anything is written. Any ByteRange serves
  // as input and any OutputByteRange as output: cipher.EncryptCFB8(text, text) encrypts a
  // std::string in place, while a temporary container as output does not compile.
  void EncryptCBC(std::span<const std::byte> in, std::span<std::byte> out);
  void DecryptCBC(std::span<const std::byte> in, std::span<std::byte> out);
  void EncryptCFB8(std::span<const std::byte> in, std::span<std::byte> out);
  void DecryptCFB8(std::span<const std::byte> in, std::span<std::byte> out);
  template <ByteRange In, OutputByteRange Out>
  void EncryptCBC(In&& in, Out&& out) {
    EncryptCBC(ByteView(in), WritableByteView(out));
  }
  template <ByteRange In, OutputByteRange Out>
  void DecryptCBC(In&& in, Out&& out) {
    DecryptCBC(ByteView(in), WritableByteView(out));
  }
  template <ByteRange In, OutputByteRange Out>
  void EncryptCFB8(In&& in, Out&& out) {
    EncryptCFB8(ByteView(in), WritableByteView(out));
  }
  template <ByteRange In, OutputByteRange Out>
  void DecryptCFB8(In&& in, Out&& out) {
    DecryptCFB8(ByteView(in), WritableByteView(out));
  }

  // Keys the object through Init from the SHA-1 digest of every byte of `passphrase` (zero
  // bytes included), with a key size of the smaller of the digest size and MaxKeySize and no
  // initial vector. The hash object is owned by this cipher while the call runs and is freed
  // before it returns; the digest is overwritten with 0xFF bytes on every path. A failure of
  // Init passes to the caller unchanged.
  // The key is one SHA-1 of the passphrase, with no salt and no iteration: equal passphrases
  // give equal keys, and a guess costs an attacker one SHA-1, so passphrases that people choose
  // fall to a dictionary quickly. For those, derive the key with a slow salted function
  // (PBKDF2, scrypt, Argon2) and pass it to Init.
  void InitFromPassphrase(std::string_view passphrase);

  // Published properties. They report fixed facts of the algorithm: a write is accepted and
  // goes to a sink that nothing reads, so the value read back never changes.
  const std::string& Algorithm() const noexcept { return algorithm_; }
  void SetAlgorithm(std::string value) { algorithm_sink_ = std::move(value); }
  std::int32_t BlockSize() const noexcept { return block_size_; }
  void SetBlockSize(std::int32_t value) noexcept { size_sink_ = value; }
  std::int32_t MaxKeySize() const noexcept { return max_key_size_; }
  void SetMaxKeySize(std::int32_t value) noexcept { size_sink_ = value; }

  std::int32_t AlgorithmId() const noexcept { return algorithm_id_; }
  // True while the object holds key material.
  bool Initialized() const noexcept { return initialized_; }

 protected:
  std::int32_t algorithm_id_ = 0;
  bool initialized_ = false;
  std::string algorithm_;
  std::int32_t block_size_ = 0;
  std::int32_t max_key_size_ = 0;

 private:
  using ModeCall = void (BlockCipher::*)(const void*, void*, std::int32_t);
  // The size in bits that Init is given for a key of `key_bytes` bytes.
  static std::int32_t KeySizeInBits(std::size_t key_bytes) noexcept;
  // Raises Exception "<Algorithm><pieces...>", formatted without heap memory.
  [[noreturn]] void Raise(std::initializer_list<std::string_view> after_name) const;
  // The length-safe forms: `mode` over pieces that are multiples of `unit` bytes but the last.
  void RunInPieces(ModeCall mode, std::size_t unit, std::span<const std::byte> in,
                   std::span<std::byte> out);

  std::string algorithm_sink_;
  std::int32_t size_sink_ = 0;
};

// Base class of every message digest.
//
// Use: Init, then any number of Update and UpdateString calls, then Final; Init again for a
// further digest. Update and Final refuse an object that is not running a digest with the
// algorithm's "Not initialized" exception before they touch anything, the caller's digest
// buffer included. A count of 0 or less absorbs nothing (the refusal still comes first).
//
// Init, Wipe, Update and Final are pure virtual: a class that leaves one out cannot be
// instantiated, and neither can Hash itself, so an abstract call cannot happen at run time.
//
// A base constructor or destructor cannot reach the derived class's Wipe, so each algorithm
// class runs its own Wipe at the end of its constructor and, while Initialized, in its
// destructor: a new object is never running and a running one is wiped before its memory is
// given up.
class Hash : public Component {
 public:
  explicit Hash(Component* owner = nullptr) : Component(owner) {}
  ~Hash() override = default;

  // The write access of HashSize. The digest size is a fixed fact of the algorithm, so the
  // value is ignored.
  virtual void SetHashSize(std::int32_t value);
  // Starts a new digest, discarding any digest in progress. Never fails.
  virtual void Init() = 0;
  // Overwrites all digest state and leaves the object not running. Works in any state.
  virtual void Wipe() = 0;
  // Absorbs `count` bytes at `buffer` into the running digest.
  virtual void Update(const void* buffer, std::int32_t count) = 0;
  // Length-safe form of Update, for runs of any length: fed to the 32-bit form in consecutive
  // pieces of at most 2^31 - 1 bytes, which gives the digest of one call. An object that is not
  // running is refused, also for an empty run. Any ByteRange serves.
  void Update(std::span<const std::byte> data);
  template <ByteRange Data>
  void Update(Data&& data) {
    Update(ByteView(data));
  }
  // Finishes the running digest, writes HashSize() / 8 bytes to `digest` and wipes the object.
  virtual void Final(void* digest) = 0;

  // The length-safe Update over every byte of `text`, zero bytes included.
  void UpdateString(std::string_view text);

  // Published properties. They report fixed facts of the algorithm: a write is accepted and
  // changes nothing that can be read back.
  const std::string& Algorithm() const noexcept { return algorithm_; }
  void SetAlgorithm(std::string value) { algorithm_sink_ = std::move(value); }
  // Digest size in bits; the write access is SetHashSize.
  std::int32_t HashSize() const noexcept { return hash_size_; }

  std::int32_t AlgorithmId() const noexcept { return algorithm_id_; }
  // True while a digest is running: from Init until Final or Wipe.
  bool Initialized() const noexcept { return initialized_; }

 protected:
  std::int32_t algorithm_id_ = 0;
  bool initialized_ = false;
  std::string algorithm_;
  std::int32_t hash_size_ = 0;

 private:
  std::string algorithm_sink_;
};

// Bit helpers.

// Rotations of a 16-bit value by n places, for n from 0 to 16 (0 and 16 return the value).
constexpr std::uint16_t RotateLeft16(std::uint16_t value, std::int32_t count) noexcept {
  const std::uint32_t wide = value;
  return static_cast<std::uint16_t>((wide << (count & 31)) | (wide >> ((16 - count) & 31)));
}
constexpr std::uint16_t RotateRight16(std::uint16_t value, std::int32_t count) noexcept {
  const std::uint32_t wide = value;
  return static_cast<std::uint16_t>((wide >> (count & 31)) | (wide << ((16 - count) & 31)));
}

// Rotations of a 32-bit value; every count is accepted and taken modulo 32.
constexpr std::uint32_t RotateLeft32(std::uint32_t value, std::int32_t count) noexcept {
  return std::rotl(value, count & 31);
}
constexpr std::uint32_t RotateRight32(std::uint32_t value, std::int32_t count) noexcept {
  return std::rotr(value, count & 31);
}

// The four bytes of `value` in reverse order.
constexpr std::uint32_t SwapBytes32(std::uint32_t value) noexcept {
  return (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) |
         (value << 24);
}

// out[i] = a[i] xor b[i] for i from 0 to count - 1, ascending; both inputs at an index are read
// before the output there is written, so `out` may be either input. A count of 0 or less does
// nothing.
void XorBytes(const void* a, const void* b, void* out, std::int32_t count) noexcept;

}  // namespace blowpipe
