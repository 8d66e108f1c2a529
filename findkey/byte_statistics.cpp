// Byte statistics.
#include "findkey/byte_statistics.h"

#include <math.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace blowpipe::findkey {
namespace {

// Dirichlet concentrations of the mixture: 1/2 is the Krichevsky-Trofimov prior, which suits
// long runs with many distinct values; 1/32 favours few distinct values, as short headers
// full of zeros and short texts have.
constexpr std::array<double, 2> kPriorAlpha = {0.5, 1.0 / 32};
// The mixture gives each prior half the weight.
constexpr double kMixtureCostBits = 1.0;

// lgamma_r: std::lgamma writes the global signgam, which threads would race on.
double Log2Gamma(double x) noexcept {
  int sign = 0;
  return lgamma_r(x, &sign) / std::numbers::ln2;
}

}  // namespace

ByteHistogram ByteHistogram::Of(std::span<const std::uint8_t> bytes) noexcept {
  ByteHistogram histogram;
  for (const std::uint8_t byte : bytes) ++histogram.counts[byte];
  histogram.total = bytes.size();
  return histogram;
}

double EntropyBitsPerByte(const ByteHistogram& histogram) noexcept {
  if (histogram.total == 0) return 0;
  const double total = static_cast<double>(histogram.total);
  double entropy = 0;
  for (const std::uint32_t count : histogram.counts) {
    if (count == 0) continue;
    const double share = count / total;
    entropy -= share * std::log2(share);
  }
  return std::max(0.0, entropy);
}

DistributionEvidence::DistributionEvidence() {
  for (int prior = 0; prior < kPriors; ++prior) {
    const double alpha = kPriorAlpha[prior];
    for (std::size_t n = 0; n <= kTabulatedLength; ++n) {
      term_bits_[prior][n] = Log2Gamma(n + alpha) - Log2Gamma(alpha);
      normaliser_bits_[prior][n] = Log2Gamma(n + 256 * alpha) - Log2Gamma(256 * alpha);
    }
  }
}

double DistributionEvidence::TermBits(int prior, std::uint32_t count) const noexcept {
  if (count <= kTabulatedLength) return term_bits_[prior][count];
  const double alpha = kPriorAlpha[prior];
  return Log2Gamma(count + alpha) - Log2Gamma(alpha);
}

double DistributionEvidence::NormaliserBits(int prior, std::size_t total) const noexcept {
  if (total <= kTabulatedLength) return normaliser_bits_[prior][total];
  const double alpha = kPriorAlpha[prior];
  return Log2Gamma(static_cast<double>(total) + 256 * alpha) - Log2Gamma(256 * alpha);
}

double DistributionEvidence::Combine(const std::array<double, kPriors>& log2_probability,
                                     std::size_t total) const noexcept {
  double best = log2_probability[0] - NormaliserBits(0, total);
  for (int prior = 1; prior < kPriors; ++prior) {
    best = std::max(best, log2_probability[prior] - NormaliserBits(prior, total));
  }
  // Uniform bytes have probability 2^-8n.
  return best + 8.0 * static_cast<double>(total) - kMixtureCostBits;
}

double DistributionEvidence::Bits(const ByteHistogram& histogram) const noexcept {
  std::array<double, kPriors> log2_probability{};
  for (const std::uint32_t count : histogram.counts) {
    if (count == 0) continue;
    for (int prior = 0; prior < kPriors; ++prior) log2_probability[prior] += TermBits(prior, count);
  }
  return Combine(log2_probability, histogram.total);
}

double DistributionEvidence::Bits(std::span<const std::uint8_t> bytes) const noexcept {
  if (bytes.size() > kTabulatedLength) return Bits(ByteHistogram::Of(bytes));
  // Counts fit a byte; the second pass visits each distinct value once, at its first
  // occurrence, and clears it.
  std::array<std::uint8_t, 256> counts{};
  for (const std::uint8_t byte : bytes) ++counts[byte];
  std::array<double, kPriors> log2_probability{};
  for (const std::uint8_t byte : bytes) {
    if (counts[byte] == 0) continue;
    for (int prior = 0; prior < kPriors; ++prior) {
      log2_probability[prior] += term_bits_[prior][counts[byte]];
    }
    counts[byte] = 0;
  }
  return Combine(log2_probability, bytes.size());
}

}  // namespace blowpipe::findkey
