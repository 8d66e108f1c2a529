// bench_library: every library operation, blowpipe beside each peer found at build time, on
// the same inputs and the same clock; outputs checked equal before and after timing; medians
// and ratios summarised at the end of the same run.
//
// Options besides Google Benchmark's own:
//   --bench_tmpdir=DIR   where input files are made (default: bench-tmp); removed at the end
//   --bench_out=PREFIX   also write PREFIX.md (summary), PREFIX-headline.md (headline table) and
//                        PREFIX-<operation>.dat (plot data)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "bench/kit.h"
#include "bench/peers.h"
#include "bench/report.h"
#include "bench/targets.h"

namespace blowpipe::bench {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;

struct Options {
  std::string temp_dir = "bench-tmp";
  std::string out_prefix;
};

// Takes this program's own options out of argv, leaving Google Benchmark's.
Options TakeOptions(int& argc, char** argv) {
  Options options;
  OptionParser parser("bench/bench_library.cpp");
  parser.Text("bench_tmpdir", &options.temp_dir);
  parser.Text("bench_out", &options.out_prefix);
  parser.Take(argc, argv);
  return options;
}

void RegisterPeers(Registry& registry) {
  RegisterBlowpipe(registry);
#if BLOWPIPE_BENCH_OPENSSL
  RegisterOpenSsl(registry);
#else
  registry.Skip("OpenSSL", "not built: libcrypto was not found when configuring (libssl-dev)");
#endif
#if BLOWPIPE_BENCH_LIBGCRYPT
  RegisterLibgcrypt(registry);
#else
  registry.Skip("libgcrypt", "not built: it was not found when configuring (libgcrypt20-dev)");
#endif
#if BLOWPIPE_BENCH_NETTLE
  RegisterNettle(registry);
#else
  registry.Skip("nettle", "not built: it was not found when configuring (nettle-dev)");
#endif
  RegisterSha1sum(registry);
}

// "at least 2.5x", worded from the target's bound.
std::string AtLeast(const Bound& bound) {
  return Format("at least %.1fx", bound.value);
}

// The library's performance targets (bench/targets.h), each against the peer it names.
std::vector<Target> Targets() {
#if BLOWPIPE_BENCH_OPENSSL
  const bool sha_extensions = OpenSslUsesShaExtensions();
#else
  const bool sha_extensions = false;
#endif
  return {
      {Operation::kDecryptCFB8, 64 * kMiB, "", targets::kDecryptCFB8OverFastestPeer,
       AtLeast(targets::kDecryptCFB8OverFastestPeer) + " the fastest peer loop"},
      {Operation::kDecryptCBC, 64 * kMiB, "OpenSSL", targets::kDecryptCBCOverOpenSsl,
       AtLeast(targets::kDecryptCBCOverOpenSsl) + " OpenSSL's BF_cbc_encrypt decryption"},
      {Operation::kDecryptCBC, 64 * kMiB, "libgcrypt", targets::kDecryptCBCOverLibgcrypt,
       AtLeast(targets::kDecryptCBCOverLibgcrypt) + " libgcrypt's CBC decryption"},
      {Operation::kEncryptCFB8, 64 * kMiB, "OpenSSL", targets::kEncryptCFB8OverOpenSsl,
       AtLeast(targets::kEncryptCFB8OverOpenSsl) + " OpenSSL's serial word loop"},
      {Operation::kInit, sizeof kInitKey, "OpenSSL", targets::kInitOverOpenSsl,
       AtLeast(targets::kInitOverOpenSsl) + " OpenSSL's BF_set_key"},
      // Kept off the SHA extensions, OpenSSL is the peer of blowpipe's best kernel without them.
      sha_extensions
          ? Target{Operation::kSha1, 64 * kMiB, "OpenSSL", targets::kSha1OverOpenSsl,
                   AtLeast(targets::kSha1OverOpenSsl) + " OpenSSL's SHA1 on the SHA extensions"}
          : Target{Operation::kSha1, 64 * kMiB, "OpenSSL", targets::kSha1OverOpenSsl,
                   AtLeast(targets::kSha1OverOpenSsl) + " OpenSSL's SHA1 without SHA extensions",
                   Sha1LabelWithoutShaExtensions()},
      {Operation::kSha1File, 64 * kMiB, "sha1sum", targets::kSha1FileOverSha1sum,
       "the portable path at least sha1sum's speed, both as a process over the file",
       Sha1KernelLabel("portable")},
      // Both sides write into a buffer made once and reused; "blowpipe-string" is reported beside.
      {Operation::kBase64Encode, 16 * kMiB, "OpenSSL", targets::kBase64EncodeOverOpenSsl,
       "into a reused buffer " + AtLeast(targets::kBase64EncodeOverOpenSsl) +
           " EVP_EncodeBlock into one"},
      {Operation::kBase64Decode, 16 * kMiB, "OpenSSL", targets::kBase64DecodeOverOpenSsl,
       "into a reused buffer " + AtLeast(targets::kBase64DecodeOverOpenSsl) +
           " EVP_DecodeBlock into one"},
  };
}

std::string BenchmarkName(const Implementation& implementation, std::size_t size) {
  std::string size_label = SizeLabel(size);
  size_label.erase(std::remove(size_label.begin(), size_label.end(), ' '), size_label.end());
  return std::string(OperationName(implementation.description.operation)) + "/" +
         implementation.description.label + "/" +
         (IsPerCall(implementation.description.operation) ? "key" : size_label);
}

benchmark::TimeUnit UnitFor(Operation operation, std::size_t size) {
  if (IsPerCall(operation) || size < 64 * 1024) return benchmark::kMicrosecond;
  return benchmark::kMillisecond;
}

int Main(int argc, char** argv) {
  const Options options = TakeOptions(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

  Registry registry;
  RegisterPeers(registry);
  for (const auto& [peer, reason] : registry.Skipped()) {
    std::cerr << "skipped: " << peer << ": " << reason << "\n";
  }
  Workloads workloads(options.temp_dir);
  if (!CheckAgreement(registry, workloads, std::cerr)) {
    std::cerr << "bench_library: peers disagree with blowpipe; nothing is timed\n";
    return 1;
  }

  Collector collector;
  OutputLedger ledger;
  for (const Implementation& implementation : registry.Implementations()) {
    for (const std::size_t size : implementation.description.sizes) {
      const std::string name = BenchmarkName(implementation, size);
      collector.Expect(name, &implementation, size);
      const Operation operation = implementation.description.operation;
      benchmark::internal::Benchmark* benchmark =
          benchmark::RegisterBenchmark(name.c_str(), [&, operation, size](benchmark::State& state) {
            std::uint64_t digest = 0;
            try {
              digest = implementation.time(state, workloads.Get(operation, size));
            } catch (const std::exception& failure) {
              std::cerr << "bench_library: " << BenchmarkName(implementation, size) << ": "
                        << failure.what() << "\n";
              std::exit(1);
            }
            if (!ledger.Record(operation, size, implementation.description.label, digest,
                               std::cerr)) {
              std::exit(1);
            }
            if (IsPerCall(operation)) {
              state.SetItemsProcessed(state.iterations());
            } else {
              state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
            }
          });
      benchmark->UseRealTime()->Unit(UnitFor(operation, size));
      // A process per run varies more than a call does; more runs per repetition settle it.
      if (operation == Operation::kSha1File) benchmark->MinTime(0.5);
    }
  }
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();

  const std::vector<Measurement> results = collector.Results();
  if (results.empty()) return 0;
  const std::vector<Target> targets = Targets();
  int repetitions = 0;
  for (const Measurement& measurement : results) {
    repetitions = std::max(repetitions, static_cast<int>(measurement.seconds.size()));
  }
  std::cout << "\n";
  WriteSummary(results, targets, registry, repetitions, std::cout);
  if (!options.out_prefix.empty()) {
    std::ofstream summary(options.out_prefix + ".md");
    WriteSummary(results, targets, registry, repetitions, summary);
    std::ofstream headline(options.out_prefix + "-headline.md");
    WriteHeadlineTable(results, targets, headline);
    WritePlotData(results, options.out_prefix);
    if (!summary || !headline) {
      std::cerr << "bench_library: cannot write " << options.out_prefix << ".md\n";
      return 1;
    }
  }
  return 0;
}

}  // namespace
}  // namespace blowpipe::bench

int main(int argc, char** argv) {
  return blowpipe::bench::Main(argc, argv);
}
