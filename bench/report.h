// The figures of a library benchmark run: the medians of the timed repetitions, the summary of
// blowpipe against every peer with the targets they serve, and the data the plot is drawn from.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "bench/targets.h"

namespace blowpipe::bench {

// One implementation at one size: the time of one call in every repetition.
struct Measurement {
  const Implementation* implementation;
  std::size_t size;
  std::vector<double> seconds;

  double Median() const;
  // Bytes per second of the median; for per-call operations, calls per second.
  double Rate() const;
};

// Collects the repetitions of every benchmark it was told of, and shows on the console only
// each benchmark's median (or its one run when it ran once).
class Collector : public benchmark::ConsoleReporter {
 public:
  void Expect(const std::string& name, const Implementation* implementation, std::size_t size);
  void ReportRuns(const std::vector<Run>& runs) override;

  // Every expected benchmark that completed at least one repetition, in registration order.
  std::vector<Measurement> Results() const;

 private:
  std::vector<std::string> order_;
  std::map<std::string, Measurement> measurements_;
};

// A performance target: blowpipe at least `at_least.value` times as fast as the peer.
struct Target {
  Operation operation;
  std::size_t size;
  std::string peer_label;  // empty: the fastest peer measured
  Bound at_least;          // one of bench/targets.h
  std::string text;
  std::string subject_label = "blowpipe";
};

// The summary in Markdown: one table per operation (rate of each implementation, and blowpipe's
// speed as a multiple of each peer's), the targets with their verdicts, how each peer was
// called and which were skipped.
void WriteSummary(const std::vector<Measurement>& results, const std::vector<Target>& targets,
                  const Registry& registry, int repetitions, std::ostream& out);

// The headline table of a record: every operation at its headline size (64 MiB; Base64 16 MiB; Init
// per call), each implementation's rate, blowpipe's ratio to each peer, and the target's verdict.
void WriteHeadlineTable(const std::vector<Measurement>& results, const std::vector<Target>& targets,
                        std::ostream& out);

// For gnuplot: one file per operation, `<prefix>-<operation>.dat`, holding one block per
// implementation (a quoted label line, then "size MB/s" lines), two blank lines between blocks.
void WritePlotData(const std::vector<Measurement>& results, const std::string& prefix);

}  // namespace blowpipe::bench
