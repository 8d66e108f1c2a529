// Instruction-set kernels: which extensions the CPU offers, and which kernel of an algorithm runs.
//
// An algorithm whose best code differs by CPU has one kernel per instruction set, each in a
// source file of its own compiled for that set alone, and a portable kernel that every build has
// and every CPU runs. The choice is made once per algorithm, the first time the algorithm runs,
// and never changes afterwards. All kernels of an algorithm give the same results.
//
// Such a source file calls no inline function or template shared with other files (its own
// helpers have internal linkage): the compiler may make an out-of-line copy of one, compiled for
// the file's instruction set, the linker keeps one copy for the whole program, and that copy
// could then run on a CPU without the instructions. A test checks the kernels' objects for such
// symbols (tests/cmake/kernel_objects.cmake).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace blowpipe::kernels {

// Instruction-set extensions, and the cache a kernel may need, as bits of a set.
enum CpuFeature : std::uint32_t {
  kSsse3 = 1u << 0,
  kSse41 = 1u << 1,
  kAvx2 = 1u << 2,
  kBmi2 = 1u << 3,
  kAvx512F = 1u << 4,
  kAvx512Bw = 1u << 5,
  kAvx512Vl = 1u << 6,
  kAvx512Vbmi = 1u << 7,
  kSha = 1u << 8,
  kBmi1 = 1u << 9,
  // Not an extension: a level-2 cache of at least 512 KiB for each core, which a kernel with a
  // table of a quarter of a megabyte needs to be fast.
  kLargeL2Cache = 1u << 10,
};
using CpuFeatureSet = std::uint32_t;

// The extensions that the CPU reports and whose registers the operating system saves, found once.
// An extension whose registers the system does not save counts as absent.
CpuFeatureSet DetectedCpuFeatures() noexcept;

// What an x86 CPU and its system report, as DetectedCpuFeatures reads them.
struct CpuReport {
  std::uint32_t leaf1_ecx = 0;  // cpuid leaf 1
  std::uint32_t leaf7_ebx = 0;  // cpuid leaf 7, subleaf 0; zero where the CPU has no leaf 7
  std::uint32_t leaf7_ecx = 0;
  // XCR0, the register state the system saves; read only where leaf 1 reports OSXSAVE.
  std::uint64_t enabled_state = 0;
  long level2_cache_bytes = 0;  // of one core; 0 when unknown
};

// The features a report shows. The extensions that work on general registers (BMI1, BMI2) or on
// xmm registers (SSSE3, SSE4.1, SHA) count whatever the system saves beyond SSE; AVX2 needs
// OSXSAVE and the saved ymm state, AVX-512 the opmask and zmm state as well.
CpuFeatureSet FeaturesOf(const CpuReport& report) noexcept;

// The environment variable that restricts the choice, for tests and measurements: a
// comma-separated list of kernel names ("portable", "avx2", "avx512vbmi", ...), each name
// trimmed of the white space around it. Each algorithm then takes the first of its kernels,
// best first, that the list names and the CPU runs, and its portable kernel when there is none:
// a kernel that the CPU cannot run is never chosen, whatever the list says. Unset, empty or
// naming nothing (only commas and white space), it restricts nothing. Only which of the
// equivalent kernels runs can change; a process with changed privileges (set-user-ID) ignores
// it. A name no algorithm knows restricts like any other; the library says nothing of it, so
// that a program can tell its user (UnknownForcedNames) or stay silent.
inline constexpr char kForceVariable[] = "BLOWPIPE_KERNELS";

// Whether kForceVariable allows the kernel called `name`.
bool ForcedListAllows(std::string_view name) noexcept;

// The names in kForceVariable that are no kernel of any algorithm in this build, in the order
// given, each once; empty when the variable is unset or ignored.
std::vector<std::string> UnknownForcedNames();

// The kernel an algorithm runs on this CPU, under kForceVariable as it stands when the algorithm
// first runs.
struct AlgorithmKernel {
  const char* algorithm;  // "SHA-1", ...
  const char* kernel;     // "portable", ...; for Blowfish also how long runs choose theirs
};
// One entry per algorithm that has kernels, in a fixed order.
std::array<AlgorithmKernel, 3> ActiveKernels() noexcept;

// Whether this CPU runs a kernel that needs `needs`.
inline bool CpuRuns(CpuFeatureSet needs) noexcept {
  return (DetectedCpuFeatures() & needs) == needs;
}

// The kernel to use from `best_first`, whose last entry is the portable kernel, on a CPU with
// `features`: the first that such a CPU runs and kForceVariable allows. Kernel has the members
// `name` and `needs`.
template <typename Kernel>
const Kernel& ChooseFor(CpuFeatureSet features, std::span<const Kernel> best_first) noexcept {
  for (const Kernel& kernel : best_first.first(best_first.size() - 1)) {
    if ((features & kernel.needs) == kernel.needs && ForcedListAllows(kernel.name)) return kernel;
  }
  return best_first.back();
}

// The kernel to use from `best_first` on this CPU.
template <typename Kernel>
const Kernel& Choose(std::span<const Kernel> best_first) noexcept {
  return ChooseFor(DetectedCpuFeatures(), best_first);
}

// An algorithm's kernels: `kBestFirst`, an array of them, best first, whose last entry is the
// portable kernel, and the one of them that runs, chosen (Choose) the first time it is asked for
// and kept for the rest of the process. The choice belongs to the array, so each algorithm's
// table has a choice of its own.
template <const auto& kBestFirst>
class Table {
 public:
  using Kernel = std::remove_cvref_t<decltype(kBestFirst[0])>;

  static constexpr std::span<const Kernel> All() noexcept { return kBestFirst; }
  static constexpr const Kernel& Portable() noexcept { return All().back(); }
  static const Kernel& Active() noexcept {
    static const Kernel& active = Choose(All());
    return active;
  }
};

}  // namespace blowpipe::kernels
