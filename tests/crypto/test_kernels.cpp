// The instruction-set kernels: each one the CPU runs against the portable kernel, in-process and
// directly, over lengths around every group size, offsets and in-place calls, with inputs that
// end at a guard page and outputs followed by canaries; and the choice of kernel. A kernel the
// CPU cannot run is skipped by name.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <cstring>
#include <ostream>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "crypto/base64_kernels.h"
#include "crypto/blowfish_kernels.h"
#include "crypto/kernels.h"
#include "crypto/sha1_kernels.h"
#include "tests/support/vectors.h"

namespace blowpipe {
namespace blowfish {
void PrintTo(const Kernel& kernel, std::ostream* out) {
  *out << kernel.name;
}
}  // namespace blowfish
namespace sha1 {
void PrintTo(const Kernel& kernel, std::ostream* out) {
  *out << kernel.name;
}
}  // namespace sha1
namespace base64 {
void PrintTo(const Kernel& kernel, std::ostream* out) {
  *out << kernel.name;
}
}  // namespace base64

namespace {

using test::Bytes;
using test::ToHex;

// Skips the running test when the CPU cannot run a kernel that needs `needs`.
#define SKIP_UNLESS_CPU_RUNS(name, needs)                                                      \
  if (!kernels::CpuRuns(needs)) {                                                              \
    GTEST_SKIP() << "kernel " << (name) << " skipped: this CPU lacks its extensions or cache"; \
  }

Bytes RandomBytes(std::size_t size, std::mt19937& random) {
  Bytes bytes(size);
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

// `size` bytes (at least one) that end right before a page that allows no access, so that a
// kernel reading or writing past them faults at once, in every build and not only under the
// sanitizers.
class GuardedBytes {
 public:
  explicit GuardedBytes(std::size_t size) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t usable = (size + page - 1) / page * page;
    mapped_ = usable + page;
    void* start =
        mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (start == MAP_FAILED) throw std::runtime_error("cannot map a guarded buffer");
    start_ = static_cast<std::uint8_t*>(start);
    if (mprotect(start_ + usable, page, PROT_NONE) != 0) {
      munmap(start_, mapped_);
      throw std::runtime_error("cannot protect the guard page");
    }
    data_ = start_ + usable - size;
  }
  GuardedBytes(const Bytes& bytes) : GuardedBytes(bytes.size()) {
    std::copy(bytes.begin(), bytes.end(), data_);
  }
  ~GuardedBytes() { munmap(start_, mapped_); }
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;

  std::uint8_t* data() const { return data_; }

 private:
  std::uint8_t* start_;
  std::size_t mapped_;
  std::uint8_t* data_;
};

// `size` bytes of output followed by canary bytes, which a kernel writing past its output
// overwrites.
class CanariedOutput {
 public:
  static constexpr std::size_t kCanaryBytes = 64;
  static constexpr std::uint8_t kCanary = 0xA5;
  explicit CanariedOutput(std::size_t size) : bytes_(size + kCanaryBytes, kCanary), size_(size) {}

  std::uint8_t* data() { return bytes_.data(); }
  Bytes Output() const { return Bytes(bytes_.begin(), bytes_.begin() + Offset(size_)); }
  bool CanaryIntact() const {
    return std::all_of(bytes_.begin() + Offset(size_), bytes_.end(),
                       [](std::uint8_t byte) { return byte == kCanary; });
  }

 private:
  static std::ptrdiff_t Offset(std::size_t n) { return static_cast<std::ptrdiff_t>(n); }
  Bytes bytes_;
  std::size_t size_;
};

// Lengths where a kernel changes its way of working: its group sizes and thresholds, and the
// lengths next to them.
std::vector<std::size_t> InterestingLengths(std::size_t unit, std::size_t largest) {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 1; n <= 3 * unit && n <= largest; ++n) lengths.push_back(n);
  for (std::size_t n = 4 * unit; n <= largest; n = n * 3 / 2 + 7) {
    for (std::size_t delta : {0, 1}) lengths.push_back(n - delta);
  }
  lengths.push_back(largest);
  return lengths;
}

// `lengths` with the lengths around `threshold`, from which a kernel takes another path for the
// whole of a run but its last groups: one short of it, and it with a tail of 0 to 7 more.
std::vector<std::size_t> WithThreshold(std::vector<std::size_t> lengths, std::size_t threshold) {
  for (std::size_t n = threshold - 1; n <= threshold + 7; ++n) lengths.push_back(n);
  return lengths;
}

// ---- Blowfish ----

// A random schedule: the kernels work on any tables, not only those of a key schedule.
struct RandomSchedule {
  explicit RandomSchedule(std::mt19937& random) {
    for (auto& box : sbox) {
      for (std::uint32_t& word : box) word = static_cast<std::uint32_t>(random());
    }
    for (std::uint32_t& word : parray) word = static_cast<std::uint32_t>(random());
  }
  blowfish::Schedule View() const { return {sbox, parray}; }
  std::uint32_t sbox[4][256];
  std::uint32_t parray[18];
};

template <typename Kernel>
std::string KernelName(const testing::TestParamInfo<Kernel>& info) {
  return info.param.name;
}

class BlowfishKernelTest : public testing::TestWithParam<blowfish::Kernel> {
 protected:
  void SetUp() override { SKIP_UNLESS_CPU_RUNS(GetParam().name, GetParam().needs); }

  const blowfish::Kernel& portable_ = blowfish::Kernels().back();
  std::mt19937 random_{20261218};
};

// Output and the chain after it, from `kernel` over `in` at `offset` bytes into a buffer, in
// place or not. The input ends at a guard page; an output of its own has canary bytes after it.
template <typename Call>
std::pair<Bytes, Bytes> RunKernel(Call call, const Bytes& chain, const Bytes& in,
                                  std::size_t offset, bool in_place) {
  Bytes chain_after = chain;
  const GuardedBytes source(offset + in.size());
  std::copy(in.begin(), in.end(), source.data() + offset);
  CanariedOutput target(offset + in.size());
  std::uint8_t* out = in_place ? source.data() + offset : target.data() + offset;
  call(chain_after.data(), source.data() + offset, out, in.size());
  EXPECT_TRUE(target.CanaryIntact()) << "written past the output of " << in.size() << " bytes";
  return {Bytes(out, out + in.size()), chain_after};
}

TEST_P(BlowfishKernelTest, Cfb8DecryptionEqualsThePortableKernel) {
  const blowfish::Kernel& kernel = GetParam();
  for (const std::size_t length :
       WithThreshold(InterestingLengths(64, 70000), blowfish::kBmi1PairsFewestCfb8Bytes)) {
    const RandomSchedule tables(random_);
    const blowfish::Schedule schedule = tables.View();
    const Bytes chain = RandomBytes(8, random_);
    const Bytes in = RandomBytes(length, random_);
    const std::size_t offset = random_() % 64;
    const bool in_place = random_() % 2 == 0;
    auto with = [&](blowfish::DecryptCfb8Kernel decrypt) {
      return RunKernel([&](std::uint8_t* c, const std::uint8_t* i, std::uint8_t* o,
                           std::size_t n) { decrypt(schedule, c, i, o, n); },
                       chain, in, offset, in_place);
    };
    const auto expected = with(portable_.decrypt_cfb8);
    const auto actual = with(kernel.decrypt_cfb8);
    ASSERT_EQ(ToHex(actual.second), ToHex(expected.second)) << "chain after " << length;
    ASSERT_TRUE(actual.first == expected.first)
        << "length " << length << ", offset " << offset << (in_place ? ", in place" : "");
  }
}

TEST_P(BlowfishKernelTest, CbcDecryptionEqualsThePortableKernel) {
  const blowfish::Kernel& kernel = GetParam();
  for (const std::size_t blocks :
       WithThreshold(InterestingLengths(64, 20000), blowfish::kBmi1PairsFewestCbcBlocks)) {
    const RandomSchedule tables(random_);
    const blowfish::Schedule schedule = tables.View();
    const Bytes chain = RandomBytes(8, random_);
    const Bytes in = RandomBytes(8 * blocks, random_);
    const std::size_t offset = random_() % 64;
    const bool in_place = random_() % 2 == 0;
    auto with = [&](blowfish::DecryptCbcKernel decrypt) {
      return RunKernel([&](std::uint8_t* c, const std::uint8_t* i, std::uint8_t* o,
                           std::size_t n) { decrypt(schedule, c, i, o, n / 8); },
                       chain, in, offset, in_place);
    };
    const auto expected = with(portable_.decrypt_cbc);
    const auto actual = with(kernel.decrypt_cbc);
    ASSERT_EQ(ToHex(actual.second), ToHex(expected.second)) << "chain after " << blocks;
    ASSERT_TRUE(actual.first == expected.first)
        << blocks << " blocks, offset " << offset << (in_place ? ", in place" : "");
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, BlowfishKernelTest, testing::ValuesIn(blowfish::Kernels()),
                         KernelName<blowfish::Kernel>);

// The portable kernel against the plain definition, so that the comparisons above rest on
// something independent: the serial CFB-8 and CBC built on a block encryption written out here.
TEST(BlowfishPortableKernelTest, EqualsTheDefinition) {
  std::mt19937 random(7);
  const RandomSchedule tables(random);
  auto f = [&](std::uint32_t x) {
    return ((tables.sbox[0][x >> 24] + tables.sbox[1][(x >> 16) & 0xFF]) ^
            tables.sbox[2][(x >> 8) & 0xFF]) +
           tables.sbox[3][x & 0xFF];
  };
  auto crypt = [&](std::uint8_t* block, bool decrypt) {
    auto word = [&](int at) {
      return std::uint32_t{block[at]} << 24 | std::uint32_t{block[at + 1]} << 16 |
             std::uint32_t{block[at + 2]} << 8 | block[at + 3];
    };
    std::uint32_t l = word(0), r = word(4);
    for (int i = 0; i < 16; ++i) {
      l ^= tables.parray[decrypt ? 17 - i : i];
      r ^= f(l);
      std::swap(l, r);
    }
    std::swap(l, r);
    r ^= tables.parray[decrypt ? 1 : 16];
    l ^= tables.parray[decrypt ? 0 : 17];
    for (int k = 0; k < 4; ++k) {
      block[k] = static_cast<std::uint8_t>(l >> (24 - 8 * k));
      block[4 + k] = static_cast<std::uint8_t>(r >> (24 - 8 * k));
    }
  };
  const Bytes chain = RandomBytes(8, random);
  const Bytes in = RandomBytes(203 * 8, random);

  Bytes reg = chain, expected(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    std::uint8_t block[8];
    std::copy(reg.end() - 8, reg.end(), block);
    crypt(block, false);
    expected[i] = in[i] ^ block[0];
    reg.push_back(in[i]);
  }
  Bytes out(in.size()), chain_after = chain;
  blowfish::DecryptCfb8Portable(tables.View(), chain_after.data(), in.data(), out.data(),
                                in.size());
  EXPECT_EQ(ToHex(out), ToHex(expected));
  EXPECT_EQ(ToHex(chain_after), ToHex(in.data() + in.size() - 8, 8));

  for (std::size_t b = 0; b < in.size(); b += 8) {
    std::uint8_t block[8];
    std::copy(in.begin() + static_cast<std::ptrdiff_t>(b),
              in.begin() + static_cast<std::ptrdiff_t>(b + 8), block);
    crypt(block, true);
    for (int k = 0; k < 8; ++k) expected[b + k] = block[k] ^ (b == 0 ? chain[k] : in[b - 8 + k]);
  }
  chain_after = chain;
  blowfish::DecryptCbcPortable(tables.View(), chain_after.data(), in.data(), out.data(),
                               in.size() / 8);
  EXPECT_EQ(ToHex(out), ToHex(expected));
  EXPECT_EQ(ToHex(chain_after), ToHex(in.data() + in.size() - 8, 8));
}

// ---- Blowfish: the kernel of a long run chosen by measurement ----

// A clock that makes each timed piece last as long as a script says: its reads come in pairs
// around each piece.
struct ScriptedClock {
  static std::uint64_t Now(void* context) noexcept {
    auto& clock = *static_cast<ScriptedClock*>(context);
    const std::size_t read = clock.reads++;
    if (read % 2 == 1) clock.now += clock.durations.at(read / 2);
    return clock.now;
  }
  blowfish::Clock View() { return {.now = &Now, .context = this}; }

  std::vector<std::uint64_t> durations;
  std::size_t reads = 0;
  std::uint64_t now = 1000;
};

TEST(BlowfishMeasuredChoiceTest, TheFastestPieceTakesTheRestAndTheOutputIsThePortableKernels) {
  std::vector<const blowfish::Kernel*> candidates;
  for (const blowfish::Kernel& kernel : blowfish::Kernels()) {
    if (kernels::CpuRuns(kernel.needs)) candidates.push_back(&kernel);
  }
  const blowfish::Kernel& portable = blowfish::Kernels().back();
  const std::size_t n = candidates.size();
  struct Case {
    const char* what;
    std::size_t whole_pieces;  // the run's length in pieces, and
    std::size_t extra;         // units beyond them
    std::size_t fastest;       // the piece the script makes shortest (n: every piece alike)
    std::size_t winner;        // the candidate expected to run the rest
  };
  std::vector<Case> cases;
  for (std::size_t w = 0; w < n; ++w) {
    cases.push_back({"the scripted fastest wins", n, 37, w, w});
  }
  cases.push_back({"a tie goes to the first", n, 5, n, 0});
  // The rest is never empty: the last candidate gets no piece of its own.
  if (n > 1) cases.push_back({"a run of exactly one piece each", n, 0, n - 2, n - 2});
  cases.push_back({"a run of one piece is the first's alone", 1, 0, 0, 0});
  cases.push_back({"a run shorter than a piece is the first's alone", 0, 3, 0, 0});

  std::mt19937 random(20270104);
  const RandomSchedule tables(random);
  const blowfish::Schedule schedule = tables.View();
  // Pieces long enough for every kernel's own way of working (bmi1_pairs takes runs from 8 KiB
  // and 16384 blocks).
  for (const bool cbc : {false, true}) {
    const std::size_t unit = cbc ? 8 : 1;
    const std::size_t piece = cbc ? 16500 : 9000;
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << (cbc ? "CBC: " : "CFB-8: ") << c.what);
      const std::size_t units = c.whole_pieces * piece + c.extra;
      ScriptedClock clock;
      for (std::size_t i = 0; i < n; ++i) clock.durations.push_back(i == c.fastest ? 10 : 20);
      const Bytes chain = RandomBytes(8, random);
      const Bytes in = RandomBytes(unit * units, random);
      const blowfish::Kernel* winner = nullptr;
      const auto actual = RunKernel(
          [&](std::uint8_t* r, const std::uint8_t* i, std::uint8_t* o, std::size_t length) {
            winner = cbc ? &blowfish::DecryptCbcMeasured(candidates, clock.View(), schedule, r, i,
                                                         o, length / 8, piece)
                         : &blowfish::DecryptCfb8Measured(candidates, clock.View(), schedule, r, i,
                                                          o, length, piece);
          },
          chain, in, 0, false);
      const auto expected = RunKernel(
          [&](std::uint8_t* r, const std::uint8_t* i, std::uint8_t* o, std::size_t length) {
            if (cbc) {
              portable.decrypt_cbc(schedule, r, i, o, length / 8);
            } else {
              portable.decrypt_cfb8(schedule, r, i, o, length);
            }
          },
          chain, in, 0, false);
      EXPECT_EQ(std::string(winner->name), candidates[c.winner]->name);
      EXPECT_EQ(ToHex(actual.second), ToHex(expected.second)) << "the chain after";
      EXPECT_TRUE(actual.first == expected.first) << "the output";
    }
  }
}

// ---- SHA-1 ----

class Sha1KernelTest : public testing::TestWithParam<sha1::Kernel> {
 protected:
  void SetUp() override { SKIP_UNLESS_CPU_RUNS(GetParam().name, GetParam().needs); }

  const sha1::Kernel& portable_ = sha1::Kernels().back();
  std::mt19937 random_{20261219};
};

TEST_P(Sha1KernelTest, CompressionEqualsThePortableKernel) {
  const sha1::Kernel& kernel = GetParam();
  for (const std::size_t blocks : InterestingLengths(4, 1000)) {
    const std::size_t offset = random_() % 2;  // the input need not be aligned
    const Bytes input = RandomBytes(offset + 64 * blocks, random_);
    const GuardedBytes guarded(input);  // its last byte right before a guard page
    std::uint32_t chain[5];
    for (std::uint32_t& word : chain) word = static_cast<std::uint32_t>(random_());
    auto with = [&](sha1::CompressKernel compress) {
      std::uint32_t words[5];
      std::memcpy(words, chain, sizeof words);
      Bytes block(64, 0xEE);
      compress(words, block.data(), guarded.data() + offset, blocks);
      // A block already in the message block is compressed as it stands.
      Bytes own = block;
      compress(words, own.data(), own.data(), 1);
      return std::make_tuple(Bytes(reinterpret_cast<const std::uint8_t*>(words),
                                   reinterpret_cast<const std::uint8_t*>(words) + sizeof words),
                             block, own);
    };
    const auto expected = with(portable_.compress);
    const auto actual = with(kernel.compress);
    ASSERT_EQ(ToHex(std::get<0>(actual)), ToHex(std::get<0>(expected))) << blocks << " blocks";
    ASSERT_EQ(ToHex(std::get<1>(actual)), ToHex(input.data() + offset + 64 * (blocks - 1), 64))
        << "the message block after " << blocks << " blocks";
    ASSERT_EQ(ToHex(std::get<2>(actual)), ToHex(std::get<1>(actual)))
        << "the message block compressed in place";
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Sha1KernelTest, testing::ValuesIn(sha1::Kernels()),
                         KernelName<sha1::Kernel>);

// ---- Base64 ----

class Base64KernelTest : public testing::TestWithParam<base64::Kernel> {
 protected:
  void SetUp() override { SKIP_UNLESS_CPU_RUNS(GetParam().name, GetParam().needs); }

  const base64::Kernel& portable_ = base64::Kernels().back();
  std::mt19937 random_{20261220};
};

// The input ends right before a guard page and the output has canary bytes after it, so that a
// kernel's vector steps reading or writing past the groups fail here, not only under the
// sanitizers.
TEST_P(Base64KernelTest, EncodingEqualsThePortableKernel) {
  const base64::Kernel& kernel = GetParam();
  for (const std::size_t groups : InterestingLengths(16, 20000)) {
    const GuardedBytes in(RandomBytes(3 * groups, random_));
    std::vector<char> expected(4 * groups);
    CanariedOutput actual(4 * groups);
    portable_.encode(in.data(), groups, expected.data());
    kernel.encode(in.data(), groups, reinterpret_cast<char*>(actual.data()));
    ASSERT_TRUE(actual.CanaryIntact()) << "written past the text of " << groups << " groups";
    ASSERT_TRUE(Bytes(expected.begin(), expected.end()) == actual.Output()) << groups << " groups";
  }
}

TEST_P(Base64KernelTest, DecodingOfAnyBytesEqualsThePortableKernel) {
  const base64::Kernel& kernel = GetParam();
  // Text of every byte value, the alphabet's edges most of all: each kernel classifies
  // characters its own way.
  static constexpr char kEdges[] = "@AZ[`az{/0189:+*,=-\x00\x7F\x80\xFF";
  const std::string edges(kEdges, sizeof kEdges - 1);
  for (const std::size_t groups : InterestingLengths(16, 20000)) {
    const GuardedBytes guarded(4 * groups);
    char* const text = reinterpret_cast<char*>(guarded.data());
    for (std::size_t i = 0; i < 4 * groups; ++i) {
      text[i] = random_() % 2 == 0 ? edges[random_() % edges.size()] : static_cast<char>(random_());
    }
    Bytes expected(3 * groups);
    CanariedOutput actual(3 * groups);
    portable_.decode(text, groups, expected.data());
    kernel.decode(text, groups, actual.data());
    ASSERT_TRUE(actual.CanaryIntact()) << "written past the bytes of " << groups << " groups";
    ASSERT_TRUE(actual.Output() == expected) << groups << " groups";
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Base64KernelTest, testing::ValuesIn(base64::Kernels()),
                         KernelName<base64::Kernel>);

// Every character's value, against the alphabet written out.
TEST(Base64PortableKernelTest, EveryByteHasItsValue) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
  for (int c = 0; c < 256; ++c) {
    const char group[4] = {static_cast<char>(c), 'A', 'A', 'A'};
    std::uint8_t bytes[3];
    base64::DecodePortable(group, 1, bytes);
    const std::size_t at = alphabet.find(static_cast<char>(c));
    const unsigned value = c != 0 && at != std::string::npos ? static_cast<unsigned>(at) : 63;
    EXPECT_EQ(bytes[0] >> 2, value) << "byte " << c;
  }
}

// ---- the choice ----

// Sets kForceVariable for the life of the object.
class ForcedList {
 public:
  explicit ForcedList(const char* value) {
    const char* old = std::getenv(kernels::kForceVariable);
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv(kernels::kForceVariable, value, 1);
  }
  ~ForcedList() {
    if (had_) {
      setenv(kernels::kForceVariable, old_.c_str(), 1);
    } else {
      unsetenv(kernels::kForceVariable);
    }
  }

 private:
  bool had_ = false;
  std::string old_;
};

struct FakeKernel {
  const char* name;
  kernels::CpuFeatureSet needs;
};

TEST(KernelChoiceTest, ForcedListNamesKernels) {
  {
    const ForcedList list("avx2,portable");
    EXPECT_TRUE(kernels::ForcedListAllows("avx2"));
    EXPECT_TRUE(kernels::ForcedListAllows("portable"));
    EXPECT_FALSE(kernels::ForcedListAllows("avx"));
    EXPECT_FALSE(kernels::ForcedListAllows("avx2,portable"));
    EXPECT_FALSE(kernels::ForcedListAllows(""));
  }
  {
    const ForcedList list(" avx2 ,\tportable\n");
    EXPECT_TRUE(kernels::ForcedListAllows("avx2")) << "white space around a name is no part of it";
    EXPECT_TRUE(kernels::ForcedListAllows("portable"));
    EXPECT_FALSE(kernels::ForcedListAllows("bmi2"));
  }
  for (const char* nothing : {"", " ", ", ,"}) {
    const ForcedList list(nothing);
    EXPECT_TRUE(kernels::ForcedListAllows("anything"))
        << "a list of no names restricts nothing: '" << nothing << "'";
  }
}

TEST(KernelChoiceTest, UnknownNamesAreReportedEachOnce) {
  using Names = std::vector<std::string>;
  {
    const ForcedList list("portable, avx2 ,bogus,shani_avx512, bogus ,avx-2");
    EXPECT_EQ(kernels::UnknownForcedNames(), (Names{"bogus", "avx-2"}));
  }
  {
    const ForcedList list("");
    EXPECT_EQ(kernels::UnknownForcedNames(), Names{});
  }
}

TEST(KernelChoiceTest, AKernelTheCpuLacksIsNeverChosen) {
  // No CPU has every feature bit, so "impossible" cannot run anywhere.
  const FakeKernel kernels[] = {
      {"impossible", ~kernels::CpuFeatureSet{0}}, {"possible", 0}, {"portable", 0}};
  const std::span<const FakeKernel> list(kernels);
  EXPECT_STREQ(kernels::Choose(list).name, "possible");
  {
    const ForcedList forced("impossible");
    EXPECT_STREQ(kernels::Choose(list).name, "portable") << "refused, not run";
  }
  {
    const ForcedList forced("portable");
    EXPECT_STREQ(kernels::Choose(list).name, "portable");
  }
  {
    const ForcedList forced("unknown,possible");
    EXPECT_STREQ(kernels::Choose(list).name, "possible");
  }
}

// What a report of cpuid and XCR0 makes of the features: the extensions on general and xmm
// registers count without OSXSAVE, those on ymm and zmm registers only with the state saved.
TEST(KernelChoiceTest, FeaturesFollowCpuidAndTheSavedState) {
  // The bits as the architecture manuals number them.
  constexpr std::uint32_t kSsse3 = 1u << 9, kSse41 = 1u << 19, kOsxsave = 1u << 27, kAvx = 1u << 28;
  constexpr std::uint32_t kBmi1 = 1u << 3, kAvx2 = 1u << 5, kBmi2 = 1u << 8, kF = 1u << 16,
                          kSha = 1u << 29, kBw = 1u << 30, kVl = 1u << 31, kVbmi = 1u << 1;
  constexpr std::uint64_t kAllState = 0xE7, kYmmState = 0x7, kXmmState = 0x3;
  constexpr std::uint32_t kLeaf1 = kSsse3 | kSse41 | kOsxsave | kAvx;
  constexpr std::uint32_t kLeaf7 = kBmi1 | kAvx2 | kBmi2 | kF | kSha | kBw | kVl;
  constexpr long kMiB = 1 << 20;
  using namespace kernels;
  constexpr CpuFeatureSet kAvx512 = kAvx512F | kAvx512Bw | kAvx512Vl | kAvx512Vbmi;
  constexpr CpuFeatureSet kScalar =
      kernels::kSsse3 | kernels::kSse41 | kernels::kBmi1 | kernels::kBmi2 | kernels::kSha;
  const struct {
    const char* what;
    CpuReport report;
    CpuFeatureSet expected;
  } cases[] = {
      {"everything",
       {kLeaf1, kLeaf7, kVbmi, kAllState, kMiB},
       kScalar | kernels::kAvx2 | kAvx512 | kLargeL2Cache},
      {"no OSXSAVE", {kLeaf1 & ~kOsxsave, kLeaf7, kVbmi, kAllState, kMiB}, kScalar | kLargeL2Cache},
      {"xmm state only", {kLeaf1, kLeaf7, kVbmi, kXmmState, kMiB}, kScalar | kLargeL2Cache},
      {"no zmm state",
       {kLeaf1, kLeaf7, kVbmi, kYmmState, kMiB},
       kScalar | kernels::kAvx2 | kLargeL2Cache},
      {"AVX2 without AVX",
       {kLeaf1 & ~kAvx, kLeaf7 & ~kF, 0, kAllState, kMiB},
       kScalar | kLargeL2Cache},
      {"no leaf 7", {kLeaf1, 0, 0, kAllState, 0}, kernels::kSsse3 | kernels::kSse41},
      {"AVX-512 F without BW, VL, VBMI",
       {kLeaf1, kLeaf7 & ~(kBw | kVl), 0, kAllState, 0},
       kScalar | kernels::kAvx2 | kAvx512F},
      {"512 KiB of L2", {0, 0, 0, 0, 512 * 1024}, kLargeL2Cache},
      {"a byte short of 512 KiB", {0, 0, 0, 0, 512 * 1024 - 1}, 0},
      {"L2 unknown", {0, 0, 0, 0, -1}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FeaturesOf(c.report), c.expected) << c.what;
  }
}

// Which kernel each algorithm takes on the CPUs the project runs on, and on this one: a change
// of the tables' order or of a kernel's needs that changes what a CPU runs by default shows
// here, even where every kernel still passes its own tests.
TEST(KernelChoiceTest, EachCpuKindGetsItsKernels) {
  if (blowfish::Kernels().size() == 1) GTEST_SKIP() << "this build has the portable kernels alone";
  using namespace kernels;
  constexpr CpuFeatureSet kX86 = kSsse3 | kSse41;
  constexpr CpuFeatureSet kHaswell = kX86 | kAvx2 | kBmi1 | kBmi2;
  constexpr CpuFeatureSet kSkylakeSp = kHaswell | kAvx512F | kAvx512Bw | kAvx512Vl | kLargeL2Cache;
  constexpr CpuFeatureSet kZen3 = kHaswell | kSha | kLargeL2Cache;
  constexpr CpuFeatureSet kZen5 = kSkylakeSp | kSha | kAvx512Vbmi;
  const struct {
    const char* cpu;
    CpuFeatureSet features;
    const char* blowfish;
    const char* sha1;
    const char* base64;
  } kinds[] = {
      {"AMD Zen 5, Intel with AVX-512 VBMI", kZen5, "avx512vbmi", "shani_avx512", "avx512vbmi"},
      {"Intel Skylake-SP", kSkylakeSp, "avx512f", "avx512vl", "avx2"},
      {"AMD Zen 3", kZen3, "bmi1_pairs", "shani", "avx2"},
      {"AMD Zen 3 with 256 KiB of L2", kZen3 & ~kLargeL2Cache, "bmi1", "shani", "avx2"},
      {"AMD Zen 3, no extended state saved", kX86 | kBmi1 | kBmi2 | kSha | kLargeL2Cache, "bmi1",
       "shani", "portable"},
      {"Intel Haswell", kHaswell, "bmi1", "avx2", "avx2"},
      {"x86-64 with SSE4.1", kX86, "portable", "portable", "portable"},
  };
  auto choices = [](CpuFeatureSet features) {
    return std::string(ChooseFor(features, blowfish::Kernels()).name) + " " +
           ChooseFor(features, sha1::Kernels()).name + " " +
           ChooseFor(features, base64::Kernels()).name;
  };
  // What the dispatcher took for this process, under BLOWPIPE_KERNELS as it stands, is what the
  // features here say.
  const CpuFeatureSet here = DetectedCpuFeatures();
  const std::string active = std::string(blowfish::ActiveKernel().name) + " " +
                             sha1::ActiveKernel().name + " " + base64::ActiveKernel().name;
  EXPECT_EQ(active, choices(here));

  const ForcedList unforced("");
  bool here_known = false;
  for (const auto& kind : kinds) {
    const std::string expected = std::string(kind.blowfish) + " " + kind.sha1 + " " + kind.base64;
    EXPECT_EQ(choices(kind.features), expected) << kind.cpu;
    if (kind.features == here) {
      here_known = true;
      EXPECT_EQ(choices(here), expected) << "this CPU, " << kind.cpu;
    }
  }
  if (!here_known) {
    GTEST_SKIP() << "this CPU's features (0x" << std::hex << here
                 << ") are none of the kinds above: add it to check what it runs by default";
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// What cpuid and xgetbv gave, against the compiler's own reading of the CPU.
TEST(KernelChoiceTest, DetectedFeaturesAgreeWithTheCompilersView) {
  __builtin_cpu_init();
  const kernels::CpuFeatureSet detected = kernels::DetectedCpuFeatures();
  const struct {
    kernels::CpuFeature feature;
    bool compiler;
    const char* name;
  } features[] = {
      {kernels::kSsse3, __builtin_cpu_supports("ssse3") != 0, "ssse3"},
      {kernels::kSse41, __builtin_cpu_supports("sse4.1") != 0, "sse4.1"},
      {kernels::kAvx2, __builtin_cpu_supports("avx2") != 0, "avx2"},
      {kernels::kBmi1, __builtin_cpu_supports("bmi") != 0, "bmi"},
      {kernels::kBmi2, __builtin_cpu_supports("bmi2") != 0, "bmi2"},
      {kernels::kAvx512F, __builtin_cpu_supports("avx512f") != 0, "avx512f"},
      {kernels::kAvx512Bw, __builtin_cpu_supports("avx512bw") != 0, "avx512bw"},
      {kernels::kAvx512Vl, __builtin_cpu_supports("avx512vl") != 0, "avx512vl"},
      {kernels::kAvx512Vbmi, __builtin_cpu_supports("avx512vbmi") != 0, "avx512vbmi"},
  };
  std::string report;
  for (const auto& f : features) {
    EXPECT_EQ((detected & f.feature) != 0, f.compiler) << f.name;
    if (detected & f.feature) report += std::string(" ") + f.name;
  }
  // Not every compiler's __builtin_cpu_supports knows "sha" (clang 14 does not): the bit itself,
  // cpuid leaf 7 EBX bit 29. The SHA extensions need no state beyond SSE's, which every x86-64
  // system saves.
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  const bool sha = __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0 && (ebx >> 29 & 1) != 0;
  EXPECT_EQ((detected & kernels::kSha) != 0, sha) << "sha";
  if (detected & kernels::kSha) report += " sha";
  std::printf("detected:%s\n", report.c_str());
}
#endif

}  // namespace
}  // namespace blowpipe
