// The benchmark harness shared by blowpipe and every peer: the operations and their sizes, one
// deterministic input per operation and size, the registry of implementations, the output
// checks and the timed loop.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace blowpipe::bench {

enum class Operation {
  kInit,  // keying from a 16-byte key with a given vector
  kEncryptECB,
  kDecryptECB,
  kEncryptCBC,
  kDecryptCBC,
  kEncryptCFB8,
  kDecryptCFB8,
  kSha1,
  kSha1File,  // the digest of a file, printed by a separate process: start-up and reads included
  kBase64Encode,
  kBase64Decode,
};

const char* OperationName(Operation operation);
const std::vector<Operation>& AllOperations();
// Whether the operation's figure is a time per call (Init) rather than a throughput.
bool IsPerCall(Operation operation);

// The input sizes in bytes at which an operation is timed. For Init the size is the key's.
std::vector<std::size_t> TimedSizes(Operation operation);
// The lengths at which every implementation is checked against blowpipe before anything is
// timed: the timed sizes up to 1 MiB and the lengths around block and group boundaries.
std::vector<std::size_t> CheckedSizes(Operation operation);
// "64 B", "4 KiB", "1 MiB", or plain bytes when the size is not a whole unit.
std::string SizeLabel(std::size_t size);

// The key material every implementation uses. The modes are keyed as the filter keys: one key
// byte (a key size of 8 bits) and, for CFB-8, no vector, so the register starts at the
// encryption of eight 0xFF bytes. Peers get that register explicitly.
inline constexpr std::uint8_t kCipherKeyByte = 0xC3;
inline constexpr std::uint8_t kRegisterSeed[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
inline constexpr std::uint8_t kCbcVector[8] = {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
inline constexpr std::uint8_t kInitKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                              0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87};
inline constexpr std::uint8_t kInitVector[8] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
// Encrypted under the fresh key after Init, so keying is compared by its effect.
inline constexpr std::uint8_t kProbeBlock[8] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};

// A peer that takes no key shorter than some length gets the one key byte repeated: the key
// schedule cycles through the key bytes, so any repetition of one byte keys exactly as that
// byte alone does.
std::vector<std::uint8_t> RepeatedCipherKey(std::size_t length);

// Fills `out` with `size` pseudo-random bytes, the same for the same seed on every machine.
void FillRandom(std::uint8_t* out, std::size_t size, std::uint64_t seed) noexcept;

// What every implementation of an operation is handed at one size.
struct Workload {
  Operation operation;
  std::size_t size;                 // bytes of `input`
  std::vector<std::uint8_t> input;  // Init: the key; Base64Decode: valid padded text
  std::string input_file;           // Sha1File: a file holding `input`
};

// The inputs, made on first use and kept for the rest of the run; files they need are made
// under `temp_dir` and removed with the object.
class Workloads {
 public:
  explicit Workloads(std::string temp_dir);
  ~Workloads();
  Workloads(const Workloads&) = delete;
  Workloads& operator=(const Workloads&) = delete;

  const Workload& Get(Operation operation, std::size_t size);

 private:
  std::string temp_dir_;
  std::map<std::pair<Operation, std::size_t>, std::unique_ptr<Workload>> made_;
};

// 64 bits that tell outputs apart; not a cryptographic digest.
std::uint64_t OutputDigest(std::span<const std::uint8_t> bytes) noexcept;

// Who performs an operation, and how.
struct Description {
  Operation operation;
  std::string label;     // the name in tables, unique per operation: "blowpipe", "OpenSSL", ...
  std::string library;   // who wrote it
  std::string method;    // how it is called, in a few words
  bool subject = false;  // blowpipe's own; every other implementation is a peer
  std::vector<std::size_t> sizes = {};  // the timed sizes; empty: TimedSizes(operation)
};

// One way to perform one operation.
//
// It is written as a class `Runner` with
//   Runner(const Workload&, arguments...);   set-up, not timed (keys, buffers, handles)
//   void Run();                              the operation once over the whole input, from the
//                                            initial vector each time; this is what is timed
//   std::span<const std::uint8_t> Output();  what the last Run produced
// and registered with Registry::Add<Runner>(description, arguments...). Runners are concrete,
// so the timed loop makes no virtual call.
struct Implementation {
  Description description;
  std::function<std::vector<std::uint8_t>(const Workload&)> compute;
  // The timed loop; returns the digest of the output of its last Run.
  std::function<std::uint64_t(benchmark::State&, const Workload&)> time;
};

class Registry {
 public:
  template <typename Runner, typename... Arguments>
  void Add(Description description, Arguments... arguments) {
    if (description.sizes.empty()) description.sizes = TimedSizes(description.operation);
    auto compute = [arguments...](const Workload& workload) {
      Runner runner(workload, arguments...);
      runner.Run();
      const std::span<const std::uint8_t> output = runner.Output();
      return std::vector<std::uint8_t>(output.begin(), output.end());
    };
    auto time = [arguments...](benchmark::State& state, const Workload& workload) {
      Runner runner(workload, arguments...);
      for (auto _ : state) {
        runner.Run();
        benchmark::ClobberMemory();
      }
      return OutputDigest(runner.Output());
    };
    implementations_.push_back({std::move(description), std::move(compute), std::move(time)});
  }

  // Records a peer that this build or this machine cannot run, and why.
  void Skip(std::string peer, std::string reason);

  const std::vector<Implementation>& Implementations() const { return implementations_; }
  const std::vector<std::pair<std::string, std::string>>& Skipped() const { return skipped_; }

 private:
  std::vector<Implementation> implementations_;
  std::vector<std::pair<std::string, std::string>> skipped_;
};

// Runs every implementation at every checked size and compares its output with the subject's
// for the same operation. Prints each mismatch (where the outputs part) and returns whether
// all agreed.
bool CheckAgreement(const Registry& registry, Workloads& workloads, std::ostream& log);

// The digests of the outputs of timed runs: the first run at an operation and size sets it,
// and every later one must match, so no figure comes from a run that computed something else.
class OutputLedger {
 public:
  // Returns false, having printed both sides to `log`, when `digest` differs from the one
  // recorded for the same operation and size.
  bool Record(Operation operation, std::size_t size, const std::string& label, std::uint64_t digest,
              std::ostream& log);

 private:
  std::map<std::pair<Operation, std::size_t>, std::pair<std::uint64_t, std::string>> digests_;
};

}  // namespace blowpipe::bench
