// blowpipe-encrypt's main sequence.
#include "filter/encrypt.h"

#include <unistd.h>

#include <algorithm>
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
    "written; when reading fails, nothing is written.\n"
    "\n"
    "The key has 8 effective bits: use this program to make data for readers of\n"
    "this format, not to protect anything.\n"
    "\n"
    "      --help     display this help and exit\n"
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

int Encrypt(const Tool& tool, const char* key_file_path) {
  PrepareCallChainCapture();
  InputBuffer buffer;
  KeyFileAccess key_file_access;
  std::unique_ptr<BlockCipher> cipher = CreateFilterCipher(key_file_path, &key_file_access);
  WarnOfKeyFileAccess(key_file_access);
  const int read_error =
      ReadThroughCipher(STDIN_FILENO, *cipher, CipherDirection::kEncrypt, buffer);
  cipher->Wipe();
  cipher.reset();

  char room[kErrorTextBytes];
  if (read_error != 0) return tool.Fail("standard input", ErrorText(read_error, room));
  if (const int write_error = WriteBuffer(STDOUT_FILENO, buffer); write_error != 0) {
    return tool.Fail("standard output", ErrorText(write_error, room));
  }
  return 0;
}

}  // namespace

int RunEncrypt(int argc, const char* const* argv, const char* key_file_path) noexcept {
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
    return Encrypt(tool, key_file_path);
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
