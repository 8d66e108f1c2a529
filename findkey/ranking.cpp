// The candidates' order, sorted once and mended as their scores change.
#include "findkey/ranking.h"

#include <algorithm>

#include "findkey/search.h"

namespace blowpipe::findkey {
namespace {

// What RanksBefore compares, packed together: sorting these touches a few KiB rather than the
// whole candidates.
struct RankKey {
  double score;
  double unclamped;
  std::uint8_t key_byte;
  bool ruled_out;
};

RankKey RankKeyOf(const Candidate& candidate) noexcept {
  return {candidate.score, candidate.unclamped, candidate.key_byte, candidate.ruled_out};
}

// Best first: not ruled out, higher score, then the lower key byte.
bool RanksBefore(const RankKey& a, const RankKey& b) noexcept {
  if (a.ruled_out != b.ruled_out) return !a.ruled_out;
  if (a.score != b.score) return a.score > b.score;
  if (a.unclamped != b.unclamped) return a.unclamped > b.unclamped;
  return a.key_byte < b.key_byte;
}

}  // namespace

double MarginOf(const std::vector<Candidate>& candidates,
                std::span<const std::uint8_t> standing) noexcept {
  if (standing.empty()) return 0;
  return candidates[standing[0]].score - (standing.size() > 1 ? candidates[standing[1]].score : 0);
}

void CandidateOrder::Sort(const std::vector<Candidate>& candidates) {
  std::array<RankKey, kKeyCount> keys;
  for (int key = 0; key < kKeyCount; ++key) keys[key] = RankKeyOf(candidates[key]);
  std::sort(keys.begin(), keys.end(),
            [](const RankKey& a, const RankKey& b) { return RanksBefore(a, b); });
  for (int rank = 0; rank < kKeyCount; ++rank) order_[rank] = keys[rank].key_byte;
}

void CandidateOrder::Reorder(const std::vector<Candidate>& candidates,
                             std::span<const std::uint8_t> changed) {
  // RanksBefore is a strict total order (the key bytes differ), so taking the changed ones out
  // and putting each back where it belongs among the rest gives what sorting all would.
  std::array<bool, kKeyCount> moved{};
  for (const std::uint8_t key_byte : changed) moved[key_byte] = true;
  const auto kept_end = std::remove_if(order_.begin(), order_.end(),
                                       [&](std::uint8_t key_byte) { return moved[key_byte]; });
  auto end = kept_end;
  for (int key = 0; key < kKeyCount; ++key) {
    if (!moved[key]) continue;
    const RankKey placed = RankKeyOf(candidates[key]);
    const auto at = std::partition_point(order_.begin(), end, [&](std::uint8_t other) {
      return RanksBefore(RankKeyOf(candidates[other]), placed);
    });
    std::copy_backward(at, end, end + 1);
    *at = static_cast<std::uint8_t>(key);
    ++end;
  }
}

std::span<const std::uint8_t> CandidateOrder::Standing(
    const std::vector<Candidate>& candidates) const noexcept {
  const auto end = std::partition_point(order_.begin(), order_.end(), [&](std::uint8_t key_byte) {
    return !candidates[key_byte].ruled_out;
  });
  return std::span(order_.begin(), end);
}

}  // namespace blowpipe::findkey
