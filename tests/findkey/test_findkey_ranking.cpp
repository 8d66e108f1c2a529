// The candidates' order of blowpipe-findkey's search: mended after each change, it stays what
// sorting them all again gives, and its standing part and margin follow it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "findkey/ranking.h"
#include "findkey/search.h"
#include "tests/support/filter_run.h"

namespace blowpipe::findkey {
namespace {

// Best first, as ranking.h defines it, written out on the candidates themselves.
std::vector<std::uint8_t> SortedAgain(const std::vector<Candidate>& candidates) {
  std::vector<std::uint8_t> order(kKeyCount);
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](std::uint8_t x, std::uint8_t y) {
    const Candidate& a = candidates[x];
    const Candidate& b = candidates[y];
    if (a.ruled_out != b.ruled_out) return b.ruled_out;
    if (a.score != b.score) return a.score > b.score;
    if (a.unclamped != b.unclamped) return a.unclamped > b.unclamped;
    return x < y;
  });
  return order;
}

// Few distinct scores, so that ties fall to the unclamped score and then to the key byte.
void Rescore(Candidate& candidate, std::mt19937_64& random) {
  candidate.score = static_cast<double>(random() % 4);
  candidate.unclamped = static_cast<double>(random() % 3);
  candidate.ruled_out = random() % 8 == 0;
}

std::vector<Candidate> RandomCandidates(std::mt19937_64& random) {
  std::vector<Candidate> candidates(kKeyCount);
  for (int key = 0; key < kKeyCount; ++key) {
    candidates[key].key_byte = static_cast<std::uint8_t>(key);
    Rescore(candidates[key], random);
  }
  return candidates;
}

void ExpectOrder(const CandidateOrder& order, const std::vector<Candidate>& candidates) {
  const std::vector<std::uint8_t> expected = SortedAgain(candidates);
  ASSERT_TRUE(std::equal(order.Order().begin(), order.Order().end(), expected.begin()));
  const auto standing = order.Standing(candidates);
  const auto not_ruled_out = std::count_if(candidates.begin(), candidates.end(),
                                           [](const Candidate& c) { return !c.ruled_out; });
  EXPECT_EQ(static_cast<std::ptrdiff_t>(standing.size()), not_ruled_out);
}

TEST(FindKeyRankingTest, ReorderingTheChangedOnesGivesWhatSortingAllGives) {
  std::mt19937_64 random(test::TestSeed());
  for (int round = 0; round < 50; ++round) {
    std::vector<Candidate> candidates = RandomCandidates(random);
    CandidateOrder order;
    order.Sort(candidates);
    ExpectOrder(order, candidates);
    // One changed, then several at once (the file types' charge), none among them twice.
    for (const std::size_t changes : {std::size_t{1}, std::size_t{16}}) {
      std::vector<std::uint8_t> changed(kKeyCount);
      std::iota(changed.begin(), changed.end(), 0);
      std::shuffle(changed.begin(), changed.end(), random);
      changed.resize(changes);
      for (const std::uint8_t key_byte : changed) Rescore(candidates[key_byte], random);
      order.Reorder(candidates, changed);
      ExpectOrder(order, candidates);
    }
  }
}

TEST(FindKeyRankingTest, MarginIsTheBestLessTheRunnerUp) {
  std::vector<Candidate> candidates(3);
  candidates[0].score = 30;
  candidates[1].score = 12;
  candidates[2].score = 5;
  struct Case {
    std::vector<std::uint8_t> standing;
    double margin;
  };
  const Case cases[] = {{{}, 0}, {{0}, 30}, {{0, 1}, 18}, {{1, 2, 0}, 7}};
  for (const Case& c : cases) EXPECT_EQ(MarginOf(candidates, c.standing), c.margin);
}

}  // namespace
}  // namespace blowpipe::findkey
