// Fuzz target: SHA-1 fed in any pieces gives the digest of one call, and every compression
// kernel the CPU runs gives the portable kernel's chaining words.
//
// Input layout: the number of cuts (0 to 15), one byte per cut position, then the message.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <blowpipe/exception.h>
#include <blowpipe/sha1.h>

#include "crypto/sha1_kernels.h"
#include "fuzz/fuzz_support.h"

namespace blowpipe::fuzz {
namespace {

constexpr int kDigestBytes = 20;
constexpr std::size_t kMaxMessage = 4096;
using Digest = std::vector<std::uint8_t>;

Digest Finish(Sha1& hash) {
  Digest digest(kDigestBytes);
  hash.Final(digest.data());
  return digest;
}

bool RefusedNotRunning(Sha1& hash) {
  std::uint8_t digest[kDigestBytes];
  std::memset(digest, 0x5A, sizeof digest);
  int refusals = 0;
  try {
    hash.Update(digest, 1);
  } catch (const Exception& failure) {
    refusals += failure.Message() == "SHA1: Not initialized";
  }
  try {
    hash.Final(digest);
  } catch (const Exception& failure) {
    refusals += failure.Message() == "SHA1: Not initialized";
  }
  return refusals == 2 &&
         std::all_of(digest, digest + kDigestBytes, [](std::uint8_t b) { return b == 0x5A; });
}

// Sha1 runs the one kernel chosen for this process; here every kernel the CPU runs is called
// directly on the message's whole blocks, from chaining words taken from the input.
void CheckKernels(const Bytes& message, const std::uint8_t* seed, std::size_t seed_size) {
  const std::size_t blocks = message.size() / 64;
  if (blocks == 0) return;
  std::uint32_t start[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::memcpy(start, seed, std::min(seed_size, sizeof start));
  auto run = [&](sha1::CompressKernel compress) {
    std::vector<std::uint32_t> chain(start, start + 5);
    std::uint8_t block[64];
    compress(chain.data(), block, message.data(), blocks);
    FUZZ_CHECK(std::memcmp(block, message.data() + 64 * (blocks - 1), 64) == 0);
    return chain;
  };
  const std::vector<std::uint32_t> expected = run(sha1::Kernels().back().compress);
  for (const sha1::Kernel& kernel : sha1::Kernels()) {
    if (kernels::CpuRuns(kernel.needs)) FUZZ_CHECK(run(kernel.compress) == expected);
  }
}

}  // namespace
}  // namespace blowpipe::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace blowpipe;
  using namespace blowpipe::fuzz;
  InputReader input(data, size);
  const int cut_count = input.TakeByte() % 16;
  const Bytes cut_bytes = input.Take(static_cast<std::size_t>(cut_count));
  const Bytes message = input.Rest(kMaxMessage);
  std::vector<std::size_t> cuts = {0, message.size()};
  for (std::uint8_t b : cut_bytes) cuts.push_back(b * (message.size() + 1) / 256);
  std::sort(cuts.begin(), cuts.end());

  Sha1 hash;
  FUZZ_CHECK(RefusedNotRunning(hash));
  hash.Init();
  hash.Update(message.data(), static_cast<std::int32_t>(message.size()));
  const Digest whole = Finish(hash);
  FUZZ_CHECK(RefusedNotRunning(hash));

  // Pieces, with empty updates between them; a digest abandoned by Init leaves no trace.
  hash.Init();
  hash.Update(data, static_cast<std::int32_t>(size));
  hash.Init();
  for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
    hash.Update(message.data() + cuts[k], 0);
    hash.Update(message.data() + cuts[k], static_cast<std::int32_t>(cuts[k + 1] - cuts[k]));
  }
  FUZZ_CHECK(Finish(hash) == whole);

  hash.Init();
  for (std::uint8_t byte : message) hash.Update(&byte, 1);
  FUZZ_CHECK(Finish(hash) == whole);

  hash.Init();
  hash.UpdateString(std::string(message.begin(), message.end()));
  FUZZ_CHECK(Finish(hash) == whole);

  // The length-safe form, in the same pieces.
  hash.Init();
  const std::span<const std::uint8_t> all(message);
  for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
    hash.Update(all.subspan(cuts[k], cuts[k + 1] - cuts[k]));
  }
  FUZZ_CHECK(Finish(hash) == whole);

  CheckKernels(message, data, size);
  return 0;
}
