// Secrets do not outlive their use: cipher key material, digest state and the key setting are
// overwritten before their memory is given up. Built at -O2, -O3 and with link-time
// optimisation, with the library compiled in at the same level, because a wipe right before
// memory is freed or goes out of scope is exactly the store an optimiser likes to drop.
#include <alloca.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <blowpipe/blowfish.h>
#include <blowpipe/exception.h>
#include <blowpipe/sha1.h>

#include "crypto/blowfish_kernels.h"
#include "crypto/blowfish_shared.h"
#include "crypto/blowfish_state.h"
#include "filter/filter_key.h"
#include "tests/support/vectors.h"

namespace blowpipe {
namespace {

using test::Bytes;
using test::FromHex;
using ModeCall = void (Blowfish::*)(const void*, void*, std::int32_t);

// What operator delete saw of the blocks given back while a test watched.
struct HeapWatch {
  const void* block = nullptr;  // this block's bytes are copied when it is freed
  std::uint8_t freed[16384];
  std::size_t freed_size = 0;
  bool freed_seen = false;
  std::uint8_t needle[64];  // any freed block that holds these bytes is noted
  std::size_t needle_size = 0;
  bool needle_seen = false;
  // Aligned blocks (the tables made for a long run): each one freed is looked at whole, and
  // the allocations of new ones can be refused.
  std::size_t aligned_freed = 0;
  std::size_t aligned_unwiped = 0;  // of those, the ones with a byte left that is not zero
  bool refuse_aligned = false;
  std::size_t aligned_refused = 0;
};

HeapWatch& Watch() {
  static HeapWatch watch;
  return watch;
}

// Not inlined: the compiler would otherwise see free() given what operator new returned.
[[gnu::noinline]] void InspectAndFree(void* block) noexcept {
  if (block == nullptr) return;
  HeapWatch& watch = Watch();
  const std::size_t size = malloc_usable_size(block);
  if (block == watch.block) {
    watch.freed_size = std::min(size, sizeof watch.freed);
    std::memcpy(watch.freed, block, watch.freed_size);
    watch.freed_seen = true;
  }
  if (watch.needle_size > 0 && memmem(block, size, watch.needle, watch.needle_size) != nullptr) {
    watch.needle_seen = true;
  }
  std::free(block);
}

// Aligned blocks are only the tables of a run: each is counted, and checked to be all zeros.
[[gnu::noinline]] void InspectAlignedAndFree(void* block) noexcept {
  if (block == nullptr) return;
  HeapWatch& watch = Watch();
  const auto* bytes = static_cast<const std::uint8_t*>(block);
  ++watch.aligned_freed;
  if (std::any_of(bytes, bytes + malloc_usable_size(block),
                  [](std::uint8_t b) { return b != 0; })) {
    ++watch.aligned_unwiped;
  }
  InspectAndFree(block);
}

}  // namespace
}  // namespace blowpipe

// Every allocation of this binary goes through malloc (or aligned_alloc) and free, so the frees
// can be inspected; the nothrow and array forms are replaced too, so each pair of new and delete
// stays matched.
void* operator new(std::size_t size) {
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return ::operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* block) noexcept {
  blowpipe::InspectAndFree(block);
}
void operator delete[](void* block) noexcept {
  ::operator delete(block);
}
void operator delete(void* block, std::size_t) noexcept {
  ::operator delete(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  ::operator delete(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
  ::operator delete(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  ::operator delete(block);
}
// The aligned forms, which tables of a whole run take.
void* operator new(std::size_t size, std::align_val_t alignment) {
  if (void* block = ::operator new(size, alignment, std::nothrow)) return block;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  blowpipe::HeapWatch& watch = blowpipe::Watch();
  if (watch.refuse_aligned) {
    ++watch.aligned_refused;
    return nullptr;
  }
  const auto align = static_cast<std::size_t>(alignment);
  return std::aligned_alloc(align, (size + align - 1) / align * align);
}
void operator delete(void* block, std::align_val_t) noexcept {
  blowpipe::InspectAlignedAndFree(block);
}
void operator delete(void* block, std::size_t, std::align_val_t alignment) noexcept {
  ::operator delete(block, alignment);
}

namespace blowpipe {
namespace {

template <typename Object>
Bytes Snapshot(const Object& object) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&object);
  return Bytes(bytes, bytes + sizeof(Object));
}

// Frees `object` with delete and returns the bytes it left in the block.
template <typename Object>
Bytes DeleteAndCapture(Object* object) {
  HeapWatch& watch = Watch();
  watch.block = object;
  watch.freed_seen = false;
  delete object;
  watch.block = nullptr;
  EXPECT_TRUE(watch.freed_seen);
  EXPECT_GE(watch.freed_size, sizeof(Object));
  return Bytes(watch.freed, watch.freed + sizeof(Object));
}

// Positions where `now` differs from `expected`, restricted to `positions` (all when empty).
testing::AssertionResult SameAt(const Bytes& now, const Bytes& expected,
                                const std::vector<std::size_t>& positions = {}) {
  std::size_t differing = 0;
  std::size_t first = 0;
  auto check = [&](std::size_t i) {
    if (now[i] != expected[i] && differing++ == 0) first = i;
  };
  if (positions.empty()) {
    for (std::size_t i = 0; i < expected.size(); ++i) check(i);
  } else {
    for (std::size_t i : positions) check(i);
  }
  if (differing == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << differing << " bytes still differ from the wiped state, the first at offset " << first
         << " (" << int{now[first]} << " instead of " << int{expected[first]} << ")";
}

// Offsets at which any of `states` differs from `fresh`.
std::vector<std::size_t> ChangedOffsets(const Bytes& fresh, const std::vector<Bytes>& states) {
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    if (std::any_of(states.begin(), states.end(),
                    [&](const Bytes& state) { return state[i] != fresh[i]; })) {
      offsets.push_back(i);
    }
  }
  return offsets;
}

Bytes Pattern(std::size_t size, std::uint8_t start) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(start + 7 * i);
  return bytes;
}

// ---- Blowfish ----

// SBox, PArray, the initial vector and the chaining state.
constexpr std::size_t kBlowfishSecretBytes = 4 * 256 * 4 + 18 * 4 + 8 + 8;

// A heap Blowfish, its bytes when new (every secret byte 0xFF), and the offsets of every byte
// that keying changes, found from two unrelated keys so no secret byte is missed by chance.
class BlowfishSecretsTest : public testing::Test {
 protected:
  void SetUp() override {
    cipher_ = new Blowfish;
    fresh_ = Snapshot(*cipher_);
    Key(Pattern(56, 0x11), nullptr);
    const Bytes first = Snapshot(*cipher_);
    Key(Pattern(56, 0x83), vector_.data());
    keyed_bytes_ = ChangedOffsets(fresh_, {first, Snapshot(*cipher_)});
    // The tables, the vectors and the Initialized flag: this is where the secrets are.
    ASSERT_GE(keyed_bytes_.size(), kBlowfishSecretBytes);
    const auto not_filler = std::count_if(keyed_bytes_.begin(), keyed_bytes_.end(),
                                          [&](std::size_t i) { return fresh_[i] != 0xFF; });
    EXPECT_LE(not_filler, 1) << "a new object's secret bytes are not all 0xFF";
  }
  void TearDown() override { delete cipher_; }

  void Key(const Bytes& key, const std::uint8_t* init_vector) {
    cipher_->Init(key.data(), static_cast<std::int32_t>(8 * key.size()), init_vector);
    // Some chaining, so the chain differs from the vector.
    std::uint8_t data[13] = {};
    cipher_->EncryptCFB8(data, data, sizeof data);
  }

  Blowfish* cipher_ = nullptr;
  Bytes fresh_;
  std::vector<std::size_t> keyed_bytes_;
  Bytes vector_ = FromHex("0F1E2D3C4B5A6978");
};

TEST_F(BlowfishSecretsTest, WipeRestoresTheNewObject) {
  cipher_->Wipe();
  EXPECT_TRUE(SameAt(Snapshot(*cipher_), fresh_));
}

TEST_F(BlowfishSecretsTest, RefusedKeySizeOnAKeyedObjectWipesIt) {
  const Bytes key = Pattern(56, 0x42);
  EXPECT_THROW(cipher_->Init(key.data(), 12, nullptr), Exception);
  EXPECT_TRUE(SameAt(Snapshot(*cipher_), fresh_));
}

TEST_F(BlowfishSecretsTest, DestroyingAKeyedObjectLeavesOnlyFiller) {
  Blowfish* cipher = std::exchange(cipher_, nullptr);
  EXPECT_TRUE(SameAt(DeleteAndCapture(cipher), fresh_, keyed_bytes_));
}

TEST(PassphraseSecretsTest, TheDigestNeverReachesFreedMemory) {
  const std::string passphrase = "correct horse battery staple";
  Sha1 hash;  // on the stack, so it frees nothing
  hash.Init();
  hash.UpdateString(passphrase);
  HeapWatch& watch = Watch();
  hash.Final(watch.needle);
  watch.needle_size = 20;

  // The check itself: a freed block that holds the digest is seen.
  watch.needle_seen = false;
  auto* copy = new std::uint8_t[watch.needle_size];
  std::memcpy(copy, watch.needle, watch.needle_size);
  asm volatile("" : : "r"(copy) : "memory");  // keeps the copy from being optimised away
  delete[] copy;
  ASSERT_TRUE(watch.needle_seen);

  watch.needle_seen = false;
  Blowfish cipher;
  cipher.InitFromPassphrase(passphrase);
  watch.needle_size = 0;
  EXPECT_FALSE(watch.needle_seen) << "a freed block held the passphrase digest";
}

// A kernel that makes a table of its own for a long run (sums of S-box words) wipes it before it
// gives the memory back.
TEST(BlowfishHeapSecretsTest, TablesMadeForALongRunNeverReachFreedMemory) {
  Blowfish cipher;  // on the stack, so it frees nothing
  const Bytes key = Pattern(16, 0x29);
  cipher.Init(key.data(), 8 * static_cast<std::int32_t>(key.size()),
              FromHex("6B1FD2378CE0495A").data());
  const blowfish::Schedule tables = blowfish::State::TablesOf(cipher);
  HeapWatch& watch = Watch();
  const std::uint32_t sums[2] = {tables.sbox[0][1] + tables.sbox[1][2],
                                 tables.sbox[0][1] + tables.sbox[1][3]};
  std::memcpy(watch.needle, sums, sizeof sums);
  watch.needle_size = sizeof sums;

  // The check itself: a freed aligned block that holds the sums is seen.
  watch.needle_seen = false;
  void* copy = ::operator new (sizeof sums, std::align_val_t{64});
  std::memcpy(copy, sums, sizeof sums);
  asm volatile("" : : "r"(copy) : "memory");
  ::operator delete (copy, std::align_val_t{64});
  ASSERT_TRUE(watch.needle_seen);

  watch.needle_seen = false;
  Bytes data = Pattern(8 * blowfish::kBmi1PairsFewestCbcBlocks + 5, 0x5E);
  cipher.DecryptCBC(data.data(), data.data(), static_cast<std::int32_t>(data.size()));
  cipher.DecryptCFB8(data.data(), data.data(), static_cast<std::int32_t>(data.size()));
  watch.needle_size = 0;
  EXPECT_FALSE(watch.needle_seen) << "a freed block held sums of S-box words";
}

// The same, over the whole of each table: every kernel the CPU runs, over runs long enough for
// a table, leaves none of its tables' bytes unwiped, the last ones included.
TEST(BlowfishHeapSecretsTest, TablesMadeForALongRunAreWipedWhole) {
  HeapWatch& watch = Watch();
  // The check itself: an aligned block with one byte left at its very end is seen.
  watch.aligned_freed = watch.aligned_unwiped = 0;
  constexpr std::size_t kSize = 4096;
  auto* block = static_cast<std::uint8_t*>(::operator new (kSize, std::align_val_t{64}));
  std::memset(block, 0, kSize);
  block[malloc_usable_size(block) - 1] = 1;
  asm volatile("" : : "r"(block) : "memory");
  ::operator delete (block, std::align_val_t{64});
  ASSERT_EQ(watch.aligned_unwiped, 1u);

  Blowfish cipher;
  const Bytes key = Pattern(16, 0x31);
  cipher.Init(key.data(), 8 * static_cast<std::int32_t>(key.size()), nullptr);
  const blowfish::Schedule tables = blowfish::State::TablesOf(cipher);
  Bytes data = Pattern(8 * blowfish::kBmi1PairsFewestCbcBlocks + 24, 0x4D);
  for (const blowfish::Kernel& kernel : blowfish::Kernels()) {
    if (!kernels::CpuRuns(kernel.needs)) continue;
    SCOPED_TRACE(kernel.name);
    watch.aligned_freed = watch.aligned_unwiped = 0;
    std::uint8_t chain[8] = {};
    kernel.decrypt_cbc(tables, chain, data.data(), data.data(), data.size() / 8);
    kernel.decrypt_cfb8(tables, chain, data.data(), data.data(), data.size());
    EXPECT_EQ(watch.aligned_unwiped, 0u) << "of " << watch.aligned_freed << " tables freed";
    if (std::string_view(kernel.name) == "bmi1_pairs") {
      EXPECT_EQ(watch.aligned_freed, 2u) << "a table for each mode";
    }
  }
}

// Where the memory for its table cannot be had, the bmi1_pairs kernel gives what the bmi1
// kernel gives, for both modes, and uses no table.
TEST(BlowfishHeapSecretsTest, ALongRunWithoutMemoryForItsTableRunsTheBmi1Kernel) {
  const auto kernel_named = [](std::string_view name) -> const blowfish::Kernel* {
    for (const blowfish::Kernel& kernel : blowfish::Kernels()) {
      if (name == kernel.name) return &kernel;
    }
    return nullptr;
  };
  const blowfish::Kernel* pairs = kernel_named("bmi1_pairs");
  const blowfish::Kernel* bmi1 = kernel_named("bmi1");
  if (pairs == nullptr || !kernels::CpuRuns(pairs->needs)) {
    GTEST_SKIP() << "kernel bmi1_pairs skipped: this CPU lacks its extensions or cache";
  }
  Blowfish cipher;
  const Bytes key = Pattern(16, 0x47);
  cipher.Init(key.data(), 8 * static_cast<std::int32_t>(key.size()), nullptr);
  const blowfish::Schedule tables = blowfish::State::TablesOf(cipher);
  const Bytes data = Pattern(8 * blowfish::kBmi1PairsFewestCbcBlocks + 40, 0x65);
  const auto run = [&](const blowfish::Kernel& kernel) {
    Bytes out(2 * data.size() + 8);  // both outputs, then the chain after them
    std::uint8_t chain[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    kernel.decrypt_cbc(tables, chain, data.data(), out.data(), data.size() / 8);
    kernel.decrypt_cfb8(tables, chain, data.data(), out.data() + data.size(), data.size() - 3);
    std::copy(chain, chain + 8, out.end() - 8);
    return out;
  };
  const Bytes expected = run(*bmi1);
  HeapWatch& watch = Watch();
  watch.aligned_refused = 0;
  watch.refuse_aligned = true;
  const Bytes refused = run(*pairs);
  watch.refuse_aligned = false;
  EXPECT_EQ(watch.aligned_refused, 2u) << "a table asked for in each mode";
  EXPECT_TRUE(refused == expected);
}

// Characters given as they are (a literal, a char array, a std::string_view) are read where
// they stand: no copy is made that nobody wipes. Longer than a std::string keeps inline, so a
// copy would take a heap block.
constexpr char kLongPassphrase[] = "a passphrase too long for any small-string buffer";

TEST(PassphraseSecretsTest, CharactersAreNotCopiedToTheHeap) {
  HeapWatch& watch = Watch();
  watch.needle_size = sizeof kLongPassphrase - 1;
  std::memcpy(watch.needle, kLongPassphrase, watch.needle_size);

  // The check itself: a std::string copy leaves the text in the block it frees.
  watch.needle_seen = false;
  { const std::string copy(kLongPassphrase); }
  ASSERT_TRUE(watch.needle_seen);

  watch.needle_seen = false;
  Blowfish cipher;
  cipher.InitFromPassphrase(kLongPassphrase);
  EXPECT_FALSE(watch.needle_seen) << "InitFromPassphrase freed a copy of the passphrase";
  Sha1 hash;
  hash.Init();
  hash.UpdateString(kLongPassphrase);
  EXPECT_FALSE(watch.needle_seen) << "UpdateString freed a copy of the text";
  watch.needle_size = 0;
}

// ---- SHA-1 ----

class Sha1SecretsTest : public testing::Test {
 protected:
  void SetUp() override {
    hash_ = new Sha1;
    fresh_ = Snapshot(*hash_);
    // 63 bytes fill the message block but one byte; 100 bytes also compress a block.
    Run(Pattern(63, 0x61));
    const Bytes first = Snapshot(*hash_);
    Run(Pattern(100, 0x35));
    running_bytes_ = ChangedOffsets(fresh_, {first, Snapshot(*hash_)});
    // Chaining words and at least 63 message block bytes.
    ASSERT_GE(running_bytes_.size(), 20u + 63u);
    for (std::size_t i : running_bytes_) ASSERT_EQ(fresh_[i], 0) << "offset " << i;
  }
  void TearDown() override { delete hash_; }

  void Run(const Bytes& message) {
    hash_->Init();
    hash_->Update(message.data(), static_cast<std::int32_t>(message.size()));
  }

  Sha1* hash_ = nullptr;
  Bytes fresh_;
  std::vector<std::size_t> running_bytes_;
};

TEST_F(Sha1SecretsTest, FinalRestoresTheNewObject) {
  std::uint8_t digest[20];
  hash_->Final(digest);
  EXPECT_TRUE(SameAt(Snapshot(*hash_), fresh_));
}

TEST_F(Sha1SecretsTest, WipeRestoresTheNewObject) {
  hash_->Wipe();
  EXPECT_TRUE(SameAt(Snapshot(*hash_), fresh_));
}

TEST_F(Sha1SecretsTest, DestroyingARunningDigestLeavesOnlyZeros) {
  Sha1* hash = std::exchange(hash_, nullptr);
  EXPECT_TRUE(SameAt(DeleteAndCapture(hash), fresh_, running_bytes_));
}

// ---- the dead stack ----

// A stack this test owns. Work runs to its end on a thread whose stack it is, pre-filled with a
// pattern, so afterwards every byte that any of the work's frames held can be searched: what
// the work leaves there is what the next function called at that depth would find. The search
// looks for secret values, wherever and in whatever form the code keeps them: as bytes, or as
// 32-bit words spilled from registers.
//
// Only the work's frames are searched, not the thread's descriptor and its start code's frame
// above them. Those hold words that differ from one process to the next, guard values and
// pointers, and so do the frames of the work's callers, which are not wiped: one of thousands of
// 4-byte secrets equals such a word now and then by chance, which a control run rules out.
class OwnStack {
 public:
  static constexpr std::size_t kBytes = 256 * 1024;
  static constexpr char kNotKeptHere[] =
      "locals are not kept on the thread's own stack here (a sanitizer's fake stack?), so the "
      "search would prove nothing";

  OwnStack()
      : stack_(mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {
    if (stack_ == MAP_FAILED) throw std::runtime_error("no memory for a thread stack");
    work_top_ = static_cast<std::uint8_t*>(stack_) + kBytes;
  }
  ~OwnStack() { munmap(stack_, kBytes); }
  OwnStack(const OwnStack&) = delete;
  OwnStack& operator=(const OwnStack&) = delete;

  void Run(const std::function<void()>& work) {
    if (!control_next_) control_.clear();
    control_next_ = false;
    std::memset(stack_, kPattern, kBytes);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    ASSERT_EQ(pthread_attr_setstack(&attributes, stack_, kBytes), 0);
    pthread_t thread;
    work_ = &work;
    ASSERT_EQ(pthread_create(&thread, &attributes, &RunWork, this), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
  }

  // Runs `control`, the next Run's calls on the same objects over other secrets, so that the
  // search after that Run passes over whatever the control left the same where it was found.
  // Only a secret's own bytes change with the secrets; a pointer, a return address or a count
  // does not.
  void RunControl(const std::function<void()>& control) {
    Run(control);
    const auto* bytes = static_cast<const std::uint8_t*>(stack_);
    control_.assign(bytes, bytes + kBytes);
    control_next_ = true;
  }

  bool Holds(const void* bytes, std::size_t size) const {
    const auto* begin = static_cast<const std::uint8_t*>(stack_);
    const auto* end = static_cast<const std::uint8_t*>(work_top_);
    for (const auto* at = begin; end - at >= static_cast<std::ptrdiff_t>(size); ++at) {
      at = static_cast<const std::uint8_t*>(
          memmem(at, static_cast<std::size_t>(end - at), bytes, size));
      if (at == nullptr) return false;
      if (control_.empty() ||
          std::memcmp(at, &control_[static_cast<std::size_t>(at - begin)], size) != 0) {
        return true;
      }
    }
    return false;
  }

  // Whether a local of the work lands on this stack at all: a marker written into one by a
  // function that does not wipe it is found afterwards.
  bool KeepsLocals() {
    Run([] { LeaveMarker(); });
    return Holds(kMarker, sizeof kMarker);
  }

 private:
  static constexpr std::uint8_t kPattern = 0xA5;
  static constexpr std::size_t kPadBytes = 64 * 1024;
  static constexpr std::uint8_t kMarker[16] = {0x3B, 0x91, 0x6E, 0x07, 0xD2, 0x58, 0xAF, 0x14,
                                               0xC9, 0x70, 0x2D, 0xE6, 0x85, 0x4A, 0xF3, 0x1C};

  // The work runs below a pad, deeper than the thread's own start and exit code reaches, so
  // nothing but the work writes where the work's frames were.
  static void* RunWork(void* context) {
    auto* stack = static_cast<OwnStack*>(context);
    void* pad = alloca(kPadBytes);
    asm volatile("" : : "r"(pad) : "memory");
    stack->work_top_ = pad;
    (*stack->work_)();
    asm volatile("" : : "r"(pad) : "memory");  // the pad stays until the work has returned
    return nullptr;
  }
  [[gnu::noinline]] static void LeaveMarker() {
    std::uint8_t local[sizeof kMarker];
    std::memcpy(local, kMarker, sizeof local);
    asm volatile("" : : "r"(local) : "memory");  // the local is really written
  }

  void* stack_;
  const std::function<void()>* work_ = nullptr;
  void* work_top_ = nullptr;  // the pad's start: the work's frames all lie below it
  std::vector<std::uint8_t> control_;
  bool control_next_ = false;
};

// A secret value to look for, and what it is, for the failure message.
struct Secret {
  std::string what;
  std::uint8_t bytes[8];
  std::size_t size = 4;
};

// The forms in which code may keep the 32-bit value `word`: in memory as a word, or in a block
// of bytes, where words are big-endian.
void AddWord(std::vector<Secret>& secrets, const std::string& what, std::uint32_t word) {
  Secret native{what, {}};
  std::memcpy(native.bytes, &word, 4);
  secrets.push_back(native);
  secrets.push_back({what,
                     {static_cast<std::uint8_t>(word >> 24), static_cast<std::uint8_t>(word >> 16),
                      static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)}});
}

// Both halves of an 8-byte block, in both forms.
void AddBlock(std::vector<Secret>& secrets, const std::string& what, const std::uint8_t* block) {
  for (int half = 0; half < 2; ++half) {
    const std::uint8_t* b = block + 4 * half;
    AddWord(
        secrets, what,
        std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3]);
  }
}

// What of `secrets` the dead stack holds.
testing::AssertionResult HoldsNone(const OwnStack& stack, const std::vector<Secret>& secrets) {
  std::vector<std::string> found;
  for (const Secret& secret : secrets) {
    if (stack.Holds(secret.bytes, secret.size) &&
        std::find(found.begin(), found.end(), secret.what) == found.end()) {
      found.push_back(secret.what);
    }
  }
  if (found.empty()) return testing::AssertionSuccess();
  auto failure = testing::AssertionFailure() << "the dead stack holds";
  for (const std::string& what : found) failure << " [" << what << "]";
  return failure;
}

// Leaves `same` and `secret` in a frame of its own, unwiped.
[[gnu::noinline]] void LeaveWords(const std::uint8_t (&same)[4], const std::uint8_t (&secret)[4]) {
  std::uint8_t local[8];
  std::memcpy(local, same, 4);
  std::memcpy(local + 4, secret, 4);
  asm volatile("" : : "r"(local) : "memory");
}

// The search itself: after a control run, a word left whatever the secrets are, as a caller
// leaves a pointer, is passed over, and a secret's word is still found.
TEST(OwnStackTest, ControlRunPassesOverOnlyWhatItLeftAlike) {
  OwnStack stack;
  if (!stack.KeepsLocals()) GTEST_SKIP() << OwnStack::kNotKeptHere;
  static constexpr std::uint8_t kSame[4] = {0x5D, 0xE2, 0x37, 0x9A};
  static constexpr std::uint8_t kSecret[4] = {0xB4, 0x1F, 0xC8, 0x63};
  std::uint8_t secret[4] = {0x2E, 0x95, 0x7A, 0xD1};  // the control's
  auto leave = [&] { LeaveWords(kSame, secret); };
  stack.RunControl(leave);
  std::memcpy(secret, kSecret, sizeof secret);
  stack.Run(leave);
  EXPECT_FALSE(stack.Holds(kSame, sizeof kSame));
  EXPECT_TRUE(stack.Holds(kSecret, sizeof kSecret));
  // Without a control, the next run is searched in full.
  stack.Run(leave);
  EXPECT_TRUE(stack.Holds(kSame, sizeof kSame));
}

#if defined(__x86_64__)
// Two callees written in assembly, so that each works on exactly the `size` bytes right below
// the return address it was given: the first fills them with 0xC3, as a callee's frame holding
// secrets up to its caller's stack pointer would; the second counts those that are not zero.
extern "C" void FillBelowReturnAddress(std::size_t size) noexcept;
extern "C" std::size_t NonZeroBelowReturnAddress(std::size_t size) noexcept;
asm(R"(
    .text
    .globl FillBelowReturnAddress
    .type FillBelowReturnAddress, @function
FillBelowReturnAddress:
    endbr64
    movq %rsp, %rdx
    movq %rdi, %rcx
    subq %rdi, %rsp
    movq %rsp, %rdi
    movb $0xC3, %al
    rep stosb
    movq %rdx, %rsp
    ret
    .size FillBelowReturnAddress, .-FillBelowReturnAddress

    .globl NonZeroBelowReturnAddress
    .type NonZeroBelowReturnAddress, @function
NonZeroBelowReturnAddress:
    endbr64
    movq %rsp, %rsi
    subq %rdi, %rsi
    xorl %eax, %eax
1:  cmpq %rsp, %rsi
    je 2f
    cmpb $0, (%rsi)
    setne %dl
    movzbl %dl, %edx
    addq %rdx, %rax
    incq %rsi
    jmp 1b
2:  ret
    .size NonZeroBelowReturnAddress, .-NonZeroBelowReturnAddress
)");

// WipeStack reaches every byte a callee's frame could have held, up to the callee's return
// address: nothing of its own (saved words, a canary, an alignment slot) stands between the
// caller and the area. All three calls come from this one frame, at the one stack pointer.
TEST(WipeStackTest, WipesEveryByteUpToTheCalleesReturnAddress) {
  for (const std::size_t size : {std::size_t{64}, std::size_t{1024}, std::size_t{20480}}) {
    FillBelowReturnAddress(size);
    WipeStack(size);
    EXPECT_EQ(NonZeroBelowReturnAddress(size), 0u) << size << " bytes";
  }
}
#endif

class BlowfishStackTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!stack_.KeepsLocals()) GTEST_SKIP() << OwnStack::kNotKeptHere;
    // Key and vector stand on the heap, away from the stack that is searched.
    key_ = Pattern(16, 0x29);
    vector_ = FromHex("6B1FD2378CE0495A");
  }

  OwnStack stack_;
  Bytes key_;
  Bytes vector_;
};

TEST_F(BlowfishStackTest, InitLeavesNoScheduleWordKeyOrVector) {
  auto cipher = std::make_unique<Blowfish>();
  Bytes key = Pattern(key_.size(), 0xC4);  // the control's, in the buffer the key takes next
  auto init = [&] { cipher->Init(key.data(), 8 * static_cast<std::int32_t>(key.size()), nullptr); };
  stack_.RunControl(init);
  std::ranges::copy(key_, key.begin());
  stack_.Run(init);
  ASSERT_TRUE(cipher->Initialized());

  const blowfish::Schedule tables = blowfish::State::TablesOf(*cipher);
  std::vector<Secret> secrets;
  // The key schedule's last encryption gives the last two S-box words.
  AddWord(secrets, "S-box word 3:254", tables.sbox[3][254]);
  AddWord(secrets, "S-box word 3:255", tables.sbox[3][255]);
  AddBlock(secrets, "derived vector", blowfish::State::InitVectorOf(*cipher).data());
  for (std::size_t i = 0; i + 8 <= key_.size(); i += 4) AddBlock(secrets, "key", key_.data() + i);
  EXPECT_TRUE(HoldsNone(stack_, secrets));
}

// Keying many objects at once keeps every lane's last block in its frame: the last two S-box
// words of each cipher, and each derived vector.
TEST_F(BlowfishStackTest, InitManyLeavesNoScheduleWordKeyOrVector) {
  constexpr std::size_t kCount = 9;  // a whole group of lanes and a partial one
  auto ciphers = std::make_unique<Blowfish[]>(kCount);
  std::vector<Bytes> keys;
  std::vector<std::span<const std::uint8_t>> views;
  // The control's keys first, in the buffers the keys take next.
  for (std::size_t i = 0; i < kCount; ++i) keys.push_back(Pattern(8 + i, 0xB2 + 3 * i));
  for (const Bytes& key : keys) views.emplace_back(key);
  auto init_many = [&] { blowfish::State::InitMany(std::span(ciphers.get(), kCount), views); };
  stack_.RunControl(init_many);
  for (std::size_t i = 0; i < kCount; ++i)
    std::ranges::copy(Pattern(8 + i, 0x41 + 7 * i), keys[i].begin());
  stack_.Run(init_many);

  std::vector<Secret> secrets;
  for (std::size_t i = 0; i < kCount; ++i) {
    ASSERT_TRUE(ciphers[i].Initialized());
    const std::string lane = "cipher " + std::to_string(i) + " ";
    const blowfish::Schedule tables = blowfish::State::TablesOf(ciphers[i]);
    AddWord(secrets, lane + "S-box word 3:254", tables.sbox[3][254]);
    AddWord(secrets, lane + "S-box word 3:255", tables.sbox[3][255]);
    AddBlock(secrets, lane + "derived vector", blowfish::State::InitVectorOf(ciphers[i]).data());
    const Bytes& key = keys[i];
    for (std::size_t k = 0; k + 8 <= key.size(); k += 4) AddBlock(secrets, lane + "key", &key[k]);
  }
  EXPECT_TRUE(HoldsNone(stack_, secrets));
}

// A passphrase short enough for a std::string to keep inline: a copy would stand in the
// caller's frame.
TEST_F(BlowfishStackTest, ShortPassphraseIsNotCopiedToTheStack) {
  static constexpr char kShortPassphrase[] = "sesame";
  auto holds_passphrase = [&] {
    return stack_.Holds(kShortPassphrase, sizeof kShortPassphrase - 1);
  };
  // The check itself: a std::string copy leaves the text behind.
  stack_.Run([] {
    const std::string copy(kShortPassphrase);
    asm volatile("" : : "r"(copy.data()) : "memory");
  });
  ASSERT_TRUE(holds_passphrase());

  auto cipher = std::make_unique<Blowfish>();
  stack_.Run([&] { cipher->InitFromPassphrase(kShortPassphrase); });
  EXPECT_FALSE(holds_passphrase()) << "InitFromPassphrase";
  auto hash = std::make_unique<Sha1>();
  hash->Init();
  stack_.Run([&] { hash->UpdateString(kShortPassphrase); });
  EXPECT_FALSE(holds_passphrase()) << "UpdateString";
}

TEST_F(BlowfishStackTest, PassphraseKeyingLeavesNoKeyScheduleWordOrVector) {
  static constexpr char kPassphrase[] = "correct horse battery staple";
  std::uint8_t key[20];  // the digest, which becomes the key
  Sha1 hash;
  hash.Init();
  hash.UpdateString(kPassphrase);
  hash.Final(key);

  auto cipher = std::make_unique<Blowfish>();
  // The control's passphrase, as long, in the buffer the passphrase takes next.
  std::string passphrase = "staple battery horse correct";
  ASSERT_EQ(passphrase.size(), sizeof kPassphrase - 1);
  auto init = [&] { cipher->InitFromPassphrase(passphrase); };
  stack_.RunControl(init);
  passphrase = kPassphrase;
  stack_.Run(init);
  const blowfish::Schedule tables = blowfish::State::TablesOf(*cipher);
  std::vector<Secret> secrets;
  for (int i = 0; i + 8 <= 20; i += 4) AddBlock(secrets, "key", key + i);
  AddWord(secrets, "S-box word 3:254", tables.sbox[3][254]);
  AddWord(secrets, "S-box word 3:255", tables.sbox[3][255]);
  AddBlock(secrets, "derived vector", blowfish::State::InitVectorOf(*cipher).data());
  EXPECT_TRUE(HoldsNone(stack_, secrets));
}

struct StackModeCase {
  const char* name;
  ModeCall call;
  bool cbc;
  bool decrypt;
};

void PrintTo(const StackModeCase& mode, std::ostream* out) {
  *out << mode.name;
}

// Runs `mode` on `cipher` from `in` into `out` on `stack`, keyed with `key` and `vector` over
// the 0x5E pattern, after a control run of the same call on the same objects under another key
// and vector, over other data.
void RunModeAfterControl(OwnStack& stack, const StackModeCase& mode, Blowfish& cipher,
                         const Bytes& key, const Bytes& vector, Bytes& in, Bytes& out) {
  auto call = [&] {
    (cipher.*mode.call)(in.data(), out.data(), static_cast<std::int32_t>(in.size()));
  };
  const Bytes other_key = Pattern(16, 0xC4);
  cipher.Init(other_key.data(), 8 * static_cast<std::int32_t>(other_key.size()),
              FromHex("D3A0571C9E4B26F8").data());
  std::ranges::copy(Pattern(in.size(), 0x93), in.begin());
  stack.RunControl(call);

  cipher.Init(key.data(), 8 * static_cast<std::int32_t>(key.size()), vector.data());
  std::ranges::copy(Pattern(in.size(), 0x5E), in.begin());
  stack.Run(call);
}

class BlowfishModeStackTest : public BlowfishStackTest,
                              public testing::WithParamInterface<StackModeCase> {};

// Every 8-byte window of `bytes`: a run kept in any form that holds consecutive bytes, a
// byte-sliced kernel's vectors among them.
void AddRun(std::vector<Secret>& secrets, const std::string& what, const Bytes& bytes) {
  for (std::size_t i = 0; i + 8 <= bytes.size(); ++i) {
    Secret window{what + " at byte " + std::to_string(i), {}, 8};
    std::memcpy(window.bytes, bytes.data() + i, 8);
    secrets.push_back(window);
  }
}

// The secrets of one mode call over `in` right after Init with vector_: the vector, the
// plaintext, and every block that passes through the cipher, worked out with a second object's
// ECB; of a long run, those of its bytes from `from` on (and the vector), which keeps the search
// short.
std::vector<Secret> ModeSecrets(const StackModeCase& mode, const Bytes& key, const Bytes& vector,
                                const Bytes& in, const Bytes& out, std::size_t from = 0) {
  Blowfish block;
  block.Init(key.data(), 8 * static_cast<std::int32_t>(key.size()), vector.data());
  const Bytes& cipher_text = mode.decrypt ? in : out;
  const Bytes& plain = mode.decrypt ? out : in;
  std::vector<Secret> secrets;
  AddBlock(secrets, "vector", vector.data());
  // The caller's own buffer holds the plaintext; a copy anywhere else is a leak. Bytes of an
  // input stand on the heap, away from the stack searched.
  AddRun(secrets, "plaintext", Bytes(plain.begin() + from, plain.end()));
  std::uint8_t stream[8];
  if (!mode.cbc) {
    // The key stream of byte i: the encryption of the register before it; its first bytes in
    // a row are what CFB-8 xors with the data.
    Bytes reg = vector;
    Bytes first_bytes;
    for (std::size_t i = 0; i < in.size(); ++i) {
      if (i >= from) {
        block.EncryptECB(reg.data() + i, stream);
        AddBlock(secrets, "key stream of byte " + std::to_string(i), stream);
        first_bytes.push_back(stream[0]);
      }
      reg.push_back(cipher_text[i]);
    }
    AddRun(secrets, "key stream bytes", first_bytes);
    return secrets;
  }
  // CBC: the block under the cipher, plaintext xor chain (the encryption's input, the
  // decryption's output), and a tail's key stream.
  Bytes chain = vector;
  std::size_t i = 0;
  for (; i + 8 <= in.size(); i += 8) {
    if (i + 8 > from) {
      std::uint8_t under[8];
      XorBytes(plain.data() + i, chain.data(), under, 8);
      AddBlock(secrets, "block " + std::to_string(i / 8) + " under the cipher", under);
    }
    chain.assign(cipher_text.begin() + i, cipher_text.begin() + i + 8);
  }
  if (i < in.size()) {
    block.EncryptECB(chain.data(), stream);
    AddBlock(secrets, "key stream of the tail", stream);
  }
  return secrets;
}

TEST_P(BlowfishModeStackTest, ModeLeavesNoKeyStreamRegisterOrVector) {
  const StackModeCase& mode = GetParam();
  // Short runs, and runs long enough for a kernel that works on many blocks at once.
  for (std::size_t length : {3, 12, 13, 45, 200, 1000}) {
    auto cipher = std::make_unique<Blowfish>();
    Bytes in(length);
    Bytes out(length);
    RunModeAfterControl(stack_, mode, *cipher, key_, vector_, in, out);
    EXPECT_TRUE(HoldsNone(stack_, ModeSecrets(mode, key_, vector_, in, out)))
        << mode.name << " of " << length << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, BlowfishModeStackTest,
    testing::Values(StackModeCase{"EncryptCFB8", &Blowfish::EncryptCFB8, false, false},
                    StackModeCase{"DecryptCFB8", &Blowfish::DecryptCFB8, false, true},
                    StackModeCase{"EncryptCBC", &Blowfish::EncryptCBC, true, false},
                    StackModeCase{"DecryptCBC", &Blowfish::DecryptCBC, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs long enough for the kernels that make tables of their own for a run: the subkeys, and the
// secrets of the last bytes, which the last groups of rounds leave in their frames.
TEST_F(BlowfishStackTest, LongDecryptionLeavesNoSubkeyOrKeyStreamOfItsLastBytes) {
  constexpr std::size_t kLastBytes = 96;
  const struct {
    StackModeCase mode;
    std::size_t length;
  } runs[] = {
      {{"DecryptCFB8", &Blowfish::DecryptCFB8, false, true},
       2 * blowfish::kBmi1PairsFewestCfb8Bytes + 13},
      {{"DecryptCBC", &Blowfish::DecryptCBC, true, true},
       8 * blowfish::kBmi1PairsFewestCbcBlocks + 43},
  };
  for (const auto& run : runs) {
    const std::size_t length = run.length;
    auto cipher = std::make_unique<Blowfish>();
    Bytes in(length);
    Bytes out(length);
    RunModeAfterControl(stack_, run.mode, *cipher, key_, vector_, in, out);
    std::vector<Secret> secrets =
        ModeSecrets(run.mode, key_, vector_, in, out, length - kLastBytes);
    // The kernels keep the subkeys where their rounds read them as memory operands.
    const blowfish::Schedule tables = blowfish::State::TablesOf(*cipher);
    for (int i = 0; i < 18; ++i) AddWord(secrets, "subkey " + std::to_string(i), tables.parray[i]);
    EXPECT_TRUE(HoldsNone(stack_, secrets)) << run.mode.name << " of " << length << " bytes";
  }
}

// Many keys' tables at once from their initial vectors, as blowpipe-findkey screens: the one
// wipe after the last key covers what every key's decryption left.
TEST_F(BlowfishStackTest, DecryptionUnderManyTablesLeavesNoKeyStreamOrVector) {
  constexpr std::size_t kKeys = 3;
  constexpr std::size_t kLength = 45;
  const StackModeCase decrypt{"DecryptCFB8", &Blowfish::DecryptCFB8, false, true};
  auto tables = std::make_unique<blowfish::KeyedTables[]>(kKeys);
  std::vector<Bytes> keys;
  auto key_tables = [&](const Bytes& vector) {
    for (std::size_t k = 0; k < kKeys; ++k) {
      Blowfish cipher;
      cipher.Init(keys[k].data(), 8 * static_cast<std::int32_t>(keys[k].size()), vector.data());
      blowfish::shared::Export(cipher, tables[k]);
    }
  };
  std::vector<std::array<std::uint8_t, blowfish::kRegisterBytes>> chains(kKeys);
  Bytes in(kLength);
  Bytes out(kKeys * kLength);
  auto decrypt_all = [&] {
    blowfish::shared::DecryptCfb8FromStart(std::span(tables.get(), kKeys), chains, in.data(),
                                           out.data(), kLength, kLength);
  };
  // The control: the same tables and chains under other keys and vectors, over other data.
  for (std::size_t k = 0; k < kKeys; ++k) {
    keys.push_back(Pattern(8 + k, static_cast<std::uint8_t>(0xA7 + 3 * k)));
  }
  key_tables(FromHex("D3A0571C9E4B26F8"));
  std::ranges::copy(Pattern(kLength, 0x93), in.begin());
  stack_.RunControl(decrypt_all);

  for (std::size_t k = 0; k < kKeys; ++k) {
    keys[k] = Pattern(8 + k, static_cast<std::uint8_t>(0x31 + 5 * k));
  }
  key_tables(vector_);
  std::ranges::copy(Pattern(kLength, 0x5E), in.begin());
  stack_.Run(decrypt_all);
  std::vector<Secret> secrets;
  for (std::size_t k = 0; k < kKeys; ++k) {
    const Bytes plain(out.begin() + k * kLength, out.begin() + (k + 1) * kLength);
    const std::vector<Secret> of_key = ModeSecrets(decrypt, keys[k], vector_, in, plain);
    secrets.insert(secrets.end(), of_key.begin(), of_key.end());
  }
  EXPECT_TRUE(HoldsNone(stack_, secrets));
}

// SHA-1 written out plainly, to know every value a compression goes through: the message words,
// the schedule words and the chaining words after each block.
struct Sha1Trace {
  std::vector<std::uint32_t> message_words;
  std::vector<std::uint32_t> schedule_words;  // W[16] to W[79] of every block
  std::vector<std::uint32_t> chain_words;     // after every block
};

Sha1Trace TraceSha1(const Bytes& message) {
  Bytes padded = message;
  padded.push_back(0x80);
  while (padded.size() % 64 != 56) padded.push_back(0);
  const std::uint64_t bits = 8 * std::uint64_t{message.size()};
  for (int i = 7; i >= 0; --i) padded.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  Sha1Trace trace;
  for (std::size_t block = 0; block < padded.size(); block += 64) {
    std::uint32_t w[80];
    for (int t = 0; t < 16; ++t) {
      const std::uint8_t* b = padded.data() + block + 4 * t;
      w[t] =
          std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
      trace.message_words.push_back(w[t]);
    }
    for (int t = 16; t < 80; ++t) {
      w[t] = RotateLeft32(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
      trace.schedule_words.push_back(w[t]);
    }
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int t = 0; t < 80; ++t) {
      const std::uint32_t f = t < 20   ? (b & c) | (~b & d)
                              : t < 40 ? b ^ c ^ d
                              : t < 60 ? (b & c) | (b & d) | (c & d)
                                       : b ^ c ^ d;
      const std::uint32_t k = t < 20   ? 0x5A827999
                              : t < 40 ? 0x6ED9EBA1
                              : t < 60 ? 0x8F1BBCDC
                                       : 0xCA62C1D6;
      const std::uint32_t next = RotateLeft32(a, 5) + f + e + k + w[t];
      e = d;
      d = c;
      c = RotateLeft32(b, 30);
      b = a;
      a = next;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    trace.chain_words.insert(trace.chain_words.end(), h, h + 5);
  }
  return trace;
}

class Sha1StackTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!stack_.KeepsLocals()) GTEST_SKIP() << OwnStack::kNotKeptHere;
  }
  OwnStack stack_;
};

TEST_F(Sha1StackTest, DigestLeavesNoMessageScheduleOrChainingWord) {
  // One block, several in one call, and a run that starts and ends inside a block.
  for (const std::size_t length : {3, 64, 1000}) {
    Bytes message(length);
    auto hash = std::make_unique<Sha1>();
    Bytes digest(20);
    auto digest_message = [&] {
      hash->Init();
      hash->Update(message.data(), 1);
      hash->Update(message.data() + 1, static_cast<std::int32_t>(length - 1));
      hash->Final(digest.data());
    };
    std::ranges::copy(Pattern(length, 0x85), message.begin());
    stack_.RunControl(digest_message);
    std::ranges::copy(Pattern(length, 0x3C), message.begin());
    stack_.Run(digest_message);
    const Sha1Trace trace = TraceSha1(message);
    ASSERT_EQ(test::ToHex(digest.data(), 4),
              test::ToHex(Bytes{static_cast<std::uint8_t>(trace.chain_words.end()[-5] >> 24),
                                static_cast<std::uint8_t>(trace.chain_words.end()[-5] >> 16),
                                static_cast<std::uint8_t>(trace.chain_words.end()[-5] >> 8),
                                static_cast<std::uint8_t>(trace.chain_words.end()[-5])}))
        << "the trace is not SHA-1";
    // Words with a zero byte are left out: the padding's zeros and small numbers stand on any
    // stack.
    std::vector<Secret> secrets;
    auto add = [&](const char* what, const std::vector<std::uint32_t>& words) {
      for (const std::uint32_t word : words) {
        if ((word & 0xFF) && (word & 0xFF00) && (word & 0xFF0000) && (word & 0xFF000000)) {
          AddWord(secrets, what, word);
        }
      }
    };
    AddRun(secrets, "message", message);
    add("message word", trace.message_words);
    add("schedule word", trace.schedule_words);
    add("chaining word", trace.chain_words);
    EXPECT_TRUE(HoldsNone(stack_, secrets)) << length << " bytes";
  }
}

// ---- the filter's key setting ----

constexpr char kKeyText[] = "8F3A5C7E91B2D4F6";

TEST(FilterKeySecretsTest, WipeAndDestructionLeaveZeros) {
  auto* key = new FilterKey;
  ParseFilterKey(kKeyText, sizeof kKeyText - 1, *key);
  ASSERT_EQ(test::ToHex(key->Bytes(), kKeySettingBytes), kKeyText);
  key->Wipe();
  EXPECT_EQ(Bytes(key->Bytes(), key->Bytes() + kKeySettingBytes), Bytes(kKeySettingBytes, 0));

  ParseFilterKey(kKeyText, sizeof kKeyText - 1, *key);
  EXPECT_EQ(DeleteAndCapture(key), Bytes(sizeof(FilterKey), 0));
}

// The key file's text lives on the reading thread's stack.
class KeyFileTextTest : public testing::Test {
 protected:
  void TearDown() override {
    if (!path_.empty()) unlink(path_.c_str());
  }

  void WriteKeyFile(const std::string& content) {
    path_ = testing::TempDir() + "blowpipe_secrets_key_XXXXXX";
    const int fd = mkstemp(path_.data());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
  }

  bool StackHoldsKeyText() const { return stack_.Holds(kKeyText, sizeof kKeyText - 1); }

  void ReadKey() {
    try {
      ReadFilterKey(path_.c_str(), key_);
      refused_ = false;
    } catch (const Exception&) {
      refused_ = true;
    }
  }

  // What the reading does without the wipe: the text stays on the stack.
  [[gnu::noinline]] void ReadWithoutWiping() {
    char text[4097];
    const int fd = open(path_.c_str(), O_RDONLY);
    if (fd >= 0) {
      control_read_ = read(fd, text, sizeof text) > 0;
      close(fd);
    }
  }

  // Reads `content` as the key file; fails when the text is left on the stack.
  void ExpectTextWiped(const std::string& content, bool accepted) {
    WriteKeyFile(content);
    stack_.Run([&] { ReadWithoutWiping(); });
    ASSERT_TRUE(control_read_);
    if (!StackHoldsKeyText()) GTEST_SKIP() << OwnStack::kNotKeptHere;
    stack_.Run([&] { ReadKey(); });
    EXPECT_EQ(refused_, !accepted);
    EXPECT_FALSE(StackHoldsKeyText()) << "the key file's text is left on the stack";
  }

  OwnStack stack_;
  std::string path_;
  FilterKey key_;
  bool refused_ = false;
  bool control_read_ = false;
};

TEST_F(KeyFileTextTest, AcceptedTextIsWiped) {
  ExpectTextWiped(std::string("  ") + kKeyText + "\n", true);
}

TEST_F(KeyFileTextTest, RefusedTextIsWiped) {
  ExpectTextWiped(std::string(kKeyText) + "0", false);
}

TEST_F(KeyFileTextTest, OverlongTextIsWiped) {
  ExpectTextWiped(std::string(kKeyText) + std::string(5000, ' '), false);
}

}  // namespace
}  // namespace blowpipe
