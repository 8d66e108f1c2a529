// The library's refusals raise without heap memory: their messages are built in the exception
// object, so they can still be raised, and reported, when the heap is exhausted.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <span>
#include <string>
#include <vector>

#include <blowpipe/blowfish.h>
#include <blowpipe/exception.h>
#include <blowpipe/sha1.h>

namespace {

// Counts every allocation of this binary through operator new.
std::size_t allocations = 0;

}  // namespace

// The array and nothrow forms of the standard library reach these. Not inlined: the compiler
// would otherwise see free() given what operator new returned.
[[gnu::noinline]] void* operator new(std::size_t size) {
  ++allocations;
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* block) noexcept {
  std::free(block);
}
[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}

namespace blowpipe {
namespace {

struct Refusal {
  const char* name;
  std::function<void()> action;
  std::string message;
};

TEST(NoHeapTest, RefusalsRaiseWithoutHeapMemory) {
  Blowfish unkeyed;
  Blowfish keyed;
  const std::uint8_t key[8] = {0x80, 1, 2, 3, 4, 5, 6, 7};
  keyed.Init(key, 64, nullptr);
  Blowfish streaming;  // stays keyed: the refused size below unkeys `keyed`
  streaming.Init(key, 64, nullptr);
  Sha1 not_running;
  std::uint8_t in[16] = {};
  std::uint8_t out[16];

  const std::vector<Refusal> refusals = {
      {"size 12", [&] { keyed.Init(key, 12, nullptr); }, "Blowfish: Invalid key size - 12"},
      {"size 456", [&] { unkeyed.Init(key, 456, nullptr); }, "Blowfish: Invalid key size - 456"},
      {"smallest size", [&] { unkeyed.Init(key, -2147483647 - 1, nullptr); },
       "Blowfish: Invalid key size - -2147483648"},
      {"EncryptECB", [&] { unkeyed.EncryptECB(in, out); }, "Blowfish: Not initialized"},
      {"DecryptCBC", [&] { unkeyed.DecryptCBC(in, out, 16); }, "Blowfish: Not initialized"},
      {"DecryptCFB8", [&] { unkeyed.DecryptCFB8(in, out, 16); }, "Blowfish: Not initialized"},
      {"output shorter than input",
       [&] { streaming.EncryptCFB8(std::span(in), std::span(out, 3)); },
       "Blowfish: Output shorter than input"},
      {"Update", [&] { not_running.Update(in, 16); }, "SHA1: Not initialized"},
      {"Final", [&] { not_running.Final(out); }, "SHA1: Not initialized"},
  };
  for (const Refusal& refusal : refusals) {
    std::string message = "(nothing raised)";
    std::size_t during = 0;
    const std::size_t before = allocations;
    try {
      refusal.action();
    } catch (const Exception& failure) {
      during = allocations - before;  // counted before the message is copied out
      message = failure.what();
    }
    EXPECT_EQ(message, refusal.message) << refusal.name;
    EXPECT_EQ(during, 0u) << refusal.name << ": heap memory taken while raising";
  }
}

}  // namespace
}  // namespace blowpipe
