// Runs a program as a child process for the tests, with its standard input and output set up
// the way a real run may meet them: pipes (blocking or not, fed or drained slowly), files,
// directories, a pty that hangs up, closed descriptors, resource limits and ignored signals.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace blowpipe::test {

using Bytes = std::vector<std::uint8_t>;
// A whole environment, one "NAME=value" entry each.
using Environment = std::vector<std::string>;

// Puts the next input bytes into `room` (at most `size` of them); returns their count, 0 at the
// end of the input.
using ByteSource = std::function<std::size_t(std::uint8_t* room, std::size_t size)>;
// Takes output bytes as they arrive, for output too large to keep.
using ByteSink = std::function<void(const std::uint8_t* data, std::size_t size)>;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kBuiltWithSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
inline constexpr bool kBuiltWithSanitizer = true;
#else
inline constexpr bool kBuiltWithSanitizer = false;
#endif
#else
inline constexpr bool kBuiltWithSanitizer = false;
#endif

struct StdinSetup {
  enum class Kind {
    kPipe,        // a pipe fed with `bytes` (or from `source`) by the runner
    kPath,        // `path` opened for reading: a file or a directory
    kClosed,      // descriptor 0 closed
    kDescriptor,  // the caller's `descriptor`, which stays the caller's
    kPtyHangUp,   // a raw-mode pty slave: `bytes` go in through the master, which is then closed
                  // while the child waits in read(), so that read fails with EIO
  };

  static StdinSetup Pipe(Bytes bytes);
  static StdinSetup Pipe(ByteSource source);
  // A pipe fed `count` copies of `value`, made as the child reads them: input far larger than
  // the test could hold.
  static StdinSetup RepeatedByte(std::uint64_t count, std::uint8_t value);
  static StdinSetup Path(std::string path);
  static StdinSetup Closed();
  static StdinSetup Descriptor(int fd);
  static StdinSetup PtyHangUp(Bytes bytes);

  Kind kind = Kind::kPipe;
  Bytes bytes;
  ByteSource source;
  std::string path;
  int descriptor = -1;
  // kPipe: the child's end of the pipe is non-blocking.
  bool nonblocking = false;
  // kPipe: the input goes in pieces of this many bytes, each only once the child has taken all
  // of the one before and waits for more (0: as fast as the pipe takes it). The runner then
  // also records how much output had arrived when the last piece had been taken.
  std::size_t paced_piece_bytes = 0;
  // kPipe, unpaced: once the child has taken all of the input, the runner sends it this signal
  // and leaves the pipe open, so the child meets the signal while it waits for more input
  // (0: the pipe is closed instead).
  int signal_once_taken = 0;
};

struct StdoutSetup {
  enum class Kind {
    kPipe,        // a pipe drained by the runner
    kPath,        // `path` opened for writing, created or truncated (/dev/full works too)
    kClosed,      // descriptor 1 closed
    kBrokenPipe,  // a pipe whose read end is closed before the child starts
  };

  static StdoutSetup Pipe();
  static StdoutSetup Path(std::string path);
  static StdoutSetup Closed();
  static StdoutSetup BrokenPipe();

  Kind kind = Kind::kPipe;
  std::string path;
  // kPipe: when set, the output goes here instead of ProcessResult::output.
  ByteSink sink;
  // kPipe: the child's end of the pipe is non-blocking.
  bool nonblocking = false;
  // kPipe: the output is read in pieces of at most this many bytes, each only once the child
  // waits to write more (0: as fast as it comes).
  std::size_t paced_piece_bytes = 0;
};

struct ProcessSetup {
  // The program (a path, not searched for) and its arguments.
  std::vector<std::string> argv;
  // Runs in front of argv, such as {"/usr/bin/strace", "-o", "trace", "--"}.
  std::vector<std::string> wrapper;
  Environment environment;
  StdinSetup input = StdinSetup::Pipe(Bytes{});
  StdoutSetup output = StdoutSetup::Pipe();
  // Further descriptors for the child: {the caller's descriptor, its number in the child}.
  std::vector<std::pair<int, int>> extra_descriptors;
  std::optional<rlim_t> address_space_limit;  // RLIMIT_AS, bytes
  std::optional<rlim_t> file_size_limit;      // RLIMIT_FSIZE, bytes
  // RLIMIT_CORE's soft limit, bytes; never above the hard limit, which stays as it is.
  std::optional<rlim_t> core_size_limit;
  // The child's working directory ("": the runner's).
  std::string working_directory;
  // The child runs as this user and group, with no supplementary groups (needs root).
  std::optional<std::pair<uid_t, gid_t>> user;
  // Descriptor 2 is a pipe drained into ProcessResult::error_output (otherwise it is the
  // runner's own).
  bool capture_error_output = false;
  bool ignore_sigpipe = false;
  bool ignore_sigxfsz = false;
  // Turns off address-space randomisation for the child, so that runs of one program make the
  // same system calls: a sanitizer runtime reads /proc/self/maps, whose length follows the layout.
  bool fixed_address_layout = false;
  // A child that runs longer is killed and the result says so.
  std::chrono::seconds timeout{300};
};

struct ProcessResult {
  Bytes output;
  // With ProcessSetup::capture_error_output: what the child wrote to descriptor 2.
  std::string error_output;
  bool exited = false;
  int exit_status = -1;
  int signal = 0;            // the terminating signal, when not exited
  bool core_dumped = false;  // the terminating signal wrote a core dump
  bool timed_out = false;
  // Pipe input: the bytes the child took out of the pipe.
  std::uint64_t input_taken = 0;
  // Paced pipe input: the output bytes that had arrived once the child had taken all input,
  // before the pipe was closed.
  std::uint64_t output_before_input_end = 0;
  // How often the child was seen waiting in poll() for its input or output, as a child that met
  // EAGAIN on a non-blocking descriptor does.
  int input_waits_in_poll = 0;
  int output_waits_in_poll = 0;
  // The child's peak resident memory, as the system accounts it when the child is reaped. The
  // peak includes what the child held before exec, which is this process's memory at the fork:
  // a test that measures a program's memory must itself hold little.
  std::uint64_t peak_resident_bytes = 0;

  // "exit status 217" or "killed by signal 13" or "timed out", and the output's start.
  std::string Describe() const;
};

// Runs the process to its end; every descriptor it opens is closed and the child is reaped.
// Throws std::runtime_error when the program cannot be started.
ProcessResult RunProcess(const ProcessSetup& setup);

// This process's environment.
Environment CurrentEnvironment();
void SetVariable(Environment& environment, const std::string& name, const std::string& value);
void UnsetVariable(Environment& environment, const std::string& name);

// The path of an executable `name` found on PATH, or "" when there is none.
std::string FindProgram(const std::string& name);

// Whether this system lets the runner watch a child's state (/proc/<pid>/syscall and io), as
// paced input or output and pty input need. The programs under test make themselves
// non-dumpable, which hides those files from a runner without CAP_SYS_PTRACE, so this probes a
// child that does the same.
bool CanWatchChildren();

// The number of descriptors open in this process, to show that a run leaks none.
int OpenDescriptorCount();

// A directory for a test's files, removed with everything in it at destruction.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::string& Path() const noexcept { return path_; }
  // Writes a file `name` in the directory and returns its path.
  std::string WriteFile(const std::string& name, const std::string& content) const;
  Bytes ReadFile(const std::string& name) const;

 private:
  std::string path_;
};

}  // namespace blowpipe::test
