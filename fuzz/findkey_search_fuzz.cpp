// Fuzz target: blowpipe-findkey's search over any ciphertext, with and without libmagic and a
// known plaintext taken from the input. The ranking holds every key once, best first; the
// margin, the verdict on whether the input can be ciphertext (and where its ciphertext part
// ends, which alone searches as it did within the input) and the clear verdicts agree; libmagic is
// asked a bounded number of times; nothing is read or written outside the buffers.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>

#include "findkey/search.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace blowpipe;
  static const findkey::Scorer scorer;
  static findkey::KeySearch search(scorer);
  fuzz::InputReader input(data, size);
  const std::uint8_t flags = input.TakeByte();
  findkey::SearchSettings settings;
  settings.recognize_file_types = (flags & 1) != 0;
  if ((flags & 2) != 0) {
    const fuzz::Bytes known = input.Take(1 + input.TakeByte() % 8);
    settings.known =
        findkey::KnownPlaintext{std::string(known.begin(), known.end()), (flags & 4) != 0};
  }
  const fuzz::Bytes ciphertext = input.Rest(16 * 1024);
  findkey::SearchResult result = search.Search(ciphertext, settings);

  FUZZ_CHECK(result.ranking.size() == findkey::kKeyCount);
  FUZZ_CHECK(result.examined_bytes == ciphertext.size());
  std::set<int> keys;
  for (std::size_t i = 0; i < result.ranking.size(); ++i) {
    const findkey::Candidate& candidate = result.ranking[i];
    keys.insert(candidate.key_byte);
    FUZZ_CHECK(std::isfinite(candidate.score) && candidate.score >= 0);
    FUZZ_CHECK(candidate.preview.size() == std::min(ciphertext.size(), findkey::kPreviewBytes));
    if (i > 0 && !candidate.ruled_out) {
      FUZZ_CHECK(!result.ranking[i - 1].ruled_out);
      FUZZ_CHECK(result.ranking[i - 1].score >= candidate.score);
    }
  }
  FUZZ_CHECK(keys.size() == findkey::kKeyCount);
  FUZZ_CHECK(result.margin >= 0);
  FUZZ_CHECK(result.clear == (result.margin >= findkey::kClearMarginBits &&
                              result.not_ciphertext == findkey::NotCiphertext::kNo));
  // Only a start with a repeat has a part before it, shorter than the start and searched alone.
  if (result.ciphertext_bytes > 0) {
    FUZZ_CHECK(result.not_ciphertext == findkey::NotCiphertext::kRepeats);
    FUZZ_CHECK(result.ciphertext_bytes >= findkey::kMinCiphertextPartBytes);
    FUZZ_CHECK(result.ciphertext_bytes < ciphertext.size());
    for (const findkey::Candidate& candidate : result.ranking) {
      FUZZ_CHECK(candidate.examined_bytes <= result.ciphertext_bytes);
    }
    // The part alone is what `--bytes` would examine: it can be ciphertext, and its candidates
    // rank as they did within the start.
    const fuzz::Bytes part(ciphertext.begin(), ciphertext.begin() + static_cast<std::ptrdiff_t>(
                                                                        result.ciphertext_bytes));
    findkey::SearchResult alone = search.Search(part, settings);
    FUZZ_CHECK(alone.not_ciphertext == findkey::NotCiphertext::kNo);
    FUZZ_CHECK(alone.margin == result.margin);
    FUZZ_CHECK(alone.ranking.front().key_byte == result.ranking.front().key_byte);
    alone.Wipe();
  }
  FUZZ_CHECK(result.clear_before_repeat ==
             (result.ciphertext_bytes > 0 && result.margin >= findkey::kClearMarginBits));
  FUZZ_CHECK(result.file_type_calls <= findkey::kMaxStructuredFileTypeCandidates);
  result.Wipe();
  return 0;
}
