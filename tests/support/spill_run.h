// Runs of the two programs over inputs larger than their memory budget: a repeating plaintext
// made and checked piece by piece, so that the test itself holds little memory while the
// programs take many times their budget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "spawn/process_runner.h"
#include "tests/support/filter_run.h"

namespace blowpipe::test {

// A plaintext of `size` bytes that repeats a random pattern of a prime period, so that no read,
// chunk or piece boundary maps it onto itself.
class RepeatingText {
 public:
  RepeatingText(std::uint64_t size, std::uint32_t seed);

  std::uint64_t Size() const noexcept { return size_; }
  // The next bytes from `offset` into `room`; their count (0 at the end).
  std::size_t Fill(std::uint64_t offset, std::uint8_t* room, std::size_t room_size) const;
  // Whether `size` bytes at `data` are the text at `offset`.
  bool Matches(std::uint64_t offset, const std::uint8_t* data, std::size_t size) const;
  // Writes the whole text to `path`.
  void WriteTo(const std::string& path) const;

 private:
  static constexpr std::size_t kPeriod = 65521;
  std::uint64_t size_;
  Bytes pattern_;
};

// Compares a program's output, as it arrives, with a text.
class OutputCheck {
 public:
  explicit OutputCheck(const RepeatingText& text) : text_(text) {}
  ByteSink Sink();
  // The output was the whole text and nothing else.
  ::testing::AssertionResult Whole() const;

 private:
  const RepeatingText& text_;
  std::uint64_t received_ = 0;
  std::uint64_t first_mismatch_ = UINT64_MAX;
};

// A pipe input fed with `text`.
StdinSetup TextThroughPipe(const RepeatingText& text);

// The two runs of a round trip through both programs, and whether the filter gave back the
// whole text.
struct RoundTripRuns {
  ProcessResult encrypted;
  ProcessResult decrypted;
  ::testing::AssertionResult whole = ::testing::AssertionFailure() << "not run";
};

// Encrypts `text` with blowpipe-encrypt and decrypts the ciphertext back with the filter, each
// run set up by `setup_for`: through regular files (the plaintext and the ciphertext in
// `directory`) when `from_files`, through pipes otherwise. The filter runs only when encryption
// succeeded.
RoundTripRuns RoundTripThroughBoth(
    const RepeatingText& text, bool from_files, const std::string& directory,
    const std::function<ProcessSetup(const PipelineProgram&)>& setup_for);

// The entries of directory `path`, as one line each: empty when it holds nothing.
std::string DirectoryEntries(const std::string& path);

}  // namespace blowpipe::test
