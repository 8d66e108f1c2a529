// The figures of a library benchmark run.
#include "bench/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <stdexcept>

#include "bench/kit.h"

namespace blowpipe::bench {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// Rates in MB/s (10^6 bytes), and Init in microseconds per call.
std::string RateText(const Measurement& measurement) {
  if (IsPerCall(measurement.implementation->description.operation)) {
    // The median is in seconds, so 0.0000125 becomes "12.50 µs".
    return Format("%.2f µs", measurement.Median() * 1e6);
  }
  const double rate = measurement.Rate() / 1e6;
  // The number of decimals falls as the rate grows, which keeps about three significant digits:
  // 3.456 gives "3.46 MB/s", 45.67 gives "45.7 MB/s" and 1234 gives "1234 MB/s".
  return Format(rate >= 100 ? "%.0f MB/s" : rate >= 10 ? "%.1f MB/s" : "%.2f MB/s", rate);
}

std::string RatioText(double ratio) {
  return Format(ratio >= 10 ? "%.1fx" : "%.2fx", ratio);
}

// How many times as fast `subject` is as `peer`.
double Ratio(const Measurement& subject, const Measurement& peer) {
  // Medians are times, where less is better, so the peer's goes on top: a peer at 0.2 s against a
  // subject at 0.1 s gives 2. Both measurements must be of the same operation and size for this to
  // mean anything.
  return peer.Median() / subject.Median();
}

// Returns the first match, or null when that combination was not measured. The pointer leads into
// `results`, so it holds only while that vector lives and is not changed.
const Measurement* Find(const std::vector<Measurement>& results, Operation operation,
                        std::size_t size, const std::string& label) {
  for (const Measurement& measurement : results) {
    const Description& description = measurement.implementation->description;
    if (description.operation == operation && measurement.size == size &&
        description.label == label) {
      return &measurement;
    }
  }
  return nullptr;
}

// Labels in the order they were registered: blowpipe's first, then the peers.
std::vector<std::string> Labels(const std::vector<Measurement>& results, bool subject) {
  std::vector<std::string> labels;
  for (const Measurement& measurement : results) {
    const Description& description = measurement.implementation->description;
    if (description.subject != subject) continue;
    // The linear search keeps the order of first appearance, which a sorted set would lose. The
    // table columns follow this order.
    if (std::find(labels.begin(), labels.end(), description.label) == labels.end()) {
      labels.push_back(description.label);
    }
  }
  return labels;
}

// The defaults stand for "not measured": Judge returns them as they are when either side is
// missing. `peer`, `ratio` and `met` mean something only when `measured` is true.
struct Verdict {
  std::string peer;  // the peer judged against
  double ratio = 0;
  bool measured = false;
  bool met = false;
};

Verdict Judge(const std::vector<Measurement>& results, const Target& target) {
  Verdict verdict;
  const Measurement* subject = Find(results, target.operation, target.size, target.subject_label);
  if (subject == nullptr) return verdict;
  const Measurement* peer = nullptr;
  if (target.peer_label.empty()) {
    for (const Measurement& measurement : results) {
      const Description& description = measurement.implementation->description;
      if (description.subject || description.operation != target.operation ||
          measurement.size != target.size) {
        continue;
      }
      if (peer == nullptr || measurement.Median() < peer->Median()) peer = &measurement;
    }
  } else {
    peer = Find(results, target.operation, target.size, target.peer_label);
  }
  if (peer == nullptr) return verdict;
  verdict.peer = peer->implementation->description.label;
  verdict.ratio = Ratio(*subject, *peer);
  verdict.measured = true;
  verdict.met = target.at_least.Met(verdict.ratio);
  return verdict;
}

// A target judged on a kernel other than the library's pick names it, since the tables' brackets
// beside it are the pick's.
std::string VerdictText(const Verdict& verdict, const Target& target) {
  if (!verdict.measured) return "not measured";
  const std::string subject =
      target.subject_label == "blowpipe" ? "" : "`" + target.subject_label + "` ";
  return subject + RatioText(verdict.ratio) + " vs " + verdict.peer + ", target " +
         Format("%.1fx", target.at_least.value) + ": " + (verdict.met ? "met" : "NOT MET");
}

// WriteHeadlineTable compares this size for equality with the measured ones. An operation that was
// not run at exactly this size gets no row there, so a change here must go along with the sizes
// that are benchmarked.
std::size_t HeadlineSize(Operation operation) {
  switch (operation) {
    case Operation::kInit:
      return sizeof kInitKey;
    case Operation::kBase64Encode:
    case Operation::kBase64Decode:
      return 16 * kMiB;
    default:
      return 64 * kMiB;
  }
}

void WriteRow(std::ostream& out, const std::vector<std::string>& cells) {
  out << "|";
  for (const std::string& cell : cells) out << " " << cell << " |";
  out << "\n";
}

// The first `text_columns` columns are text, aligned left; the rest are figures.
void WriteHeader(std::ostream& out, const std::vector<std::string>& cells,
                 std::size_t text_columns) {
  WriteRow(out, cells);
  out << "|";
  // Passing the full column count as `text_columns` aligns every column left, as the targets and
  // calls tables do.
  for (std::size_t i = 0; i < cells.size(); ++i) out << (i < text_columns ? "---|" : "--:|");
  out << "\n";
}

// One row: the subjects' rates, then each peer's rate and blowpipe's ratio to it.
std::vector<std::string> RowCells(const std::vector<Measurement>& results, Operation operation,
                                  std::size_t size, const std::vector<std::string>& subjects,
                                  const std::vector<std::string>& peers) {
  std::vector<std::string> cells;
  // The first subject label is the baseline of every ratio in the row, so the order of `subjects`
  // matters. The other subjects show their rates only.
  const Measurement* pick =
      subjects.empty() ? nullptr : Find(results, operation, size, subjects[0]);
  for (const std::string& label : subjects) {
    const Measurement* measurement = Find(results, operation, size, label);
    // A missing measurement still yields a cell. The row must have one cell per subject and peer,
    // in the header's order, or later figures would slide under the wrong column.
    cells.push_back(measurement == nullptr ? "–" : RateText(*measurement));
  }
  for (const std::string& label : peers) {
    const Measurement* measurement = Find(results, operation, size, label);
    if (measurement == nullptr) {
      cells.push_back("–");
    } else if (pick == nullptr) {
      // Without a baseline at this size there is nothing to divide by, so the peer's rate stands
      // alone.
      cells.push_back(RateText(*measurement));
    } else {
      cells.push_back(RateText(*measurement) + " (" + RatioText(Ratio(*pick, *measurement)) + ")");
    }
  }
  return cells;
}

}  // namespace

double Measurement::Median() const {
  // Without this return, an empty vector would take the even branch below and read before its
  // start.
  if (seconds.empty()) return NAN;
  // Sorting a copy leaves `seconds` in the order the repetitions ran and lets the method be const.
  std::vector<double> sorted = seconds;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t middle = sorted.size() / 2;
  // An odd count has one middle value, so {3, 1, 2} gives 2. An even count averages the two middle
  // ones, so {4, 1, 3, 2} gives 2.5.
  return sorted.size() % 2 == 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

double Measurement::Rate() const {
  const double per_call = Median();
  if (IsPerCall(implementation->description.operation)) return 1 / per_call;
  // For example, 67,108,864 bytes (64 MiB) at a median of 0.5 s give 134,217,728 bytes per second,
  // which RateText shows as "134 MB/s".
  return static_cast<double>(size) / per_call;
}

// `name` must equal the function name that the benchmark's runs report, since ReportRuns looks
// them up by it. Call this before the benchmarks run: times reported under an unknown name are
// dropped.
void Collector::Expect(const std::string& name, const Implementation* implementation,
                       std::size_t size) {
  order_.push_back(name);
  measurements_[name] = Measurement{implementation, size, {}};
}

void Collector::ReportRuns(const std::vector<Run>& runs) {
  std::vector<Run> shown;
  for (const Run& run : runs) {
    // A failed run is passed on so that the console shows its error, but its time is not recorded
    // and cannot distort a median.
    if (run.error_occurred) {
      shown.push_back(run);
      continue;
    }
    // Aggregates are computed from the repetitions. Recording them too would count them as further
    // repetitions, so they leave the loop here, and just the median is shown.
    if (run.run_type == Run::RT_Aggregate) {
      if (run.aggregate_name == "median") shown.push_back(run);
      continue;
    }
    // A benchmark that ran once has no median aggregate to show, so its single run is shown
    // instead. With more repetitions the single runs are recorded silently.
    if (run.repetitions <= 1) shown.push_back(run);
    const auto found = measurements_.find(run.run_name.function_name);
    if (found == measurements_.end() || run.iterations == 0) continue;
    // The library reports the total time over all iterations, so 2.0 s over 4 iterations is stored
    // as 0.5 s. The check above keeps the divisor from being zero.
    found->second.seconds.push_back(run.real_accumulated_time /
                                    static_cast<double>(run.iterations));
  }
  if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
}

std::vector<Measurement> Collector::Results() const {
  std::vector<Measurement> results;
  // The map is sorted by name, so `order_` supplies the registration order. Labels, and through it
  // the table columns, depend on that order.
  for (const std::string& name : order_) {
    const Measurement& measurement = measurements_.at(name);
    if (!measurement.seconds.empty()) results.push_back(measurement);
  }
  return results;
}

void WriteSummary(const std::vector<Measurement>& results, const std::vector<Target>& targets,
                  const Registry& registry, int repetitions, std::ostream& out) {
  const std::vector<std::string> subjects = Labels(results, true);
  const std::vector<std::string> peers = Labels(results, false);
  out << "Each figure is the median of " << repetitions
      << " repetitions, on the wall clock. Rates in MB/s (10^6 bytes per second) of input;"
         " Init in microseconds per call. In brackets: blowpipe's speed as a multiple of the"
         " peer's (above 1: blowpipe is faster).\n\n";

  for (const Operation operation : AllOperations()) {
    // The set removes duplicates and sorts, so each size gets one row, smallest first.
    std::set<std::size_t> sizes;
    for (const Measurement& measurement : results) {
      if (measurement.implementation->description.operation == operation) {
        sizes.insert(measurement.size);
      }
    }
    if (sizes.empty()) continue;
    // Only implementations with a result for this operation at some size get a column; otherwise
    // the table would carry columns of nothing but dashes. The first subject kept here becomes
    // RowCells' baseline.
    std::vector<std::string> present_subjects;
    std::vector<std::string> present_peers;
    for (const std::string& label : subjects) {
      for (const std::size_t size : sizes) {
        if (Find(results, operation, size, label) != nullptr) {
          present_subjects.push_back(label);
          break;
        }
      }
    }
    for (const std::string& label : peers) {
      for (const std::size_t size : sizes) {
        if (Find(results, operation, size, label) != nullptr) {
          present_peers.push_back(label);
          break;
        }
      }
    }
    out << "#### " << OperationName(operation) << "\n\n";
    std::vector<std::string> header = {"size"};
    header.insert(header.end(), present_subjects.begin(), present_subjects.end());
    header.insert(header.end(), present_peers.begin(), present_peers.end());
    WriteHeader(out, header, 1);
    for (const std::size_t size : sizes) {
      std::vector<std::string> cells = {IsPerCall(operation) ? "one key" : SizeLabel(size)};
      const std::vector<std::string> rest =
          RowCells(results, operation, size, present_subjects, present_peers);
      // The size cell comes first and RowCells' cells follow, matching the header built above from
      // the same two label lists.
      cells.insert(cells.end(), rest.begin(), rest.end());
      WriteRow(out, cells);
    }
    out << "\n";
  }

  out << "#### Targets\n\n";
  WriteHeader(out, {"operation", "target", "measured"}, 3);
  // Operations a narrowed run left out are not worth a row.
  auto ran = [&](Operation operation) {
    return std::any_of(results.begin(), results.end(), [&](const Measurement& measurement) {
      return measurement.implementation->description.operation == operation;
    });
  };
  for (const Target& target : targets) {
    if (!ran(target.operation)) continue;
    const std::string where =
        std::string(OperationName(target.operation)) +
        (IsPerCall(target.operation) ? "" : " over " + SizeLabel(target.size));
    WriteRow(out, {where, target.text, VerdictText(Judge(results, target), target)});
  }
  out << "\n#### How each was called\n\n";
  WriteHeader(out, {"operation", "implementation", "call"}, 3);
  for (const Implementation& implementation : registry.Implementations()) {
    const Description& description = implementation.description;
    if (!ran(description.operation)) continue;
    // The library is added only where it tells more than the label: label "sha1sum" of library
    // "coreutils" becomes "sha1sum (coreutils)".
    const std::string who = description.label == description.library
                                ? description.label
                                : description.label + " (" + description.library + ")";
    WriteRow(out, {OperationName(description.operation), who, description.method});
  }
  if (!registry.Skipped().empty()) {
    out << "\nSkipped:\n";
    for (const auto& [peer, reason] : registry.Skipped())
      out << "- " << peer << ": " << reason << "\n";
  }
}

void WriteHeadlineTable(const std::vector<Measurement>& results, const std::vector<Target>& targets,
                        std::ostream& out) {
  const std::vector<std::string> subjects = Labels(results, true);
  const std::vector<std::string> peers = Labels(results, false);
  std::vector<std::string> header = {"operation", "size"};
  header.insert(header.end(), subjects.begin(), subjects.end());
  header.insert(header.end(), peers.begin(), peers.end());
  header.push_back("target");
  WriteHeader(out, header, 2);
  for (const Operation operation : AllOperations()) {
    const std::size_t size = HeadlineSize(operation);
    bool any = false;
    for (const Measurement& measurement : results) {
      const Description& description = measurement.implementation->description;
      any = any || (description.operation == operation && measurement.size == size);
    }
    if (!any) continue;
    std::vector<std::string> cells = {OperationName(operation),
                                      IsPerCall(operation) ? "one key" : SizeLabel(size)};
    const std::vector<std::string> rest = RowCells(results, operation, size, subjects, peers);
    cells.insert(cells.end(), rest.begin(), rest.end());
    std::string verdicts;
    for (const Target& target : targets) {
      if (target.operation != operation || target.size != size) continue;
      const Verdict verdict = Judge(results, target);
      if (!verdicts.empty()) verdicts += "; ";
      verdicts += Format("≥ %.1fx ", target.at_least.value) +
                  (target.peer_label.empty() ? "fastest peer" : target.peer_label) + ": " +
                  (!verdict.measured ? "not measured"
                   : verdict.met     ? "met"
                                     : "not met");
    }
    cells.push_back(verdicts.empty() ? "–" : verdicts);
    WriteRow(out, cells);
  }
}

void WritePlotData(const std::vector<Measurement>& results, const std::string& prefix) {
  for (const Operation operation : AllOperations()) {
    // Per-call operations have no curve over sizes, so they get no file.
    if (IsPerCall(operation)) continue;
    std::vector<std::string> labels;
    for (const Measurement& measurement : results) {
      const Description& description = measurement.implementation->description;
      if (description.operation == operation &&
          std::find(labels.begin(), labels.end(), description.label) == labels.end()) {
        labels.push_back(description.label);
      }
    }
    if (labels.empty()) continue;
    const std::string path = prefix + "-" + OperationName(operation) + ".dat";
    std::ofstream file(path);
    for (const std::string& label : labels) {
      // The loop variable is a reference, so comparing addresses tells the first label from the
      // rest. The separator goes before each later block, which leaves none at the end of the
      // file.
      if (&label != &labels.front()) file << "\n\n";
      file << "\"" << label << "\"\n";
      for (const Measurement& measurement : results) {
        const Description& description = measurement.implementation->description;
        if (description.operation != operation || description.label != label) continue;
        file << measurement.size << " " << measurement.Rate() / 1e6 << "\n";
      }
    }
    // A failed open puts the stream in a failed state that lasts through the writes, so this one
    // check reports it. Files already written for earlier operations stay in place when this
    // throws.
    if (!file) throw std::runtime_error("cannot write " + path);
  }
}

}  // namespace blowpipe::bench
