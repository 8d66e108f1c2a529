// Fuzz target: SHA-1 fed in any pieces gives the digest of one call.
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
  return 0;
}
