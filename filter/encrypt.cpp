// blowpipe-encrypt's main sequence.
#include "filter/encrypt.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include <blowpipe/core.h>
#include <blowpipe/exception.h>

#include "filter/cipher_pass.h"
#include "filter/filter_key.h"
#include "filter/input_buffer.h"
#include "program_support/command_line.h"
#include "program_support/error_text.h"
#include "program_support/fd_io.h"
#include "program_support/memory_budget.h"
#include "program_support/progress_line.h"
#include "program_support/spill_file.h"

namespace blowpipe {
namespace {

constexpr std::string_view kProgramName = "blowpipe-encrypt";

constexpr std::string_view kUsage =
    "Usage: blowpipe-encrypt [OPTION]\n"
    "Encrypt standard input to standard output as Blowfish CFB-8, the format that\n"
    "blowpipe decrypts, under the same key setting.\n"
    "\n"
    "The key setting is read from the file that the environment variable\n"
    "BLOWPIPE_KEY_FILE names: 16 hexadecimal digits, of which only the first two\n"
    "(the first byte) key the cipher. The whole input is read before anything is\n"
    "written; when reading fails, nothing is written. Input past a memory budget\n"
    "waits in an unnamed, encrypted temporary file in TMPDIR (else /tmp).\n"
    "BLOWPIPE_MEMORY sets the budget, in bytes with an optional K, M or G suffix; by\n"
    "default it is half of the memory available.\n"
    "\n"
    "The key has 8 effective bits: use this program to make data for readers of\n"
    "this format, not to protect anything.\n"
    "\n"
    "  -h, --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "Exit status: 0 on success, 1 on failure, 2 on a usage error.\n";

// What memory exhaustion is called wherever it strikes, in the words users of GNU tools know.
constexpr std::string_view kMemoryExhausted = "memory exhausted";

// A key that others can read is no longer the owner's secret, and one they can write decides
// what the next ciphertext is under; the run goes on, since the key has been read by now, but
// the owner hears of it before any input is taken.
void WarnOfKeyFileAccess(const KeyFileAccess& access) noexcept {
  if (!access.open_to_others) return;
  char line[160];
  const int length = std::snprintf(line, sizeof line,
                                   "%.*s: warning: %s names a file that others can read or write "
                                   "(mode %04o); keep it to its owner (chmod 600)\n",
                                   static_cast<int>(kProgramName.size()), kProgramName.data(),
                                   kFilterKeyVariable, access.permissions);
  if (length > 0) {
    WriteAll(STDERR_FILENO, line, std::min(static_cast<std::size_t>(length), sizeof line - 1));
  }
}

// Where the spill went, for its messages: "spill file in /tmp".
std::string SpillPlace(const PassLimits& limits) {
  return std::string("spill file in ").append(limits.spill_directory);
}

int Encrypt(const Tool& tool, const PassEnvironment& environment, std::uint64_t budget) {
  PrepareCallChainCapture();
  ProgressLine progress(kProgramName);
  HeldInput held;
  KeyFileAccess key_file_access;
  KeyFileProblem key_problem;
  std::unique_ptr<BlockCipher> cipher;
  try {
    cipher = CreateFilterCipher(environment.key_file_path, &key_file_access, &key_problem);
  } catch (const EOutOfMemory&) {
    throw;
  } catch (const Exception&) {
    // A key file that is there but no key is named; a setting that names none keeps its own
    // message.
    if (!key_problem.found) throw;
    return tool.Fail(key_problem.text);
  }
  WarnOfKeyFileAccess(key_file_access);
  if (isatty(STDIN_FILENO) == 1) {
    tool.Notice(
        "reading standard input, a terminal (end it with Ctrl-D); to encrypt a file: "
        "blowpipe-encrypt < FILE");
  }
  const PassLimits limits{budget, SpillDirectory(environment.temporary_directory), &progress};
  const PassOutcome outcome =
      ReadThroughCipher(STDIN_FILENO, *cipher, CipherDirection::kEncrypt, limits, held);
  cipher->Wipe();
  cipher.reset();

  char room[kErrorTextBytes];
  if (outcome.read_error != 0 || outcome.spill != PassOutcome::Spill::kFine) progress.Erase();
  if (outcome.read_error != 0) {
    return tool.Fail("standard input", ErrorText(outcome.read_error, room));
  }
  if (outcome.spill != PassOutcome::Spill::kFine) {
    return tool.Fail(SpillPlace(limits), ErrorText(outcome.spill_error, room));
  }
  const WriteOutcome written = WriteHeld(STDOUT_FILENO, held, &progress);
  progress.Erase();
  if (written.write_error != 0) {
    return tool.Fail("standard output", ErrorText(written.write_error, room));
  }
  if (written.spill_error != 0) {
    return tool.Fail(SpillPlace(limits), ErrorText(written.spill_error, room));
  }
  return 0;
}

}  // namespace

int RunEncrypt(int argc, const char* const* argv, const PassEnvironment& environment) noexcept {
  const Tool tool(kProgramName, kUsage);
  tool.WarnOfUnknownKernels();
  try {
    CommandLine line;
    if (const std::optional<int> status = tool.ParseCommandLine(argc, argv, {}, line)) {
      return *status;
    }
    if (!line.operands.empty()) {
      std::string message = "extra operand '";
      message.append(line.operands.front()).append("'");
      return tool.UsageError(message);
    }
    std::string_view problem;
    const std::optional<std::uint64_t> budget = MemoryBudget(environment.memory_setting, problem);
    if (!budget) return tool.UsageError(problem);
    // Ciphertext on a terminal is noise that can set the terminal's modes, and a run that meant
    // to redirect it is better stopped before it reads anything.
    if (isatty(STDOUT_FILENO) == 1) {
      return tool.Fail(
          "standard output is a terminal: ciphertext is not written to one; "
          "redirect it (blowpipe-encrypt < FILE > FILE.bin)");
    }
    return Encrypt(tool, environment, *budget);
  } catch (const EOutOfMemory&) {
    return tool.Fail(kMemoryExhausted);
  } catch (const std::bad_alloc&) {
    return tool.Fail(kMemoryExhausted);
  } catch (const Exception& failure) {
    // The key setting's failures: messages that name the setting and what is wrong with it.
    return tool.Fail(failure.Message());
  } catch (const std::exception& failure) {
    return tool.Fail(failure.what());
  }
}

}  // namespace blowpipe
