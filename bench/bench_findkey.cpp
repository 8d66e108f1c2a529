// bench_findkey: the cost of one blowpipe-findkey process. One process per 4 KiB input, with
// libmagic and with --no-magic, beside `file -` and `cat` on the same input, the four
// interleaved round by round (each round in another order); then 1,000 inputs of 0.5 to 4 KiB
// in one process with the default jobs. Figures are medians over the rounds; every run of
// blowpipe-findkey must find the key.
//
// Options:
//   --tmpdir=DIR   where the inputs are made (default: bench-tmp); removed at the end
//   --out=PREFIX   also write PREFIX.md (the summary)
//   --rounds=N     rounds of the one-input cases (default 41) and of the many-input case
//                  (a fifth of it, at least 3)
//   --findkey=PATH the program (default: this build's)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <blowpipe/blowfish.h>

#include "bench/harness.h"
#include "bench/kit.h"
#include "bench/process.h"
#include "bench/targets.h"
#include "program_support/filter_keying.h"
#include "spawn/process_runner.h"

#ifndef BLOWPIPE_BENCH_FINDKEY_PROGRAM
#error "the build names the program"
#endif

namespace blowpipe::bench {
namespace {

constexpr std::size_t kOneInputBytes = 4096;
constexpr int kManyInputs = 1000;
constexpr std::size_t kFewestManyBytes = 512;

struct Options {
  std::string temp_dir = "bench-tmp";
  std::string out_prefix;
  int rounds = 41;
  std::string findkey = BLOWPIPE_BENCH_FINDKEY_PROGRAM;
};

Options ParseOptions(int argc, char** argv) {
  Options options;
  OptionParser parser("bench/bench_findkey.cpp");
  parser.Text("tmpdir", &options.temp_dir);
  parser.Text("out", &options.out_prefix);
  parser.Count("rounds", &options.rounds, 1);
  parser.Text("findkey", &options.findkey);
  parser.Parse(argc, argv);
  return options;
}

// Text as stored files often hold: numbered log lines of words, different for each seed.
std::vector<std::uint8_t> LogText(std::size_t size, std::uint64_t seed) {
  static constexpr std::array<const char*, 12> kWords = {"request", "served",  "from",   "cache",
                                                         "user",    "session", "opened", "closed",
                                                         "timeout", "after",   "bytes",  "retry"};
  // One random byte picks one word. The index `at` wraps at `size`, so the picks repeat if a text
  // ever needs more words than it has bytes.
  std::vector<std::uint8_t> noise(size);
  FillRandom(noise.data(), noise.size(), seed);
  std::string text;
  for (std::size_t line = 0, at = 0; text.size() < size; ++line) {
    text +=
        "2026-12-18 10:" + std::to_string(10 + line % 50) + " [" + std::to_string(seed % 97) + "]";
    for (int word = 0; word < 7; ++word, ++at)
      text += std::string(" ") + kWords[noise[at % size] % 12];
    text += '\n';
  }
  // The loop stops at the first whole line that reaches `size`; cutting here makes the length
  // exact and usually leaves the last line unfinished.
  text.resize(size);
  return {text.begin(), text.end()};
}

// Builds the setting from `key_byte` followed by zeros and keys a fresh cipher with it, so no
// chaining state carries over from one input to the next. The vector is taken by value and
// encrypted in place, and CFB8 keeps its length.
std::vector<std::uint8_t> EncryptForFilter(std::uint8_t key_byte, std::vector<std::uint8_t> data) {
  std::array<std::uint8_t, kKeySettingBytes> setting{};
  setting[0] = key_byte;
  Blowfish cipher;
  KeyAsTheFilter(cipher, setting);
  cipher.EncryptCFB8(data, data);
  return data;
}

// Seconds from the start of `program` to its end, `input` on its standard input and its
// standard output thrown away. Throws unless it exits with status 0.
double TimeProcess(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& input) {
  // Both descriptors are opened before the clock starts, so opening them is not part of the
  // figure. Close-on-exec keeps these extra descriptors from staying open in the program that is
  // started.
  const int in = open(input.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (in < 0 || out < 0) throw std::runtime_error("cannot open " + input + " or /dev/null");
  const double started = MonotonicSeconds();
  const pid_t pid = Spawn(program, arguments, in, out);
  const ExitReport report = WaitFor(pid);
  // Read directly after the wait and before the status is examined, so the interval covers
  // starting the process, its run and collecting its exit.
  const double seconds = MonotonicSeconds() - started;
  close(in);
  close(out);
  std::string how;
  // A failed run aborts the whole benchmark instead of adding a figure, so a fast failure cannot
  // pull a median down. The message begins with arguments[0], so that vector must not be empty.
  if (!ExitedCleanly(report, &how)) throw std::runtime_error(arguments[0] + " " + how);
  return seconds;
}

// One row of the summary. `program` is the path to start, while `arguments` begins with the name
// the program sees as its own; `seconds` gains one entry per round.
struct Case {
  std::string name;
  std::string program;
  std::vector<std::string> arguments;
  std::vector<double> seconds;
};

std::string Verdict(double measured, const Bound& target) {
  return target.Met(measured) ? "met" : "not met";
}

void Run(const Options& options) {
  std::filesystem::create_directories(options.temp_dir);
  const std::string one_input = options.temp_dir + "/findkey-one.bin";
  WriteWhole(one_input, EncryptForFilter(0xC3, LogText(kOneInputBytes, 1)));
  std::vector<std::uint8_t> sizes(kManyInputs * 2);
  FillRandom(sizes.data(), sizes.size(), 2);
  std::vector<std::string> many;
  for (int i = 0; i < kManyInputs; ++i) {
    const std::size_t size = kFewestManyBytes + (sizes[2 * i] << 8 | sizes[2 * i + 1]) %
                                                    (kOneInputBytes - kFewestManyBytes + 1);
    many.push_back(options.temp_dir + "/findkey-many-" + std::to_string(i) + ".bin");
    WriteWhole(many.back(),
               EncryptForFilter(static_cast<std::uint8_t>(i * 37), LogText(size, 10 + i)));
  }

  const std::string file_program = test::FindProgram("file");
  const std::string cat_program = test::FindProgram("cat");
  std::vector<Case> cases = {
      {"blowpipe-findkey -", options.findkey, {"blowpipe-findkey", "-"}, {}},
      {"blowpipe-findkey --no-magic -",
       options.findkey,
       {"blowpipe-findkey", "--no-magic", "-"},
       {}},
  };
  if (!file_program.empty()) cases.push_back({"file -", file_program, {"file", "-"}, {}});
  if (!cat_program.empty()) cases.push_back({"cat", cat_program, {"cat"}, {}});
  if (file_program.empty())
    std::cout << "== `file -` skipped: file is not installed (Debian package file)\n";

  std::cout << "== blowpipe-findkey, one process per 4 KiB input, " << options.rounds
            << " rounds\n";
  for (int round = 0; round < options.rounds; ++round) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      Case& c = cases[(i + static_cast<std::size_t>(round)) % cases.size()];
      c.seconds.push_back(TimeProcess(c.program, c.arguments, one_input));
    }
  }
  std::vector<std::string> many_arguments = {"blowpipe-findkey"};
  many_arguments.insert(many_arguments.end(), many.begin(), many.end());
  const int many_rounds = std::max(3, options.rounds / 5);
  std::vector<double> many_seconds;
  std::cout << "== blowpipe-findkey, 1,000 inputs of 0.5 to 4 KiB in one process, " << many_rounds
            << " rounds\n";
  for (int round = 0; round < many_rounds; ++round) {
    many_seconds.push_back(TimeProcess(options.findkey, many_arguments, "/dev/null"));
  }
  for (const std::string& path : many) std::filesystem::remove(path);
  std::filesystem::remove(one_input);

  std::ostringstream summary;
  summary << "| case | median | |\n|---|--:|---|\n";
  for (const Case& c : cases)
    summary << "| `" << c.name << "` | " << Milliseconds(Median(c.seconds), 2) << " | |\n";
  const double many_median = Median(many_seconds);
  summary << "| `blowpipe-findkey`, 1,000 inputs in one process | " << Milliseconds(many_median, 2)
          << " | |\n\n| target | measured | |\n|---|---|---|\n";
  char line[256];
  if (!file_program.empty()) {
    const double ratio = Median(cases[0].seconds) / Median(cases[2].seconds);
    std::snprintf(
        line, sizeof line, "| one input, with libmagic, at most %.1fx `file -` | %.2fx | %s |\n",
        targets::kFindkeyOverFile.value, ratio, Verdict(ratio, targets::kFindkeyOverFile).c_str());
    summary << line;
  }
  if (!cat_program.empty()) {
    const double ratio = Median(cases[1].seconds) / Median(cases.back().seconds);
    std::snprintf(line, sizeof line,
                  "| one input, `--no-magic`, at most %.1fx `cat` | %.2fx | %s |\n",
                  targets::kFindkeyNoMagicOverCat.value, ratio,
                  Verdict(ratio, targets::kFindkeyNoMagicOverCat).c_str());
    summary << line;
  }
  std::snprintf(line, sizeof line,
                "| 1,000 inputs in one process, at most %.2f s | %.3f s | %s |\n",
                targets::kFindkeyManyInputsSeconds.value, many_median,
                Verdict(many_median, targets::kFindkeyManyInputsSeconds).c_str());
  summary << line;
  std::cout << summary.str();
  if (!options.out_prefix.empty()) {
    std::ofstream out(options.out_prefix + ".md");
    out << summary.str();
  }
}

}  // namespace
}  // namespace blowpipe::bench

int main(int argc, char** argv) {
  try {
    // Bad options, unwritable inputs and failed runs arrive here as exceptions, and end the
    // program with one line on standard error and status 1.
    blowpipe::bench::Run(blowpipe::bench::ParseOptions(argc, argv));
  } catch (const std::exception& failure) {
    std::cerr << "bench_findkey: " << failure.what() << "\n";
    return 1;
  }
  return 0;
}
