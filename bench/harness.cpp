// The benchmark harness: sizes, inputs, the agreement check and the ledger of outputs.
#include "bench/harness.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace blowpipe::bench {
namespace {

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * 1024;

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// SplitMix64: fast, and the same bytes on every machine and in every run.
class ByteStream {
 public:
  explicit ByteStream(std::uint64_t seed) : state_(seed) {}

  // Copies whole 8-byte words, then part of one more for the tail: 13 bytes take one word and 5
  // bytes of a second. The rest of that word is dropped, so one long fill differs from several
  // short ones unless the pieces are multiples of 8.
  void Fill(std::uint8_t* out, std::size_t size) noexcept {
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
      const std::uint64_t word = Next();
      std::memcpy(out + i, &word, 8);
    }
    if (i < size) {
      const std::uint64_t word = Next();
      std::memcpy(out + i, &word, size - i);
    }
  }

 private:
  // Only the addition changes the state; the mixing works on a copy. Unsigned arithmetic wraps,
  // which the generator relies on.
  std::uint64_t Next() noexcept {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }

  std::uint64_t state_;
};

// The harness makes its own Base64 text, so the decoders' input does not come from the code
// under test.
std::vector<std::uint8_t> EncodeBase64(const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> text;
  // Four characters for every three bytes begun: 4 bytes give (4 + 2) / 3 * 4 = 8.
  text.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const std::uint32_t group = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) |
                                std::uint32_t{data[i + 2]};
    // Takes the 24 bits six at a time from the top: "Man" is 0x4D616E, giving 19, 22, 5 and 46, or
    // "TWFu".
    for (int shift = 18; shift >= 0; shift -= 6) {
      text.push_back(static_cast<std::uint8_t>(kBase64Alphabet[(group >> shift) & 0x3F]));
    }
  }
  const std::size_t tail = data.size() - i;
  // One or two bytes are left over. The missing low bits count as zero and "=" fills the group to
  // four characters: "M" gives "TQ==" and "Ma" gives "TWE=".
  if (tail > 0) {
    const std::uint32_t group =
        (std::uint32_t{data[i]} << 16) | (tail == 2 ? std::uint32_t{data[i + 1]} << 8 : 0u);
    text.push_back(static_cast<std::uint8_t>(kBase64Alphabet[(group >> 18) & 0x3F]));
    text.push_back(static_cast<std::uint8_t>(kBase64Alphabet[(group >> 12) & 0x3F]));
    text.push_back(tail == 2 ? static_cast<std::uint8_t>(kBase64Alphabet[(group >> 6) & 0x3F])
                             : static_cast<std::uint8_t>('='));
    text.push_back(static_cast<std::uint8_t>('='));
  }
  return text;
}

std::vector<std::uint8_t> RandomBytes(Operation operation, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  // The shift binds before the xor, so the operation sits above bit 48 and the size below it. Each
  // pair of operation and size thus has its own seed, and asking again gives the same bytes.
  FillRandom(bytes.data(), size, static_cast<std::uint64_t>(operation) << 48 ^ size);
  return bytes;
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the stream, so an error in the last buffered bytes is seen by the check that
  // follows.
  file.close();
  if (!file) throw std::runtime_error("cannot write " + path);
}

std::size_t FirstDifference(const std::vector<std::uint8_t>& a,
                            const std::vector<std::uint8_t>& b) {
  // Only the common length is compared, which keeps mismatch inside both vectors. If one is a
  // prefix of the other the result is the shorter length: 5 for outputs of 5 and 8 bytes that
  // agree so far.
  const std::size_t common = std::min(a.size(), b.size());
  const auto parted =
      std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(common), b.begin());
  return static_cast<std::size_t>(parted.first - a.begin());
}

}  // namespace

void FillRandom(std::uint8_t* out, std::size_t size, std::uint64_t seed) noexcept {
  ByteStream(seed).Fill(out, size);
}

// The names go into the benchmark names and the mismatch messages. The switch has no default, so
// compilers can warn when a new enumerator lacks a case.
const char* OperationName(Operation operation) {
  switch (operation) {
    case Operation::kInit:
      return "Init";
    case Operation::kEncryptECB:
      return "EncryptECB";
    case Operation::kDecryptECB:
      return "DecryptECB";
    case Operation::kEncryptCBC:
      return "EncryptCBC";
    case Operation::kDecryptCBC:
      return "DecryptCBC";
    case Operation::kEncryptCFB8:
      return "EncryptCFB8";
    case Operation::kDecryptCFB8:
      return "DecryptCFB8";
    case Operation::kSha1:
      return "Sha1";
    case Operation::kSha1File:
      return "Sha1File";
    case Operation::kBase64Encode:
      return "Base64Encode";
    case Operation::kBase64Decode:
      return "Base64Decode";
  }
  return "?";
}

const std::vector<Operation>& AllOperations() {
  // CheckAgreement walks this list, so an operation left out of it is never checked.
  static const std::vector<Operation> operations = {
      Operation::kInit,         Operation::kEncryptECB,   Operation::kDecryptECB,
      Operation::kEncryptCBC,   Operation::kDecryptCBC,   Operation::kEncryptCFB8,
      Operation::kDecryptCFB8,  Operation::kSha1,         Operation::kSha1File,
      Operation::kBase64Encode, Operation::kBase64Decode,
  };
  return operations;
}

bool IsPerCall(Operation operation) {
  return operation == Operation::kInit;
}

// Sizes for the timed runs. The targets in bench/bench_library.cpp name an operation and a size,
// and a size missing here yields no measurement for its target; Base64 has 16 MiB for that use.
std::vector<std::size_t> TimedSizes(Operation operation) {
  switch (operation) {
    case Operation::kInit:
      return {sizeof kInitKey};
    case Operation::kSha1File:
      return {64 * kMiB};
    case Operation::kBase64Encode:
    case Operation::kBase64Decode:
      return {64, 4 * kKiB, kMiB, 16 * kMiB, 64 * kMiB};
    default:
      return {64, 4 * kKiB, kMiB, 64 * kMiB};
  }
}

std::vector<std::size_t> CheckedSizes(Operation operation) {
  switch (operation) {
    case Operation::kInit:
      return {sizeof kInitKey};
    case Operation::kEncryptECB:
    case Operation::kDecryptECB:
    case Operation::kEncryptCBC:
    case Operation::kDecryptCBC:
      // Whole blocks only: blowpipe's CBC tail is its own rule, which no peer shares.
      return {8, 16, 64, 256, 4 * kKiB, kMiB};
    case Operation::kEncryptCFB8:
    case Operation::kDecryptCFB8:
      // CFB8 works byte by byte and takes any length, so these sizes fall on, just below and just
      // above the 8-byte block and the 64 and 256 byte marks.
      return {1, 7, 8, 9, 63, 64, 65, 255, 256, 257, 4 * kKiB, 4 * kKiB + 3, kMiB};
    case Operation::kSha1:
      // SHA-1 padding adds at least 9 bytes: 55 bytes still fit one 64-byte block, while 56 need a
      // second. 119 and 120 are the same edge one block later.
      return {0, 1, 55, 56, 63, 64, 65, 119, 120, 4 * kKiB, kMiB, kMiB + 3};
    case Operation::kSha1File:
      return {0, 1, 64, 4 * kKiB + 1};
    case Operation::kBase64Encode:
      // Sizes 0 to 5 meet each remainder by 3 twice, and the three around 1 MiB leave 1, 2 and 0,
      // so every form of padding occurs on short and long inputs.
      return {0, 1, 2, 3, 4, 5, 64, 4 * kKiB, kMiB, kMiB + 1, kMiB + 2};
    case Operation::kBase64Decode:
      // Text lengths; the text's padding cycles with the length (see Workloads::Get).
      return {0, 4, 8, 12, 64, 68, 72, 4 * kKiB, kMiB, kMiB + 4, kMiB + 8};
  }
  return {};
}

// Uses a larger unit only when it divides exactly: 4096 gives "4 KiB" but 4099 gives "4099 B", so
// different sizes never share a label.
std::string SizeLabel(std::size_t size) {
  if (size >= kMiB && size % kMiB == 0) return std::to_string(size / kMiB) + " MiB";
  if (size >= kKiB && size % kKiB == 0) return std::to_string(size / kKiB) + " KiB";
  return std::to_string(size) + " B";
}

std::vector<std::uint8_t> RepeatedCipherKey(std::size_t length) {
  return std::vector<std::uint8_t>(length, kCipherKeyByte);
}

Workloads::Workloads(std::string temp_dir) : temp_dir_(std::move(temp_dir)) {}

// Deletes the files Get wrote, so this object must outlive every run that reads them.
Workloads::~Workloads() {
  for (const auto& [key, workload] : made_) {
    if (!workload->input_file.empty()) std::remove(workload->input_file.c_str());
  }
}

const Workload& Workloads::Get(Operation operation, std::size_t size) {
  // Makes an empty slot on first use. It is filled only at the end, so if making the input throws,
  // the slot stays empty and the next call tries again. The workload lives on the heap, and the
  // returned reference stays good as more are made.
  std::unique_ptr<Workload>& slot = made_[{operation, size}];
  if (slot) return *slot;
  auto workload = std::make_unique<Workload>();
  workload->operation = operation;
  workload->size = size;
  switch (operation) {
    case Operation::kInit:
      workload->input.assign(std::begin(kInitKey), std::end(kInitKey));
      break;
    case Operation::kBase64Decode: {
      if (size % 4 != 0) throw std::logic_error("Base64 text lengths are multiples of 4");
      // Padding by length: no "=" when size / 4 is a multiple of 3, else one or two.
      const std::size_t groups = size / 4;
      const std::size_t short_by = groups == 0 ? 0 : groups % 3;
      // For 68 characters there are 17 groups, 17 % 3 is 2, and 17 * 3 - 2 = 49 bytes encode to 68
      // characters ending in "==". For 64 characters, 47 bytes give one "=".
      workload->input = EncodeBase64(RandomBytes(operation, groups * 3 - short_by));
      break;
    }
    default:
      workload->input = RandomBytes(operation, size);
      break;
  }
  // Records the length of the input really made; for Init that is the key's length whatever size
  // was asked for.
  workload->size = workload->input.size();
  if (operation == Operation::kSha1File) {
    std::filesystem::create_directories(temp_dir_);
    // The size in the name keeps the files of different sizes apart.
    workload->input_file = temp_dir_ + "/sha1-input-" + std::to_string(size) + ".bin";
    WriteFile(workload->input_file, workload->input);
  }
  slot = std::move(workload);
  return *slot;
}

std::uint64_t OutputDigest(std::span<const std::uint8_t> bytes) noexcept {
  // The length goes into the starting value, so it affects the digest too. This is a quick
  // comparison value, not a cryptographic hash.
  std::uint64_t hash = 0x9E3779B97F4A7C15u ^ bytes.size();
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    hash = std::rotl(hash ^ word, 29) * 0xBF58476D1CE4E5B9u;
  }
  for (; i < bytes.size(); ++i) hash = std::rotl(hash ^ bytes[i], 29) * 0x94D049BB133111EBu;
  // Folds the high half into the low half, as multiplication carries changes upwards only.
  return hash ^ (hash >> 32);
}

void Registry::Skip(std::string peer, std::string reason) {
  skipped_.emplace_back(std::move(peer), std::move(reason));
}

bool CheckAgreement(const Registry& registry, Workloads& workloads, std::ostream& log) {
  bool agreed = true;
  std::size_t comparisons = 0;
  for (const Operation operation : AllOperations()) {
    const Implementation* subject = nullptr;
    // The first implementation marked as subject gives the expected output; an operation without
    // one is skipped.
    for (const Implementation& candidate : registry.Implementations()) {
      if (candidate.description.operation == operation && candidate.description.subject) {
        subject = &candidate;
        break;
      }
    }
    if (subject == nullptr) continue;
    for (const std::size_t size : CheckedSizes(operation)) {
      const Workload& workload = workloads.Get(operation, size);
      const std::vector<std::uint8_t> expected = subject->compute(workload);
      for (const Implementation& other : registry.Implementations()) {
        // Skips the subject by address, so a second implementation marked as subject is still
        // compared with the first.
        if (other.description.operation != operation || &other == subject) continue;
        const std::vector<std::uint8_t> got = other.compute(workload);
        ++comparisons;
        if (got == expected) continue;
        // Goes on after a mismatch, so one run reports all of them.
        agreed = false;
        log << "MISMATCH " << OperationName(operation) << " over " << workload.size
            << " input bytes: " << other.description.label << " gives " << got.size() << " bytes, "
            << subject->description.label << " " << expected.size() << "; they part at byte "
            << FirstDifference(got, expected) << "\n";
      }
    }
  }
  log << "Agreement check: " << comparisons << " comparisons with blowpipe's output, "
      << (agreed ? "all equal" : "MISMATCHES above") << "\n";
  return agreed;
}

bool OutputLedger::Record(Operation operation, std::size_t size, const std::string& label,
                          std::uint64_t digest, std::ostream& log) {
  // The first digest for an operation and size becomes the reference, and try_emplace leaves it in
  // place afterwards. Later runs must match it, whether they come from the same implementation or
  // another.
  const auto [entry, inserted] = digests_.try_emplace({operation, size}, digest, label);
  if (inserted || entry->second.first == digest) return true;
  log << "MISMATCH in a timed run: " << OperationName(operation) << " over " << SizeLabel(size)
      << ": " << label << " produced other output than " << entry->second.second << "\n";
  return false;
}

}  // namespace blowpipe::bench
