// The order of the 256 candidates of a search, best first, kept as their scores change rather
// than sorted again whenever it is wanted.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "findkey/key_ring.h"

namespace blowpipe::findkey {

struct Candidate;

// Best first means: not ruled out, then the higher score, then the higher unclamped score
// (Candidate::unclamped), then the lower key byte. `candidates` is indexed by key byte.
class CandidateOrder {
 public:
  // Sorts all of them, once they are screened.
  void Sort(const std::vector<Candidate>& candidates);
  // Puts the candidates of `changed` back in their places after their scores changed; every
  // other candidate is where it was.
  void Reorder(const std::vector<Candidate>& candidates, std::span<const std::uint8_t> changed);
  // The candidates not ruled out, best first (ruled-out ones rank last).
  std::span<const std::uint8_t> Standing(const std::vector<Candidate>& candidates) const noexcept;
  // Every key byte, best first.
  std::span<const std::uint8_t, kKeyCount> Order() const noexcept { return order_; }

 private:
  std::array<std::uint8_t, kKeyCount> order_{};
};

// The best score less the runner-up's, over the candidates of `standing` (0 when there are
// none; less 0 when there is one).
double MarginOf(const std::vector<Candidate>& candidates,
                std::span<const std::uint8_t> standing) noexcept;

}  // namespace blowpipe::findkey
