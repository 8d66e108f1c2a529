// Failure paths hold their promises when memory is exhausted: raising an I/O failure, a
// key-setting failure or memory exhaustion with its call chain, and writing the report, take no
// heap memory, so the failure is reported as itself, not as a bare bad_alloc. Every report line
// ends with its line feed, also when the report is cut at its buffer's end, and every location
// printed is the one it stands for.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <blowpipe/exception.h>

#include "filter/filter_key.h"
#include "program_support/failure_report.h"
#include "program_support/io_codes.h"
#include "spawn/process_runner.h"

// malloc is refused too, since the C and C++ runtimes allocate with it (the dynamic loader, the
// object of a thrown exception), and an exhausted heap refuses them as well. Not under a
// sanitizer, whose runtime brings its own malloc.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BLOWPIPE_TEST_REFUSES_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define BLOWPIPE_TEST_REFUSES_MALLOC 0
#endif
#endif
#ifndef BLOWPIPE_TEST_REFUSES_MALLOC
#define BLOWPIPE_TEST_REFUSES_MALLOC 1
#endif

namespace blowpipe::test {
namespace {

// While set, every operator new of this binary fails, and so does malloc where it is replaced.
struct HeapRefusal {
  bool refusing = false;
  int refused = 0;         // by operator new
  int refused_malloc = 0;  // by malloc, calloc and realloc
};

HeapRefusal& Refusal() {
  static HeapRefusal refusal;
  return refusal;
}

#if BLOWPIPE_TEST_REFUSES_MALLOC
// Whether to refuse the malloc request being made, counting it if so.
bool RefuseMalloc() noexcept {
  HeapRefusal& refusal = Refusal();
  if (!refusal.refusing) return false;
  ++refusal.refused_malloc;
  errno = ENOMEM;
  return true;
}
#endif

void* Allocate(std::size_t size) {
  HeapRefusal& refusal = Refusal();
  if (refusal.refusing) {
    ++refusal.refused;
    return nullptr;
  }
  return std::malloc(size == 0 ? 1 : size);
}

// Not inlined: the compiler would otherwise see free() given what operator new returned.
[[gnu::noinline]] void Release(void* block) noexcept {
  std::free(block);
}

}  // namespace
}  // namespace blowpipe::test

#if BLOWPIPE_TEST_REFUSES_MALLOC
// glibc's allocator under the names it keeps for a replacement to call.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void __libc_free(void* block);

void* malloc(std::size_t size) {
  if (blowpipe::test::RefuseMalloc()) return nullptr;
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  if (blowpipe::test::RefuseMalloc()) return nullptr;
  return __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size) {
  if (blowpipe::test::RefuseMalloc()) return nullptr;
  return __libc_realloc(block, size);
}
void free(void* block) {
  __libc_free(block);
}
}
#endif

// Every form is replaced, so that each new is matched by its delete.
void* operator new(std::size_t size) {
  if (void* block = blowpipe::test::Allocate(size)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return ::operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return blowpipe::test::Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return blowpipe::test::Allocate(size);
}
void operator delete(void* block) noexcept {
  blowpipe::test::Release(block);
}
void operator delete[](void* block) noexcept {
  blowpipe::test::Release(block);
}
void operator delete(void* block, std::size_t) noexcept {
  blowpipe::test::Release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  blowpipe::test::Release(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
  blowpipe::test::Release(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  blowpipe::test::Release(block);
}

namespace blowpipe::test {
namespace {

// What an action raised while the heap refused every request, copied out without heap memory.
struct Raised {
  char class_name[32] = {};
  char message[Exception::kMaxMessageBytes + 1] = {};
  bool bad_alloc = false;
  bool nothing = false;
  int refused = 0;

  std::string Describe() const {
    if (bad_alloc) return "std::bad_alloc";
    if (nothing) return "nothing";
    return std::string(class_name) + " : " + message;
  }
};

template <typename Action>
Raised RaiseWithoutHeap(Action&& action) {
  Raised raised;
  HeapRefusal& refusal = Refusal();
  refusal.refused = 0;
  refusal.refusing = true;
  try {
    action();
    raised.nothing = true;
  } catch (const Exception& failure) {
    std::strncpy(raised.class_name, failure.ClassName(), sizeof raised.class_name - 1);
    const std::string_view message = failure.Message();
    std::memcpy(raised.message, message.data(), message.size());
  } catch (const std::bad_alloc&) {
    raised.bad_alloc = true;
  }
  refusal.refusing = false;
  raised.refused = refusal.refused;
  return raised;
}

TEST(RaiseWithoutHeapTest, EveryIoCode) {
  for (const int io_code : {1, 2, 3, 4, 5, 6, 7, 100, 101, 102, 103, 104, 105, 106, 217, 218}) {
    IoCodeMessageText room;
    const std::string expected =
        std::string(IoCodeClassName(io_code)) + " : " + std::string(IoCodeMessage(io_code, room));
    const Raised raised = RaiseWithoutHeap([io_code] { RaiseIoCode(io_code); });
    EXPECT_EQ(raised.Describe(), expected);
    EXPECT_EQ(raised.refused, 0) << "I/O code " << io_code << " asked the heap for memory";
  }
}

// Where RaiseTwoLevelsDown and RaiseOneLevelDown return to, as each sees it.
std::uintptr_t two_levels_down_returns_to = 0;
std::uintptr_t one_level_down_returns_to = 0;

[[gnu::noinline]] void RaiseTwoLevelsDown() {
  two_levels_down_returns_to = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  RaiseOutOfMemory();
}

[[gnu::noinline]] void RaiseOneLevelDown() {
  one_level_down_returns_to = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  RaiseTwoLevelsDown();
  asm volatile("");  // keeps the call above a call, not a jump that would leave no frame
}

// The first capture of a call chain in this process, with the heap refusing everything: the
// chain is still whole, the raising location first, then each caller's return address. Nothing
// but the exception's own object asks malloc, which the C++ runtime then takes from the
// emergency pool it keeps for this.
TEST(RaiseWithoutHeapTest, OutOfMemoryWithItsCallChain) {
  if (!BLOWPIPE_TEST_REFUSES_MALLOC) {
    std::cout << "malloc is not refused under a sanitizer: only operator new is\n";
  }
  std::uintptr_t address = 0;
  std::uintptr_t chain[EOutOfMemory::kMaxCallers + 1] = {};
  int length = -1;
  HeapRefusal& refusal = Refusal();
  refusal.refused = 0;
  refusal.refused_malloc = 0;
  refusal.refusing = true;
  try {
    RaiseOneLevelDown();
  } catch (const EOutOfMemory& failure) {
    address = failure.Address();
    length = failure.CallChainLength();
    std::copy_n(failure.CallChain(), std::clamp(length, 0, EOutOfMemory::kMaxCallers + 1), chain);
  } catch (...) {
  }
  refusal.refusing = false;
  EXPECT_EQ(refusal.refused, 0) << "raising asked operator new for memory";
  EXPECT_LE(refusal.refused_malloc, 1) << "raising asked malloc for memory";
  ASSERT_GE(length, 3) << "no EOutOfMemory with a call chain was raised";
  EXPECT_LE(length, EOutOfMemory::kMaxCallers + 1);
  const auto raiser = reinterpret_cast<std::uintptr_t>(&RaiseTwoLevelsDown);
  EXPECT_GT(address, raiser);
  EXPECT_LT(address, raiser + 256) << "the raising location lies outside RaiseTwoLevelsDown";
  EXPECT_EQ(chain[0], address);
  EXPECT_EQ(chain[1], two_levels_down_returns_to);
  EXPECT_EQ(chain[2], one_level_down_returns_to);
}

class KeySettingWithoutHeapTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& content) {
    return scratch_.WriteFile(name, content);
  }
  ScratchDirectory scratch_;
};

TEST_F(KeySettingWithoutHeapTest, EveryKeySettingFailure) {
  struct Case {
    std::optional<std::string> path;  // none: the setting is not set
    std::string message;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "BLOWPIPE_KEY_FILE is not set"},
      {"", "BLOWPIPE_KEY_FILE is empty"},
      {scratch_.Path() + "/missing",
       "BLOWPIPE_KEY_FILE names a file that cannot be opened: No such file or directory"},
      {scratch_.Path(), "BLOWPIPE_KEY_FILE names a file that cannot be read: Is a directory"},
      {Write("long", std::string(5000, ' ')),
       "BLOWPIPE_KEY_FILE names a file of more than 4096 bytes"},
      {Write("bad", "not a key"), "BLOWPIPE_KEY_FILE does not hold exactly 16 hexadecimal digits"},
  };
  for (const Case& c : cases) {
    const char* path = c.path ? c.path->c_str() : nullptr;
    FilterKey key;
    const Raised raised = RaiseWithoutHeap([&] { ReadFilterKey(path, key); });
    EXPECT_EQ(raised.Describe(), "Exception : " + c.message);
    EXPECT_EQ(raised.refused, 0) << c.message << ": the failure asked the heap for memory";
  }
}

// The report as WriteFailureReport writes it to a pipe.
std::string ReportOf(const std::exception& failure, bool heap_refused = false) {
  int ends[2];
  EXPECT_EQ(pipe(ends), 0);
  HeapRefusal& refusal = Refusal();
  refusal.refused = 0;
  refusal.refusing = heap_refused;
  const bool written = WriteFailureReport(ends[1], failure);
  refusal.refusing = false;
  EXPECT_EQ(refusal.refused, 0) << "the report asked the heap for memory";
  EXPECT_TRUE(written);
  close(ends[1]);
  std::string report;
  char block[4096];
  for (ssize_t got; (got = read(ends[0], block, sizeof block)) > 0;) report.append(block, got);
  close(ends[0]);
  return report;
}

std::vector<std::string> LinesOf(const std::string& report) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = report.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(report.substr(start, end - start));
  }
  EXPECT_EQ(start, report.size()) << "the report does not end with a line feed";
  return lines;
}

TEST(FailureReportTest, OutOfMemoryWithItsCallChainWithoutHeap) {
  EOutOfMemory failure;
  std::uintptr_t chain[EOutOfMemory::kMaxCallers + 1];
  std::fill(std::begin(chain), std::end(chain), failure.Address());
  failure.SetCallChain(chain, EOutOfMemory::kMaxCallers + 1);
  const std::vector<std::string> lines = LinesOf(ReportOf(failure, true));
  ASSERT_EQ(lines.size(), 2u + EOutOfMemory::kMaxCallers + 1);
  ASSERT_TRUE(lines[0].starts_with("An unhandled exception occurred at $")) << lines[0];
  EXPECT_EQ(lines[1], "EOutOfMemory : Out of memory");
  // Every line prints its address the same way.
  const std::string location = lines[0].substr(lines[0].find('$'), 9);
  for (std::size_t i = 2; i < lines.size(); ++i) EXPECT_EQ(lines[i], "  " + location);
}

// Line 2 of a failure from outside this project can be longer than the report's buffer: it
// is cut to fill the buffer, holds no NUL of the formatting, and still ends with its line feed.
TEST(FailureReportTest, CutLineFillsTheReportAndEndsWithLineFeed) {
  const std::runtime_error failure(std::string(5000, 'x'));
  const std::string report = ReportOf(failure);
  const std::string first_line = "An unhandled exception occurred at $00000000 :\n";
  const std::string cut_line =
      "Exception : " +
      std::string(FailureReport::kMaxBytes - first_line.size() - std::strlen("Exception : ") - 1,
                  'x') +
      "\n";
  EXPECT_EQ(report.find('\0'), std::string::npos) << "a NUL at byte " << report.find('\0');
  EXPECT_TRUE(report == first_line + cut_line)
      << report.size() << " bytes, the last ones \"" << report.substr(report.size() - 4) << "\"";
}

// The first line and the call-chain lines name the calling instruction, one byte before the
// return address that was recorded, as an address in the image that holds it (less its load
// bias), which is what addr2line takes.
TEST(FailureReportTest, LocationsAreTheByteBeforeEachReturnAddress) {
  const auto function = reinterpret_cast<std::uintptr_t>(&LinesOf);
  Dl_info image{};
  link_map* map = nullptr;
  ASSERT_NE(dladdr1(reinterpret_cast<void*>(function), &image, reinterpret_cast<void**>(&map),
                    RTLD_DL_LINKMAP),
            0);
  const auto in_file = [&](std::uintptr_t at) {
    char text[16];
    std::snprintf(text, sizeof text, "$%08X", static_cast<unsigned>(at - map->l_addr));
    return std::string(text);
  };
  EOutOfMemory failure;
  failure.SetAddress(function + 1);
  const std::uintptr_t chain[] = {function + 1, function + 8};
  failure.SetCallChain(chain, 2);
  EXPECT_EQ(
      LinesOf(ReportOf(failure)),
      (std::vector<std::string>{"An unhandled exception occurred at " + in_file(function) + " :",
                                "EOutOfMemory : Out of memory", "  " + in_file(function),
                                "  " + in_file(function + 7)}));
}

TEST(FailureReportTest, PlainBadAlloc) {
  EXPECT_EQ(ReportOf(std::bad_alloc(), true),
            "An unhandled exception occurred at $00000000 :\nEOutOfMemory : Out of memory\n");
}

}  // namespace
}  // namespace blowpipe::test
