// bench_filter: the blowpipe program end to end, beside a peer filter on OpenSSL's block
// function with the same I/O, beside that I/O alone, and beside DecryptCFB8 in memory over the
// same input; then blowpipe fed by a producer at a fixed rate. Each case runs once per round;
// the figures are medians over the rounds, and every output is checked. First, on small
// inputs, one process per input: there the start of a process is most of its time, so
// blowpipe is timed beside cat, the least a process that copies its input can cost.
//
// Options:
//   --tmpdir=DIR       where the files are made (default: bench-tmp); removed at the end
//   --out=PREFIX       also write PREFIX.md (summary), PREFIX.tsv (every run) and
//                      PREFIX-DecryptCFB8.dat (the filters' points for the plot)
//   --runs=N           rounds (default 5)
//   --mib=N            input size in MiB (default 256)
//   --paced_mib=N      input size of the rate-limited case (default 64)
//   --paced_rate=R     the producer's rate in bytes per second (default 20000000)
//   --process_rounds=N rounds of the one-process case (default 200; 0 leaves it out)
//   --process_only     the one-process case alone
//   --spill_mib=N      input size of the memory-budget case (default 1024; 0 leaves it out)
//   --spill_budget_mib=N  its budget, BLOWPIPE_MEMORY (default 128)
//   --spill_only       the memory-budget case alone
//   --blowpipe=PATH, --peer_filter=PATH, --io_floor=PATH, --launcher=PATH
//                      the programs (default: this build's)
//   --cat=PATH         the cat beside it (default: the one on PATH)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/blowpipe_api.h"
#include "bench/filter_io.h"
#include "bench/harness.h"
#include "bench/kit.h"
#include "bench/process.h"
#include "bench/targets.h"
#include "spawn/process_runner.h"

#ifndef BLOWPIPE_BENCH_BLOWPIPE_PROGRAM
#error "the build names the programs"
#endif

namespace blowpipe::bench {
namespace {

// Sizes here are in bytes and binary units, while rates are printed in decimal MB/s.
constexpr std::size_t kMiB = 1024 * 1024;
// The producer's write size is also the step of its pacing: at the default 20000000 bytes per
// second, a 16384-byte chunk falls due about every 0.82 ms.
constexpr std::size_t kProducerChunk = 16 * 1024;
// Outputs are read and compared in pieces of this size, so a check needs 1 MiB of buffer however
// large the output is.
constexpr std::size_t kCompareChunk = 1 << 20;
// The key setting handed to both filters; its first byte keys them.
constexpr char kKeySetting[] = "c35a17e09b42d86f\n";
// Must stay equal to the first two hex digits of kKeySetting. The filters get their key through
// the file and this program's own Blowfish gets this byte; if the two differed, the decrypted
// outputs would fail their checks.
constexpr std::uint8_t kKeyByte = 0xC3;
// A fixed seed gives the same input on each run of the program, so figures from different runs are
// over the same bytes. ProcessBench adds the input size to it.
constexpr std::uint64_t kInputSeed = 0xB10F1500;

struct Options {
  std::string temp_dir = "bench-tmp";
  std::string out_prefix;
  int runs = 5;
  std::size_t size = 256 * kMiB;
  std::size_t paced_size = 64 * kMiB;
  double paced_rate = 20e6;
  int process_rounds = 200;
  bool process_only = false;
  std::size_t spill_size = 1024 * kMiB;
  std::size_t spill_budget = 128 * kMiB;
  bool spill_only = false;
  std::string blowpipe = BLOWPIPE_BENCH_BLOWPIPE_PROGRAM;
  std::string peer_filter = BLOWPIPE_BENCH_PEER_FILTER_PROGRAM;
  std::string io_floor = BLOWPIPE_BENCH_IO_FLOOR_PROGRAM;
  std::string launcher = BLOWPIPE_BENCH_LAUNCH_PROGRAM;
  // Empty means that RunProcessCase looks cat up on PATH.
  std::string cat;
};

Options ParseOptions(int argc, char** argv) {
  Options options;
  OptionParser parser("bench/bench_filter.cpp");
  parser.Text("tmpdir", &options.temp_dir);
  parser.Text("out", &options.out_prefix);
  parser.Count("runs", &options.runs, 1);
  parser.MiB("mib", &options.size, 1);
  parser.MiB("paced_mib", &options.paced_size, 1);
  parser.Number("paced_rate", &options.paced_rate, 1.0);
  parser.Count("process_rounds", &options.process_rounds, 0);
  parser.Flag("process_only", &options.process_only);
  parser.MiB("spill_mib", &options.spill_size, 0);
  parser.MiB("spill_budget_mib", &options.spill_budget, 1);
  parser.Flag("spill_only", &options.spill_only);
  parser.Text("cat", &options.cat);
  parser.Text("blowpipe", &options.blowpipe);
  parser.Text("peer_filter", &options.peer_filter);
  parser.Text("io_floor", &options.io_floor);
  parser.Text("launcher", &options.launcher);
  parser.Parse(argc, argv);
  return options;
}

struct Pipe {
  Descriptor read_end;
  Descriptor write_end;
};

// Both ends are close-on-exec: a write end left open in some other program would keep the reader
// from ever seeing end of file. The flag does nothing for a fork without exec, which is why
// StartProducer closes descriptors by hand.
void MakePipe(Pipe& pipe) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  pipe.read_end = Descriptor(ends[0]);
  pipe.write_end = Descriptor(ends[1]);
}

// Turns a bad exit of a child into an exception, which ends the whole benchmark: a time taken from
// a failed program is not reported.
void RequireClean(const ExitReport& report, const std::string& who) {
  std::string how;
  if (!ExitedCleanly(report, &how)) throw std::runtime_error(who + " ended with " + how);
}

// A measured program started through bench_launch, which reports its wait status, start and
// end, and peak memory once it has ended.
struct Launched {
  // The pid is that of bench_launch, not of the measured program, whose own status comes through
  // `report`. Each launch has to be completed with FinishLaunch, which reaps the launcher.
  pid_t launcher;
  Descriptor report;
};

// `start` and `end` have to be on the clock MonotonicSeconds reads, since PipeToPipe and Paced
// combine them with times taken from it.
struct Finished {
  double start;
  double end;
  long max_rss_kib;
};

Launched StartLaunch(const std::string& launcher, const std::string& program, int input, int output,
                     const std::vector<std::string>& environment) {
  Pipe report;
  MakePipe(report);
  const pid_t pid =
      Spawn(launcher, {launcher, "3", program}, input, output, environment, report.write_end.get());
  // Only the read end leaves this function. The write end closes as `report` goes out of scope, so
  // this process holds no copy that would keep FinishLaunch from reaching end of file.
  return {pid, std::move(report.read_end)};
}

Finished FinishLaunch(Launched& launched, const std::string& program) {
  // Waiting before reading works because the report is one short line: it fits in the pipe's
  // buffer, so the launcher need not wait for a reader, and the bytes stay readable after it has
  // exited.
  RequireClean(WaitFor(launched.launcher), "bench_launch");
  std::string line;
  char chunk[128];
  for (;;) {
    const ssize_t got = read(launched.report.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    line.append(chunk, static_cast<std::size_t>(got));
  }
  int status = 0;
  Finished finished{};
  // A report such as "0 12.5 13.75 20480" gives status 0, a run of 1.25 s and a peak of 20480 KiB.
  // An empty or cut-off line converts fewer than four fields and is refused.
  if (std::sscanf(line.c_str(), "%d %lf %lf %ld", &status, &finished.start, &finished.end,
                  &finished.max_rss_kib) != 4) {
    throw std::runtime_error("bench_launch reported nothing for " + program);
  }
  // The program's wait status is wrapped as if it had been waited for here, so it goes through the
  // same test as a direct child. The launcher's own exit was tested first, separately.
  ExitReport report{};
  report.status = status;
  RequireClean(report, program);
  return finished;
}

// Fields that a case does not measure stay 0, and the reports take a peak of 0 to mean that there
// is no memory figure.
struct Sample {
  double seconds = 0;          // start of the filter to its exit and the last output byte
  double after_last_byte = 0;  // the paced case: the producer's last byte to the filter's exit
  long max_rss_kib = 0;        // the filter's peak resident memory
};

// A producer process writing `size` bytes of `data` into `write_end`, at `rate` bytes per
// second when that is positive; it stores the moment its last byte was taken by the pipe in
// `*last_byte_time`. Descriptors in `close_in_child` are not the producer's to hold.
pid_t StartProducer(int write_end, const std::vector<int>& close_in_child, const std::uint8_t* data,
                    std::size_t size, double rate, volatile double* last_byte_time) {
  // The child runs on without an exec, so it reads `data` straight from its copy of this process's
  // memory and needs no input file.
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid > 0) return pid;
  // Close-on-exec does not help here. If the child kept the input pipe's read end, it could block
  // for ever on a full pipe after the filter had died; if it kept the output pipe's write end, the
  // drain would see no end of file until the producer exited.
  for (const int fd : close_in_child) close(fd);
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (std::size_t done = 0; done < size;) {
    if (rate > 0) {
      // Each chunk is due at an absolute time, start + done / rate, so the lateness of one write
      // does not add to the next. The first chunk is due at once. For example, 40960000 bytes at
      // 20000000 per second are due 2.048 s after the start.
      const double due = static_cast<double>(done) / rate;
      timespec wake = start;
      wake.tv_sec += static_cast<time_t>(due);
      wake.tv_nsec += static_cast<long>((due - std::floor(due)) * 1e9);
      // Two parts below a second can add up to more than one: a start at 960000000 ns plus
      // 48000000 ns makes 1008000000, carried to one more second and 8000000 ns. clock_nanosleep
      // rejects a nanosecond field of 1000000000 or more.
      if (wake.tv_nsec >= 1000000000L) {
        wake.tv_sec += 1;
        wake.tv_nsec -= 1000000000L;
      }
      // clock_nanosleep returns the error itself instead of setting errno. As the wake time is
      // absolute, a sleep broken by a signal is simply repeated without growing longer.
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
      }
    }
    // This blocks while the pipe is full, so a slow filter holds the producer back. Chunks that
    // are overdue then go out without sleeping until the schedule is met again.
    const ssize_t put = write(write_end, data + done, std::min(size - done, kProducerChunk));
    if (put < 0 && errno == EINTR) continue;
    // A filter that stops reading early shows up here or as a SIGPIPE; either way the producer
    // does not end cleanly and the parent's RequireClean reports it.
    if (put <= 0) _exit(1);
    done += static_cast<std::size_t>(put);
  }
  *last_byte_time = MonotonicSeconds();
  // The time is stored before this close. A filter that reads to end of input cannot finish before
  // the close, so its exit comes after the stored moment.
  close(write_end);
  // _exit skips the destructors and stdio flushing of the copied process. A normal exit could
  // repeat output the parent still has buffered.
  _exit(0);
}

// Holds the large input in memory and on disk, the reference plaintext and the scratch files for
// the large cases. DecryptInMemory must run before a case that checks against the plaintext. The
// cases share one output file and one slot for the producer's time, so they can only run one after
// another.
class FilterBench {
 public:
  explicit FilterBench(const Options& options) : options_(options), scratch_(options.temp_dir) {
    key_path_ = scratch_.Path("key.hex");
    input_path_ = scratch_.Path("input.bin");
    output_path_ = scratch_.Path("output.bin");
    // The size leaves out the terminating NUL, so the file ends with the newline.
    WriteWhole(key_path_, reinterpret_cast<const std::uint8_t*>(kKeySetting),
               sizeof kKeySetting - 1);
    ciphertext_.resize(options_.size);
    // Random bytes serve as ciphertext because CFB8 decrypts any byte string; no encryption step
    // is needed to make a valid input.
    FillRandom(ciphertext_.data(), ciphertext_.size(), kInputSeed);
    WriteWhole(input_path_, ciphertext_.data(), ciphertext_.size());
    work_.resize(options_.size);
    // The producer is a forked process, and a store to ordinary memory there would change only its
    // own copy. A shared anonymous mapping lets the parent read the time the child wrote.
    void* shared =
        mmap(nullptr, sizeof(double), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) throw std::runtime_error("mmap failed");
    last_byte_time_ = static_cast<volatile double*>(shared);
  }

  ~FilterBench() { munmap(const_cast<double*>(last_byte_time_), sizeof(double)); }

  // One pass of DecryptCFB8 in place over a fresh copy of the input, keyed as the filter keys.
  // The first pass gives the plaintext every later output is checked against.
  Sample DecryptInMemory() {
    // The decryption is in place, so each pass needs the ciphertext put back first. The copy is
    // made before the clock starts, while the key setup is inside the measured time, as it is for
    // a filter process.
    std::memcpy(work_.data(), ciphertext_.data(), ciphertext_.size());
    const double start = MonotonicSeconds();
    Blowfish cipher;
    cipher.Init(&kKeyByte, 8, nullptr);
    // The count parameter is a signed 32-bit integer, so larger inputs are split. With --mib=4096
    // the pieces are 2147483647, 2147483647 and 2 bytes. The split relies on `cipher` carrying its
    // feedback from one call to the next.
    constexpr std::size_t kMaxCount = std::numeric_limits<std::int32_t>::max();
    for (std::size_t done = 0; done < work_.size();) {
      const std::size_t piece = std::min(work_.size() - done, kMaxCount);
      cipher.DecryptCFB8(work_.data() + done, work_.data() + done,
                         static_cast<std::int32_t>(piece));
      done += piece;
    }
    const double seconds = MonotonicSeconds() - start;
    // An empty plaintext_ marks the first pass, since the input is at least 1 MiB. Later passes
    // are compared with it, outside the measured time.
    if (plaintext_.empty()) {
      plaintext_ = work_;
    } else if (work_ != plaintext_) {
      throw std::runtime_error("DecryptCFB8 gave other plaintext than in its first run");
    }
    return {seconds, 0, 0};
  }

  // There is nothing to point to until DecryptInMemory has run once.
  const std::uint8_t* Plaintext() const { return plaintext_.data(); }
  const std::uint8_t* Ciphertext() const { return ciphertext_.data(); }

  // `program` from the input file to the output file; its output must equal `expected`.
  Sample FileToFile(const std::string& program, const std::uint8_t* expected) {
    Descriptor input = OpenOrThrow(input_path_, O_RDONLY);
    // O_TRUNC empties the file left by the previous case; otherwise a program that wrote nothing
    // could pass the check on old output.
    Descriptor output = OpenOrThrow(output_path_, O_WRONLY | O_CREAT | O_TRUNC);
    Launched launched =
        StartLaunch(options_.launcher, program, input.get(), output.get(), Environment());
    const Finished finished = FinishLaunch(launched, program);
    // The check comes after the program has ended, and the times come from the launcher's report,
    // so comparing the output adds nothing to the figure.
    if (!FileHolds(output_path_, expected, options_.size)) {
      throw std::runtime_error(program + " wrote other output than expected, file to file");
    }
    return {finished.end - finished.start, 0, finished.max_rss_kib};
  }

  // `program` between a producer process writing the input into a pipe and this process
  // draining its output pipe.
  Sample PipeToPipe(const std::string& program, const std::uint8_t* expected) {
    Pipe input;
    Pipe output;
    MakePipe(input);
    MakePipe(output);
    const pid_t producer =
        StartProducer(input.write_end.get(),
                      {input.read_end.get(), output.read_end.get(), output.write_end.get()},
                      ciphertext_.data(), ciphertext_.size(), 0, last_byte_time_);
    // The parent's copy has to go, or the filter would wait for ever for the end of its input
    // after the producer had finished.
    input.write_end.Close();
    Launched launched = StartLaunch(options_.launcher, program, input.read_end.get(),
                                    output.write_end.get(), Environment());
    // With this copy gone, the filter's exit breaks the pipe and stops the producer. Closing the
    // output's write end in the same way lets the drain below see end of file.
    input.read_end.Close();
    output.write_end.Close();
    // The output must be drained before waiting for the filter: once the pipe was full, the filter
    // would block in its write and never exit.
    const bool equal = DrainAndCompare(output.read_end.get(), expected, options_.size);
    const double drained = MonotonicSeconds();
    const Finished finished = FinishLaunch(launched, program);
    RequireClean(WaitFor(producer), "the producer");
    // A mismatch is reported only after both children have been reaped and tested, so a filter
    // that crashed is reported by how it ended and not as wrong output.
    if (!equal) throw std::runtime_error(program + " wrote other output than expected, pipes");
    // The run ends at the later of the filter's exit and the last read here, because bytes can
    // still be in the pipe when the filter has gone.
    return {std::max(finished.end, drained) - finished.start, 0, finished.max_rss_kib};
  }

  // blowpipe fed through a pipe at the paced rate, writing to a file.
  Sample Paced(const std::string& program) {
    // The case uses the first paced_size bytes of the large input. CFB8 decrypts from front to
    // back, each byte depending only on ciphertext up to it, so the matching start of the
    // plaintext is the right output.
    Pipe input;
    MakePipe(input);
    Descriptor output = OpenOrThrow(output_path_, O_WRONLY | O_CREAT | O_TRUNC);
    *last_byte_time_ = 0;
    const pid_t producer = StartProducer(input.write_end.get(),
                                         {input.read_end.get(), output.get()}, ciphertext_.data(),
                                         options_.paced_size, options_.paced_rate, last_byte_time_);
    // As in PipeToPipe, the filter sees end of input only when no process holds this end open.
    input.write_end.Close();
    Launched launched =
        StartLaunch(options_.launcher, program, input.read_end.get(), output.get(), Environment());
    input.read_end.Close();
    const Finished finished = FinishLaunch(launched, program);
    RequireClean(WaitFor(producer), "the producer");
    if (!FileHolds(output_path_, plaintext_.data(), options_.paced_size)) {
      throw std::runtime_error(program + " wrote other output than expected, paced");
    }
    // The shared time is read after the producer has been reaped, so its value is final.
    return {finished.end - finished.start, finished.end - *last_byte_time_, finished.max_rss_kib};
  }

  // The output side's floor for the paced case: its plaintext in 256-byte writes to a file.
  Sample WriteFloor() {
    // Opening the file is left out of the time. The result is added to the 0.3 s allowance in the
    // paced target, so the filter is not charged for what writing its output costs by itself.
    Descriptor output = OpenOrThrow(output_path_, O_WRONLY | O_CREAT | O_TRUNC);
    const double start = MonotonicSeconds();
    if (WriteIn256ByteBlocks(output.get(), plaintext_.data(), options_.paced_size) != 0) {
      throw std::runtime_error("cannot write " + output_path_);
    }
    return {MonotonicSeconds() - start, 0, 0};
  }

 private:
  // The programs get the path of the key file, not the key. The I/O floor is started with the same
  // environment as the filters.
  std::vector<std::string> Environment() const { return {"BLOWPIPE_KEY_FILE=" + key_path_}; }

  static bool DrainAndCompare(int fd, const std::uint8_t* expected, std::size_t size) {
    std::vector<std::uint8_t> chunk(kCompareChunk);
    std::size_t done = 0;
    bool equal = true;
    for (;;) {
      const ssize_t got = read(fd, chunk.data(), chunk.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      const std::size_t n = static_cast<std::size_t>(got);
      // Reading goes on after a mismatch so that the filter can finish and its exit can be judged.
      // The order of the tests matters: a known mismatch or too much output stops the expression
      // before memcmp could read past `expected`.
      equal = equal && done + n <= size && std::memcmp(chunk.data(), expected + done, n) == 0;
      done += n;
    }
    return equal && done == size;
  }

  const Options& options_;
  Scratch scratch_;
  std::string key_path_;
  std::string input_path_;
  std::string output_path_;
  std::vector<std::uint8_t> ciphertext_;
  std::vector<std::uint8_t> plaintext_;
  std::vector<std::uint8_t> work_;
  volatile double* last_byte_time_ = nullptr;
};

// A target of this program, judged: what it asks, what was measured, whether it was met.
struct Judged {
  std::string target;
  std::string measured;
  bool met;
};

const char* VerdictText(bool met) {
  return met ? "met" : "NOT MET";
}

constexpr char kTargetsHeader[] = "| target | measured | |\n|---|---|---|\n";

std::string TargetRow(const Judged& judged) {
  return "| " + judged.target + " | " + judged.measured + " | " + VerdictText(judged.met) + " |\n";
}

// The most resident memory, in KiB, that a run holding `held` bytes may take.
double MemoryLimitKiB(std::size_t held) {
  return (static_cast<double>(held) + targets::kMemoryOverInputMiB.value * kMiB) / 1024;
}

bool MemoryMet(double peak_kib, std::size_t held) {
  return targets::kMemoryOverInputMiB.Met((peak_kib * 1024 - static_cast<double>(held)) / kMiB);
}

// One process per input, on inputs small enough that starting the process is most of its time.
// blowpipe, cat and the peer filter take turns on the same file within each round, the first of
// them changing from round to round, so that a change of the machine's load reaches all three
// alike. Each is timed from before its fork to its reaping, and its output checked.
class ProcessBench {
 public:
  struct Program {
    std::string name;
    std::string path;
    bool decrypts;  // its output is the plaintext; cat's is its input
  };

  // The small inputs the targets name.
  static constexpr std::size_t kSizes[] = {1024, 16 * 1024};

  ProcessBench(const Options& options, std::vector<Program> programs)
      : options_(options), scratch_(options.temp_dir), programs_(std::move(programs)) {
    key_path_ = scratch_.Path("key.hex");
    output_path_ = scratch_.Path("output.bin");
    WriteWhole(key_path_, reinterpret_cast<const std::uint8_t*>(kKeySetting),
               sizeof kKeySetting - 1);
  }

  const std::vector<Program>& Programs() const { return programs_; }

  // seconds[program][round] at `size`.
  std::vector<std::vector<double>> Run(std::size_t size) {
    // The expected output is computed here by Blowfish directly, so a filter is checked against
    // the library call and not against another program.
    std::vector<std::uint8_t> ciphertext(size);
    FillRandom(ciphertext.data(), size, kInputSeed + size);
    std::vector<std::uint8_t> plaintext = ciphertext;
    Blowfish cipher;
    cipher.Init(&kKeyByte, 8, nullptr);
    cipher.DecryptCFB8(plaintext.data(), plaintext.data(), static_cast<std::int32_t>(size));
    const std::string input_path = scratch_.Path("input-" + std::to_string(size) + ".bin");
    WriteWhole(input_path, ciphertext.data(), size);

    std::vector<std::vector<double>> seconds(programs_.size());
    for (int round = 0; round < options_.process_rounds; ++round) {
      for (std::size_t turn = 0; turn < programs_.size(); ++turn) {
        // With three programs, round 0 runs 0, 1, 2, round 1 runs 1, 2, 0 and round 2 runs 2, 0,
        // 1. Each program still runs exactly once a round, so its results stay in round order.
        const std::size_t index = (turn + static_cast<std::size_t>(round)) % programs_.size();
        const Program& program = programs_[index];
        seconds[index].push_back(Once(program, input_path));
        const std::vector<std::uint8_t>& expected = program.decrypts ? plaintext : ciphertext;
        if (!FileHolds(output_path_, expected.data(), size)) {
          throw std::runtime_error(program.name + " wrote other output than expected, one " +
                                   SizeLabel(size) + " process");
        }
      }
    }
    return seconds;
  }

 private:
  // The program is started directly and not through bench_launch, whose own start would weigh
  // heavily in so short a time. The price is that no peak memory is known. The files are opened
  // before the clock starts.
  double Once(const Program& program, const std::string& input_path) {
    Descriptor input = OpenOrThrow(input_path, O_RDONLY);
    Descriptor output = OpenOrThrow(output_path_, O_WRONLY | O_CREAT | O_TRUNC);
    const double start = MonotonicSeconds();
    const pid_t pid = Spawn(program.path, {program.path}, input.get(), output.get(),
                            {"BLOWPIPE_KEY_FILE=" + key_path_});
    const ExitReport report = WaitFor(pid);
    const double seconds = MonotonicSeconds() - start;
    // Tested after the clock has been read, so the test costs the figure nothing.
    RequireClean(report, program.name);
    return seconds;
  }

  const Options& options_;
  Scratch scratch_;
  std::vector<Program> programs_;
  std::string key_path_;
  std::string output_path_;
};

// The one-process case: its summary (a table with the targets) and its rows of every run.
struct ProcessResults {
  std::string summary;
  std::string rows;
};

ProcessResults RunProcessCase(const Options& options, bool have_peer) {
  std::vector<ProcessBench::Program> programs = {
      {"blowpipe", options.blowpipe, true},
      {"cat", options.cat.empty() ? test::FindProgram("cat") : options.cat, false}};
  if (programs[1].path.empty()) throw std::runtime_error("no cat on PATH (coreutils)");
  if (have_peer) programs.push_back({"OpenSSL peer filter", options.peer_filter, true});
  // Where blowpipe must be, as a multiple of cat's time, at each size.
  const std::map<std::size_t, Bound> over_cat = {{1024, targets::kOneKiBProcessOverCat},
                                                 {16 * 1024, targets::kSixteenKiBProcessOverCat}};

  const std::string load_before = MachineLoad();
  ProcessBench bench(options, programs);
  std::ostringstream table;
  std::ostringstream rows;
  table << "| input | blowpipe | cat | " << (have_peer ? "OpenSSL peer filter | " : "")
        << "blowpipe / cat | " << (have_peer ? "peer filter / cat | " : "") << "target | |\n";
  table << "|---|--:|--:|" << (have_peer ? "--:|" : "") << "--:|" << (have_peer ? "--:|" : "")
        << "---|---|\n";
  for (const std::size_t size : ProcessBench::kSizes) {
    const std::vector<std::vector<double>> seconds = bench.Run(size);
    std::vector<double> medians;
    for (std::size_t i = 0; i < programs.size(); ++i) {
      medians.push_back(Median(seconds[i]));
      std::cerr << "one process, " << SizeLabel(size) << ": " << programs[i].name << ": "
                << Milliseconds(medians.back(), 3) << " (median of " << seconds[i].size() << ")\n";
      for (std::size_t round = 0; round < seconds[i].size(); ++round) {
        rows << "one process: " << programs[i].name << "\t" << round + 1 << "\t" << size << "\t"
             << seconds[i][round] << "\t0\t0\n";
      }
    }
    const double ratio = medians[0] / medians[1];
    const Bound target = over_cat.at(size);
    table << "| " << SizeLabel(size) << " | " << Milliseconds(medians[0], 3) << " | "
          << Milliseconds(medians[1], 3) << " | ";
    if (have_peer) table << Milliseconds(medians[2], 3) << " | ";
    table << Format("%.2fx", ratio) << " | ";
    if (have_peer) table << Format("%.2fx", medians[2] / medians[1]) << " | ";
    table << Format("at most %.1fx cat", target.value) << " | " << VerdictText(target.Met(ratio))
          << " |\n";
  }
  const std::string load_after = MachineLoad();

  std::ostringstream summary;
  summary << "#### One process per input\n\n"
          << "Median wall time of " << options.process_rounds << " rounds, from before the fork "
          << "to the reaping, with blowpipe, cat" << (have_peer ? " and the peer filter" : "")
          << " taking turns on the same file in each round, output to a file. Load average "
          << load_before << " before, " << load_after << " after. Every output was checked.\n\n"
          << table.str();
  return {summary.str(), rows.str()};
}

// The memory-budget case: blowpipe file to file on one input, held in memory (the budget the
// machine gives) and with a budget an eighth of it or less, so that most of it goes through the
// spill file, taking turns within each round. Every output is checked.
struct SpillResults {
  std::string summary;
  std::string rows;
};

SpillResults RunSpillCase(const Options& options) {
  Scratch scratch(options.temp_dir);
  const std::string key_path = scratch.Path("key.hex");
  const std::string input_path = scratch.Path("spill-input.bin");
  const std::string output_path = scratch.Path("spill-output.bin");
  const std::string spill_directory = scratch.Path("spill");
  std::filesystem::create_directories(spill_directory);
  WriteWhole(key_path, reinterpret_cast<const std::uint8_t*>(kKeySetting), sizeof kKeySetting - 1);
  std::vector<std::uint8_t> text(options.spill_size);
  FillRandom(text.data(), text.size(), kInputSeed + 1);
  WriteWhole(input_path, text.data(), text.size());
  {
    Blowfish cipher;
    cipher.Init(&kKeyByte, 8, nullptr);
    cipher.DecryptCFB8(std::span(text), std::span(text));  // now the plaintext to check against
  }
  std::vector<std::string> held_environment = {"BLOWPIPE_KEY_FILE=" + key_path};
  // A forced kernel set reaches both, so that one CPU can stand in for another's kernels.
  if (const char* kernels = std::getenv("BLOWPIPE_KERNELS")) {
    held_environment.push_back(std::string("BLOWPIPE_KERNELS=") + kernels);
  }
  std::vector<std::string> spilled_environment = held_environment;
  spilled_environment.push_back("BLOWPIPE_MEMORY=" + std::to_string(options.spill_budget));
  spilled_environment.push_back("TMPDIR=" + spill_directory);

  const std::string held_name = "blowpipe, file to file, held in memory";
  const std::string spilled_name =
      "blowpipe, file to file, budget " + SizeLabel(options.spill_budget) + " (BLOWPIPE_MEMORY)";
  const auto run = [&](const std::vector<std::string>& environment) {
    Descriptor input = OpenOrThrow(input_path, O_RDONLY);
    Descriptor output = OpenOrThrow(output_path, O_WRONLY | O_CREAT | O_TRUNC);
    Launched launched =
        StartLaunch(options.launcher, options.blowpipe, input.get(), output.get(), environment);
    const Finished finished = FinishLaunch(launched, options.blowpipe);
    if (!FileHolds(output_path, text.data(), text.size())) {
      throw std::runtime_error("blowpipe wrote other output than expected, memory-budget case");
    }
    if (!std::filesystem::is_empty(spill_directory)) {
      throw std::runtime_error("blowpipe left a file in its spill directory");
    }
    return Sample{finished.end - finished.start, 0, finished.max_rss_kib};
  };

  const std::string load_before = MachineLoad();
  std::vector<Sample> held;
  std::vector<Sample> spilled;
  for (int round = 0; round < options.runs; ++round) {
    // The first of the two changes from round to round, so a change of load reaches both alike.
    for (int turn = 0; turn < 2; ++turn) {
      const bool spill_turn = (round + turn) % 2 == 1;
      const Sample sample = run(spill_turn ? spilled_environment : held_environment);
      (spill_turn ? spilled : held).push_back(sample);
      std::cerr << "round " << round + 1 << "/" << options.runs << ": "
                << (spill_turn ? spilled_name : held_name) << ": " << Seconds(sample.seconds)
                << ", peak " << KiBAsMiB(static_cast<double>(sample.max_rss_kib)) << "\n";
    }
  }
  const std::string load_after = MachineLoad();

  std::ostringstream summary;
  std::ostringstream rows;
  summary << "#### Past the memory budget\n\n"
          << "Median of " << options.runs << " rounds, the two cases taking turns on one input. "
          << "Load average " << load_before << " before, " << load_after << " after. Every output "
          << "was checked, and the spill directory found empty after each run.\n\n"
          << "| case | input | time | throughput | peak resident memory |\n|---|--:|--:|--:|--:|\n";
  std::vector<double> medians;
  std::vector<double> peaks;
  for (const auto& [name, samples] : {std::pair{held_name, &held}, {spilled_name, &spilled}}) {
    std::vector<double> seconds;
    long peak = 0;
    int round = 0;
    for (const Sample& sample : *samples) {
      seconds.push_back(sample.seconds);
      peak = std::max(peak, sample.max_rss_kib);
      rows << name << "\t" << ++round << "\t" << options.spill_size << "\t" << sample.seconds
           << "\t0\t" << sample.max_rss_kib << "\n";
    }
    medians.push_back(Median(seconds));
    peaks.push_back(static_cast<double>(peak));
    summary << "| " << name << " | " << SizeLabel(options.spill_size) << " | "
            << Seconds(medians.back()) << " | "
            << Format("%.1f MB/s", static_cast<double>(options.spill_size) / medians.back() / 1e6)
            << " | " << KiBAsMiB(peaks.back()) << " |\n";
  }
  const double ratio = medians[0] / medians[1];
  const double limit_kib = MemoryLimitKiB(options.spill_budget);
  const std::string budget = "budget " + SizeLabel(options.spill_budget);
  summary << "\n"
          << kTargetsHeader
          << TargetRow({budget + Format(": throughput at least %.1fx that held in memory",
                                        targets::kSpilledOverHeldThroughput.value),
                        Format("%.2fx", ratio), targets::kSpilledOverHeldThroughput.Met(ratio)})
          << TargetRow({budget + Format(": peak resident memory at most the budget + %.0f MiB",
                                        targets::kMemoryOverInputMiB.value),
                        KiBAsMiB(peaks[1]) + " (limit " + KiBAsMiB(limit_kib) + ")",
                        MemoryMet(peaks[1], options.spill_budget)});
  return {summary.str(), rows.str()};
}

constexpr char kTableHeader[] =
    "case\tround\tinput_bytes\tseconds\tafter_last_byte_seconds\tmax_rss_kib\n";

// The one-process case's (or the memory-budget case's) summary and rows, without the large
// cases'.
bool WriteProcessOnly(const Options& options, const ProcessResults& process) {
  // No prefix means that no files were asked for, which counts as success.
  if (options.out_prefix.empty()) return true;
  std::ofstream markdown(options.out_prefix + ".md");
  markdown << process.summary;
  std::ofstream table(options.out_prefix + ".tsv");
  table << kTableHeader << process.rows;
  if (markdown && table) return true;
  std::cerr << "bench_filter: cannot write " << options.out_prefix << ".md\n";
  return false;
}

// One case of the large inputs, a row: its name in the tables, its input's size, how one round
// runs it, and its samples, one a round.
struct Case {
  std::string name;
  std::size_t size;
  std::function<Sample(FilterBench&)> run;
  bool paced = false;  // its time after the producer's last byte is reported too
  std::vector<Sample> samples = {};

  double MedianOf(double Sample::*field) const {
    std::vector<double> values;
    for (const Sample& sample : samples) values.push_back(sample.*field);
    return Median(values);
  }
  double Peak() const {
    long peak = 0;
    for (const Sample& sample : samples) peak = std::max(peak, sample.max_rss_kib);
    return static_cast<double>(peak);
  }
};

// The large cases in the order of the tables, and where the targets find each of theirs.
struct LargeCases {
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<Case> rows;
  std::size_t blowpipe_file = kNone, blowpipe_pipe = kNone, peer_file = kNone, floor_file = kNone,
              decrypt = kNone, paced = kNone, write_floor = kNone;

  const Case& operator[](std::size_t role) const { return rows.at(role); }
  std::size_t Add(Case row) {
    rows.push_back(std::move(row));
    return rows.size() - 1;
  }
};

LargeCases MakeLargeCases(const Options& options, bool have_peer) {
  const std::string paced_name = "blowpipe, " + SizeLabel(options.paced_size) +
                                 " from a producer at " + Format("%.0f", options.paced_rate / 1e6) +
                                 " MB/s, to a file";
  const std::string& blowpipe = options.blowpipe;
  const std::string& floor = options.io_floor;
  const std::string& peer = options.peer_filter;
  const std::size_t size = options.size;
  LargeCases cases;
  cases.blowpipe_file = cases.Add({"blowpipe, file to file", size, [&blowpipe](FilterBench& b) {
                                     return b.FileToFile(blowpipe, b.Plaintext());
                                   }});
  cases.blowpipe_pipe = cases.Add({"blowpipe, pipe to pipe", size, [&blowpipe](FilterBench& b) {
                                     return b.PipeToPipe(blowpipe, b.Plaintext());
                                   }});
  if (have_peer) {
    cases.peer_file =
        cases.Add({"OpenSSL peer filter, file to file", size,
                   [&peer](FilterBench& b) { return b.FileToFile(peer, b.Plaintext()); }});
  }
  cases.floor_file = cases.Add({"I/O floor, file to file", size, [&floor](FilterBench& b) {
                                  return b.FileToFile(floor, b.Ciphertext());
                                }});
  cases.Add({"I/O floor, pipe to pipe", size,
             [&floor](FilterBench& b) { return b.PipeToPipe(floor, b.Ciphertext()); }});
  cases.decrypt = cases.Add({"DecryptCFB8 in memory, one call in place", size,
                             [](FilterBench& b) { return b.DecryptInMemory(); }});
  cases.paced = cases.Add({paced_name, options.paced_size,
                           [&blowpipe](FilterBench& b) { return b.Paced(blowpipe); }, true});
  cases.write_floor = cases.Add({"output floor: 256-byte writes to a file", options.paced_size,
                                 [](FilterBench& b) { return b.WriteFloor(); }});
  return cases;
}

// Runs every case once a round, in table order, and prints each sample as it comes.
void RunRounds(const Options& options, LargeCases& cases) {
  FilterBench bench(options);
  bench.DecryptInMemory();  // the plaintext to check against, and a warm-up
  for (int round = 0; round < options.runs; ++round) {
    for (Case& c : cases.rows) {
      const Sample sample = c.run(bench);
      c.samples.push_back(sample);
      std::cerr << "round " << round + 1 << "/" << options.runs << ": " << c.name << ": "
                << Seconds(sample.seconds)
                << (c.paced ? ", " + Seconds(sample.after_last_byte) + " after the last byte" : "")
                << (sample.max_rss_kib > 0
                        ? ", peak " + KiBAsMiB(static_cast<double>(sample.max_rss_kib))
                        : "")
                << "\n";
    }
  }
}

std::string LargeTable(const LargeCases& cases) {
  std::ostringstream table;
  table << "| case | input | time | throughput | peak resident memory |\n";
  table << "|---|--:|--:|--:|--:|\n";
  for (const Case& c : cases.rows) {
    const double seconds = c.MedianOf(&Sample::seconds);
    std::string time = Seconds(seconds);
    if (c.paced) {
      time += "; " + Seconds(c.MedianOf(&Sample::after_last_byte)) + " after the last byte";
    }
    const double peak = c.Peak();
    table << "| " << c.name << " | " << SizeLabel(c.size) << " | " << time << " | "
          << Format("%.1f MB/s", static_cast<double>(c.size) / seconds / 1e6) << " | "
          << (peak > 0 ? KiBAsMiB(peak) : "–") << " |\n";
  }
  return table.str();
}

// The targets of the large cases, one row each.
std::vector<Judged> LargeTargets(const Options& options, const LargeCases& cases) {
  const double blowpipe_file = cases[cases.blowpipe_file].MedianOf(&Sample::seconds);
  const double decrypt = cases[cases.decrypt].MedianOf(&Sample::seconds);
  const double floor_file = cases[cases.floor_file].MedianOf(&Sample::seconds);
  const double after_last = cases[cases.paced].MedianOf(&Sample::after_last_byte);
  const double write_floor = cases[cases.write_floor].MedianOf(&Sample::seconds);
  const Bound& paced = targets::kPacedSecondsAfterLastByte;
  const std::string size = SizeLabel(options.size);
  const Bound& over_floor = targets::kFilterOverDecryptAndFloor;
  std::vector<Judged> judged = {
      {size + Format(" file to file: at most %.2fx (DecryptCFB8 + I/O floor)", over_floor.value),
       Seconds(blowpipe_file) + " = " + Format("%.2fx", blowpipe_file / (decrypt + floor_file)) +
           " (" + Seconds(decrypt) + " + " + Seconds(floor_file) + ")",
       over_floor.Met(blowpipe_file / (decrypt + floor_file))}};
  if (cases.peer_file != LargeCases::kNone) {
    const double peer = cases[cases.peer_file].MedianOf(&Sample::seconds);
    judged.push_back({size + Format(" file to file: at least %.1fx the OpenSSL peer filter",
                                    targets::kPeerFilterOverFilter.value),
                      Format("%.2fx", peer / blowpipe_file) + " (" + Seconds(peer) + " / " +
                          Seconds(blowpipe_file) + ")",
                      targets::kPeerFilterOverFilter.Met(peer / blowpipe_file)});
  }
  judged.push_back(
      {cases[cases.paced].name +
           Format(": done within %.1f s + the output floor after the producer's last byte",
                  paced.value),
       Seconds(after_last) + " (limit " + Seconds(paced.value + write_floor) + ")",
       paced.Met(after_last - write_floor)});
  for (const std::size_t role : {cases.blowpipe_file, cases.blowpipe_pipe, cases.paced}) {
    const Case& c = cases[role];
    const double limit_kib = MemoryLimitKiB(c.size);
    judged.push_back({c.name + Format(": peak resident memory at most the input + %.0f MiB",
                                      targets::kMemoryOverInputMiB.value),
                      KiBAsMiB(c.Peak()) + " (limit " + KiBAsMiB(limit_kib) + ")",
                      MemoryMet(c.Peak(), c.size)});
  }
  return judged;
}

// PREFIX.md, PREFIX.tsv with every run, and PREFIX-DecryptCFB8.dat with the filters' end-to-end
// rates, drawn beside DecryptCFB8 in the plot.
bool WriteRecords(const Options& options, const LargeCases& cases, const std::string& summary,
                  const std::string& other_rows) {
  std::ofstream markdown(options.out_prefix + ".md");
  markdown << summary;
  std::ofstream table(options.out_prefix + ".tsv");
  table << kTableHeader;
  for (const Case& c : cases.rows) {
    int round = 0;
    for (const Sample& sample : c.samples) {
      table << c.name << "\t" << ++round << "\t" << c.size << "\t" << sample.seconds << "\t"
            << sample.after_last_byte << "\t" << sample.max_rss_kib << "\n";
    }
  }
  table << other_rows;
  std::ofstream points(options.out_prefix + "-DecryptCFB8.dat");
  const auto point = [&](const char* name, const Case& c) {
    points << "\"" << name << "\"\n"
           << options.size << " "
           << static_cast<double>(options.size) / c.MedianOf(&Sample::seconds) / 1e6 << "\n";
  };
  point("blowpipe filter, file to file", cases[cases.blowpipe_file]);
  if (cases.peer_file != LargeCases::kNone) {
    points << "\n\n";
    point("OpenSSL peer filter, file to file", cases[cases.peer_file]);
  }
  if (markdown && table && points) return true;
  std::cerr << "bench_filter: cannot write " << options.out_prefix << ".md\n";
  return false;
}

int Main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  const bool have_peer =
      !options.peer_filter.empty() && access(options.peer_filter.c_str(), X_OK) == 0;
  if (!have_peer) {
    std::cerr << "bench_filter: skipped: the OpenSSL peer filter (not built: libssl-dev was not "
                 "found when configuring)\n";
  }
  // Before the large inputs exist: every start forks this process, and the fork of a small
  // process costs a fraction of what a start-up costs.
  ProcessResults process;
  if (options.process_rounds > 0) process = RunProcessCase(options, have_peer);
  if (options.process_only) {
    std::cout << "\n" << process.summary;
    return WriteProcessOnly(options, process) ? 0 : 1;
  }
  if (options.spill_only) {
    const SpillResults spill = RunSpillCase(options);
    std::cout << "\n" << spill.summary;
    return WriteProcessOnly(options, {spill.summary, spill.rows}) ? 0 : 1;
  }

  LargeCases cases = MakeLargeCases(options, have_peer);
  const std::string load_before = MachineLoad();
  RunRounds(options, cases);
  const std::string load_after = MachineLoad();

  std::ostringstream summary;
  summary << "Median of " << options.runs << " rounds, each running every case once; wall clock "
          << "from the filter's start to its exit and its last output byte. Load average "
          << load_before << " before, " << load_after << " after. Every output was checked "
          << "against the plaintext (the I/O floor's against its input).\n\n"
          << LargeTable(cases) << "\n#### Targets\n\n"
          << kTargetsHeader;
  for (const Judged& judged : LargeTargets(options, cases)) summary << TargetRow(judged);

  SpillResults spill;
  if (options.spill_size > 0) spill = RunSpillCase(options);
  if (!spill.summary.empty()) summary << "\n" << spill.summary;
  if (!process.summary.empty()) summary << "\n" << process.summary;
  std::cout << "\n" << summary.str();
  if (options.out_prefix.empty()) return 0;
  return WriteRecords(options, cases, summary.str(), spill.rows + process.rows) ? 0 : 1;
}

}  // namespace
}  // namespace blowpipe::bench

int main(int argc, char** argv) {
  // Catching here ensures that the stack unwinds, so the benches' destructors remove their scratch
  // directories before the program ends with status 1.
  try {
    return blowpipe::bench::Main(argc, argv);
  } catch (const std::exception& failure) {
    std::cerr << "bench_filter: " << failure.what() << "\n";
    return 1;
  }
}
