// The decryption filter's main sequence.
#include "filter/filter.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include <blowpipe/core.h>
#include <blowpipe/exception.h>

#include "filter/cipher_pass.h"
#include "filter/filter_key.h"
#include "filter/input_buffer.h"
#include "program_support/command_line.h"
#include "program_support/failure_report.h"
#include "program_support/fd_io.h"
#include "program_support/io_codes.h"
#include "program_support/memory_budget.h"
#include "program_support/progress_line.h"
#include "program_support/spill_file.h"

namespace blowpipe {
namespace {

constexpr std::string_view kProgramName = "blowpipe";

constexpr std::string_view kUsage =
    "Usage: BLOWPIPE_KEY_FILE=KEY-FILE blowpipe < CIPHERTEXT > PLAINTEXT\n"
    "Decrypt standard input, Blowfish CFB-8, to standard output under the key setting\n"
    "in the file that BLOWPIPE_KEY_FILE names: 16 hexadecimal digits, of which only\n"
    "the first two (the first byte) key the cipher. The whole input is read before\n"
    "anything is written: up to a memory budget in memory, the rest in an unnamed,\n"
    "encrypted temporary file in TMPDIR (else /tmp). BLOWPIPE_MEMORY sets the budget,\n"
    "in bytes with an optional K, M or G suffix; by default it is half of the memory\n"
    "available.\n"
    "\n"
    "On a failure a two-line report goes to standard output (to standard error when\n"
    "standard output cannot take it), its second line also to standard error, and\n"
    "the exit status is 217. Arguments are ignored, but for one of these alone:\n"
    "\n"
    "      --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "Exit status: 0 on success, 217 on failure.\n";

// --help or --version as the only argument is answered the way the project's tools answer it.
// Any other command line is ignored, as the filter's contract has always had it, so that no
// argument a caller passes today changes what the filter does.
std::optional<int> AnswerInformationRequest(int argc, const char* const* argv) {
  if (argc != 2) return std::nullopt;
  const std::string_view argument = argv[1];
  if (argument != "--help" && argument != "--version") return std::nullopt;
  const Tool tool(kProgramName, kUsage);
  CommandLine line;
  return tool.ParseCommandLine(argc, argv, {}, line);
}

// The report goes to standard output, as the contract has it. When standard output cannot take
// it (closed, a full disk, a broken pipe), it goes to standard error instead, so that no failure
// passes unseen. A report that did reach standard output is often read by the next program of a
// pipeline rather than by a person, so its second line is also told on standard error, unless
// that is the same file and the report is already in view. That line, unlike the report, names
// the key file that failed, after the report's words: "... No such file or directory (key.hex)".
void ReportFailure(const std::exception& failure, const KeyFileProblem& key_problem) noexcept {
  const FailureReport report(failure);
  const std::string_view text = report.Text();
  if (!WriteAll(STDOUT_FILENO, text.data(), text.size())) {
    WriteAll(STDERR_FILENO, text.data(), text.size());
    return;
  }
  if (IsSameFile(STDOUT_FILENO, STDERR_FILENO)) return;
  constexpr std::string_view kPrefix = "blowpipe: ";
  char line[kPrefix.size() + FailureReport::kMaxBytes + sizeof key_problem.text + 4];
  const std::string_view summary = report.Summary();
  std::size_t used = 0;
  const auto append = [&line, &used](std::string_view piece) {
    std::memcpy(line + used, piece.data(), piece.size());
    used += piece.size();
  };
  append(kPrefix);
  append(summary);
  if (key_problem.found) {
    append(" (");
    append({key_problem.text, key_problem.path_bytes});
    append(")");
  }
  append("\n");
  WriteAll(STDERR_FILENO, line, used);
}

// Standard error only, so that the output and the status stay what they always were: a caller that
// passes a file name learns why the filter waits on the terminal or decrypts something else.
void NoticeIgnoredArguments(int argc) noexcept {
  if (argc <= 1) return;
  Tool(kProgramName, kUsage)
      .Notice(
          "arguments are ignored: the ciphertext is read from standard input (blowpipe < FILE)");
}

// Told once the key is in hand, just before the filter waits on the terminal.
void NoticeTerminalInput() noexcept {
  if (isatty(STDIN_FILENO) != 1) return;
  Tool(kProgramName, kUsage)
      .Notice(
          "reading standard input, a terminal (end it with Ctrl-D); to decrypt a file: "
          "blowpipe < FILE");
}

}  // namespace

// Line 2 of a spill that could not be made names what the directory's error means ("File not
// found", "Access denied"); one that could not be written, or could never have held the input,
// reads as any failed write does: "Disk Full".
[[noreturn]] void RaiseSpillFailure(const PassOutcome& outcome) {
  if (outcome.spill == PassOutcome::Spill::kNotMade)
    RaiseIoCode(IoCodeFromErrno(outcome.spill_error));
  RaiseIoCode(kWriteFailureIoCode);
}

int RunFilter(int argc, const char* const* argv, const PassEnvironment& environment) noexcept {
  PrepareCallChainCapture();
  KeyFileProblem key_problem;
  try {
    if (const std::optional<int> status = AnswerInformationRequest(argc, argv)) return *status;
    NoticeIgnoredArguments(argc);
    ProgressLine progress(kProgramName);
    HeldInput held;
    std::unique_ptr<BlockCipher> cipher =
        CreateFilterCipher(environment.key_file_path, nullptr, &key_problem);
    std::string_view problem;
    const std::optional<std::uint64_t> budget = MemoryBudget(environment.memory_setting, problem);
    if (!budget) throw Exception(problem);
    const PassLimits limits{*budget, SpillDirectory(environment.temporary_directory), &progress};
    NoticeTerminalInput();
    const PassOutcome outcome =
        ReadThroughCipher(STDIN_FILENO, *cipher, CipherDirection::kDecrypt, limits, held);
    cipher->Wipe();
    cipher.reset();

    // The plaintext is written only when all of the input has been read and held.
    if (outcome.read_error != 0) RaiseIoCode(IoCodeFromErrno(outcome.read_error));
    if (outcome.spill != PassOutcome::Spill::kFine) RaiseSpillFailure(outcome);
    const WriteOutcome written = WriteHeld(STDOUT_FILENO, held, &progress);
    if (written.write_error != 0) RaiseIoCode(kWriteFailureIoCode);
    if (written.spill_error != 0) RaiseIoCode(IoCodeFromErrno(written.spill_error));
    return 0;
  } catch (const std::exception& failure) {
    // Everything of the try block, the key, the cipher, the plaintext and the progress line
    // included, is wiped, released or erased by now.
    ReportFailure(failure, key_problem);
    return kFailureExitStatus;
  }
}

}  // namespace blowpipe
