// Byte statistics of a candidate plaintext: its histogram, its entropy, and the evidence its
// byte distribution gives against uniformly random bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace blowpipe::findkey {

struct ByteHistogram {
  std::array<std::uint32_t, 256> counts{};
  std::size_t total = 0;

  static ByteHistogram Of(std::span<const std::uint8_t> bytes) noexcept;
};

// Shannon entropy of the byte distribution in bits per byte: 8 for uniform bytes (given enough
// of them), about 4.5 for English text, 0 for a run of one value. 0 for no bytes.
double EntropyBitsPerByte(const ByteHistogram& histogram) noexcept;

// How much likelier the bytes are under some unknown byte distribution than as uniformly
// random bytes, in bits: log2 of the ratio of their probability under a Dirichlet mixture
// (the Krichevsky-Trofimov estimator and a sparser one, halved) to 256^-n. A likelihood ratio
// against the uniform model, so uniformly random bytes reach s bits with a probability of at
// most 2^-s whatever their length. It is negative for random bytes (an unknown distribution has
// 255 parameters to pay for) and grows about as n * (8 - entropy) for skewed ones.
class DistributionEvidence {
 public:
  DistributionEvidence();

  double Bits(const ByteHistogram& histogram) const noexcept;
  // The same for a short run, without building a whole histogram.
  double Bits(std::span<const std::uint8_t> bytes) const noexcept;

  // Runs up to this length take the precomputed tables.
  static constexpr std::size_t kTabulatedLength = 255;

 private:
  static constexpr int kPriors = 2;
  double TermBits(int prior, std::uint32_t count) const noexcept;
  double NormaliserBits(int prior, std::size_t total) const noexcept;
  double Combine(const std::array<double, kPriors>& log2_probability,
                 std::size_t total) const noexcept;

  // log2 Gamma(c + alpha) - log2 Gamma(alpha), and log2 Gamma(n + 256 alpha) - log2 Gamma(256
  // alpha), for counts and lengths up to kTabulatedLength.
  std::array<std::array<double, kTabulatedLength + 1>, kPriors> term_bits_{};
  std::array<std::array<double, kTabulatedLength + 1>, kPriors> normaliser_bits_{};
};

}  // namespace blowpipe::findkey
