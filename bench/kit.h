// What every benchmark program shares beside the harness: its command line, the medians of its
// rounds, the numbers of its tables, its scratch files and the machine's load beside them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace blowpipe::bench {

// A program's options, each --name=value or, for a flag, --name. Each program lists its options
// at the top of its source, which an unknown option's error names.
class OptionParser {
 public:
  explicit OptionParser(std::string source) : source_(std::move(source)) {}

  void Text(const std::string& name, std::string* value);
  // A whole number, at least `least`.
  void Count(const std::string& name, int* value, int least);
  // A whole number of MiB, at least `least`, held in bytes.
  void MiB(const std::string& name, std::size_t* value, int least);
  // A number, at least `least`.
  void Number(const std::string& name, double* value, double least);
  void Flag(const std::string& name, bool* value);

  // Sets every option of argv[1..]; throws std::runtime_error for one not declared.
  void Parse(int argc, char** argv) const;
  // Sets the declared options and takes them out of argv, leaving the others (another parser's,
  // such as Google Benchmark's) in their order.
  void Take(int& argc, char** argv) const;

 private:
  bool Apply(const std::string& argument) const;

  std::string source_;
  std::map<std::string, std::function<void(const std::string&)>> rules_;
};

// The middle value, or the mean of the two middle values of an even count. `values` is not
// empty.
double Median(std::vector<double> values);

// `value` printed by a printf format that takes one double.
std::string Format(const char* format, double value);
// "0.123 s" below a second, "1.23 s" from one.
std::string Seconds(double seconds);
// Milliseconds with `decimals` digits after the point: "1.234 ms".
std::string Milliseconds(double seconds, int decimals);
// A size in KiB as MiB with one decimal: "12.3 MiB".
std::string KiBAsMiB(double kib);
// The load averages over 1, 5 and 15 minutes, "0.12, 0.34, 0.56", or "unknown".
std::string MachineLoad();

// A file descriptor, closed with the object.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { Close(); }
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept;
  int get() const { return fd_; }
  void Close();

 private:
  int fd_;
};

// Opens `path` close-on-exec (mode 0600 when made); throws std::runtime_error when it cannot.
Descriptor OpenOrThrow(const std::string& path, int flags);

// A directory of its own under `parent` for the files of one run, removed with the object
// however the run ends.
class Scratch {
 public:
  explicit Scratch(const std::string& parent);
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::string Path(const std::string& name) const { return directory_ + "/" + name; }

 private:
  std::string directory_;
};

// Makes or truncates `path` to hold exactly `size` bytes of `data`; throws when it cannot.
void WriteWhole(const std::string& path, const std::uint8_t* data, std::size_t size);
inline void WriteWhole(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  WriteWhole(path, bytes.data(), bytes.size());
}
// Whether the file at `path` holds exactly `size` bytes equal to `expected`.
bool FileHolds(const std::string& path, const std::uint8_t* expected, std::size_t size);

}  // namespace blowpipe::bench
