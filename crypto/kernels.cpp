// Instruction-set kernels: CPU feature detection, the forced list, and which kernels run.
#include "crypto/kernels.h"

#include <algorithm>
#include <cstdlib>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <unistd.h>
#endif

#include "crypto/base64_kernels.h"
#include "crypto/blowfish_kernels.h"
#include "crypto/sha1_kernels.h"

namespace blowpipe::kernels {
namespace {

// cpuid's feature bits and XCR0's state bits, as the architecture manuals number them.
constexpr std::uint32_t kLeaf1Ssse3 = 1u << 9;
constexpr std::uint32_t kLeaf1Sse41 = 1u << 19;
constexpr std::uint32_t kLeaf1Osxsave = 1u << 27;
constexpr std::uint32_t kLeaf1Avx = 1u << 28;
constexpr std::uint32_t kLeaf7Bmi1 = 1u << 3;
constexpr std::uint32_t kLeaf7Avx2 = 1u << 5;
constexpr std::uint32_t kLeaf7Bmi2 = 1u << 8;
constexpr std::uint32_t kLeaf7Avx512F = 1u << 16;
constexpr std::uint32_t kLeaf7Sha = 1u << 29;
constexpr std::uint32_t kLeaf7Avx512Bw = 1u << 30;
constexpr std::uint32_t kLeaf7Avx512Vl = 1u << 31;
constexpr std::uint32_t kLeaf7EcxAvx512Vbmi = 1u << 1;
constexpr std::uint64_t kXmmState = 1u << 1;
constexpr std::uint64_t kYmmState = 1u << 2;
constexpr std::uint64_t kOpmaskState = 1u << 5;
constexpr std::uint64_t kZmmHighState = 1u << 6;
constexpr std::uint64_t kHighZmmState = 1u << 7;

#if defined(__x86_64__) || defined(__i386__)

std::uint64_t EnabledState() noexcept {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  asm("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return static_cast<std::uint64_t>(high) << 32 | low;
}

// The level-2 cache of one core, as the C library reads it from cpuid (leaf 4 on Intel, whose
// leaf 0x80000006 a virtual machine may leave at a default; AMD's own leaves); 0 when unknown.
long LevelTwoCacheBytes() noexcept {
#if defined(_SC_LEVEL2_CACHE_SIZE)
  return sysconf(_SC_LEVEL2_CACHE_SIZE);
#else
  return 0;
#endif
}

CpuFeatureSet Detect() noexcept {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return 0;
  CpuReport report;
  report.leaf1_ecx = ecx;
  // xgetbv faults where the system has not enabled it (OSXSAVE clear).
  if (ecx & kLeaf1Osxsave) report.enabled_state = EnabledState();
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0) {
    report.leaf7_ebx = ebx;
    report.leaf7_ecx = ecx;
  }
  report.level2_cache_bytes = LevelTwoCacheBytes();
  return FeaturesOf(report);
}

#else

CpuFeatureSet Detect() noexcept {
  return 0;
}

#endif

}  // namespace

CpuFeatureSet FeaturesOf(const CpuReport& report) noexcept {
  const std::uint32_t leaf1 = report.leaf1_ecx;
  const std::uint32_t leaf7 = report.leaf7_ebx;
  CpuFeatureSet features = 0;
  if (leaf1 & kLeaf1Ssse3) features |= kSsse3;
  if (leaf1 & kLeaf1Sse41) features |= kSse41;
  if (leaf7 & kLeaf7Bmi1) features |= kBmi1;
  if (leaf7 & kLeaf7Bmi2) features |= kBmi2;
  if (leaf7 & kLeaf7Sha) features |= kSha;
  // Without OSXSAVE the system saves no extended state, whatever XCR0 would say.
  const std::uint64_t state = (leaf1 & kLeaf1Osxsave) != 0 ? report.enabled_state : 0;
  const bool avx_state = (state & (kXmmState | kYmmState)) == (kXmmState | kYmmState);
  const std::uint64_t zmm = kOpmaskState | kZmmHighState | kHighZmmState;
  const bool avx512_state = avx_state && (state & zmm) == zmm;
  if (avx_state && (leaf1 & kLeaf1Avx) && (leaf7 & kLeaf7Avx2)) features |= kAvx2;
  if (avx512_state && (leaf7 & kLeaf7Avx512F)) {
    features |= kAvx512F;
    if (leaf7 & kLeaf7Avx512Bw) features |= kAvx512Bw;
    if (leaf7 & kLeaf7Avx512Vl) features |= kAvx512Vl;
    if (report.leaf7_ecx & kLeaf7EcxAvx512Vbmi) features |= kAvx512Vbmi;
  }
  if (report.level2_cache_bytes >= 512 * 1024) features |= kLargeL2Cache;
  return features;
}

CpuFeatureSet DetectedCpuFeatures() noexcept {
  static const CpuFeatureSet features = Detect();
  return features;
}

namespace {

// The list kForceVariable holds, or nullptr when it restricts nothing.
const char* ForcedList() noexcept {
  const char* value = secure_getenv(kForceVariable);
  return value == nullptr || *value == '\0' ? nullptr : value;
}

// Calls `visit` with each name of `list`, trimmed of the white space around it; empty names are
// skipped. Stops early, returning true, when `visit` does.
template <typename Visit>
bool AnyName(std::string_view list, Visit visit) {
  static constexpr std::string_view kBlank = " \t\n\r\f\v";
  while (true) {
    const std::size_t comma = list.find(',');
    std::string_view name = list.substr(0, comma);
    const std::size_t first = name.find_first_not_of(kBlank);
    if (first != std::string_view::npos) {
      name = name.substr(first, name.find_last_not_of(kBlank) + 1 - first);
      if (visit(name)) return true;
    }
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

template <typename Kernel>
bool HasKernel(std::span<const Kernel> kernels, std::string_view name) noexcept {
  return std::any_of(kernels.begin(), kernels.end(),
                     [name](const Kernel& kernel) { return name == kernel.name; });
}

bool IsKernelName(std::string_view name) noexcept {
  return HasKernel(blowfish::Kernels(), name) || HasKernel(sha1::Kernels(), name) ||
         HasKernel(base64::Kernels(), name);
}

}  // namespace

bool ForcedListAllows(std::string_view name) noexcept {
  const char* list = ForcedList();
  if (list == nullptr) return true;
  bool names_any = false;
  const bool named = AnyName(list, [&](std::string_view listed) {
    names_any = true;
    return listed == name;
  });
  return named || !names_any;
}

std::vector<std::string> UnknownForcedNames() {
  std::vector<std::string> unknown;
  if (const char* list = ForcedList()) {
    AnyName(list, [&](std::string_view name) {
      if (!IsKernelName(name) && std::find(unknown.begin(), unknown.end(), name) == unknown.end()) {
        unknown.emplace_back(name);
      }
      return false;
    });
  }
  return unknown;
}

std::array<AlgorithmKernel, 3> ActiveKernels() noexcept {
  return {{
      {"Blowfish CFB-8/CBC decryption", blowfish::ChoiceText()},
      {"SHA-1", sha1::ActiveKernel().name},
      {"Base64", base64::ActiveKernel().name},
  }};
}

}  // namespace blowpipe::kernels
