#include "bench/kit.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace blowpipe::bench {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kFileChunk = 1 << 20;

}  // namespace

void OptionParser::Text(const std::string& name, std::string* value) {
  rules_["--" + name] = [value](const std::string& text) { *value = text; };
}

void OptionParser::Count(const std::string& name, int* value, int least) {
  rules_["--" + name] = [value, least](const std::string& text) {
    *value = std::max(least, std::atoi(text.c_str()));
  };
}

void OptionParser::MiB(const std::string& name, std::size_t* value, int least) {
  rules_["--" + name] = [value, least](const std::string& text) {
    *value = static_cast<std::size_t>(std::max(least, std::atoi(text.c_str()))) * kMiB;
  };
}

void OptionParser::Number(const std::string& name, double* value, double least) {
  rules_["--" + name] = [value, least](const std::string& text) {
    *value = std::max(least, std::atof(text.c_str()));
  };
}

void OptionParser::Flag(const std::string& name, bool* value) {
  rules_["--" + name] = [value](const std::string&) { *value = true; };
}

bool OptionParser::Apply(const std::string& argument) const {
  const std::size_t equals = argument.find('=');
  const auto rule = rules_.find(argument.substr(0, equals));
  if (rule == rules_.end()) return false;
  rule->second(equals == std::string::npos ? "" : argument.substr(equals + 1));
  return true;
}

void OptionParser::Parse(int argc, char** argv) const {
  for (int i = 1; i < argc; ++i) {
    if (!Apply(argv[i])) {
      throw std::runtime_error("unknown option " + std::string(argv[i]) +
                               " (the options are listed at the top of " + source_ + ")");
    }
  }
}

void OptionParser::Take(int& argc, char** argv) const {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (!Apply(argv[i])) argv[kept++] = argv[i];
  }
  argc = kept;
  argv[argc] = nullptr;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string Format(const char* format, double value) {
  const int length = std::snprintf(nullptr, 0, format, value);
  if (length <= 0) return "";
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(text.data(), text.size(), format, value);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

std::string Seconds(double seconds) {
  return Format(seconds < 1 ? "%.3f s" : "%.2f s", seconds);
}

std::string Milliseconds(double seconds, int decimals) {
  const std::string format = "%." + std::to_string(decimals) + "f ms";
  return Format(format.c_str(), seconds * 1e3);
}

std::string KiBAsMiB(double kib) {
  return Format("%.1f MiB", kib / 1024);
}

std::string MachineLoad() {
  double load[3];
  if (getloadavg(load, 3) != 3) return "unknown";
  return Format("%.2f", load[0]) + ", " + Format("%.2f", load[1]) + ", " + Format("%.2f", load[2]);
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void Descriptor::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

Descriptor OpenOrThrow(const std::string& path, int flags) {
  const int fd = open(path.c_str(), flags | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  return Descriptor(fd);
}

Scratch::Scratch(const std::string& parent) {
  std::filesystem::create_directories(parent);
  std::string pattern = parent + "/filter-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a directory under " + parent);
  }
  directory_ = pattern;
}

Scratch::~Scratch() {
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

void WriteWhole(const std::string& path, const std::uint8_t* data, std::size_t size) {
  Descriptor file = OpenOrThrow(path, O_WRONLY | O_CREAT | O_TRUNC);
  for (std::size_t done = 0; done < size;) {
    const ssize_t put = write(file.get(), data + done, std::min(size - done, kFileChunk));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) throw std::runtime_error("cannot write " + path);
    done += static_cast<std::size_t>(put);
  }
}

bool FileHolds(const std::string& path, const std::uint8_t* expected, std::size_t size) {
  Descriptor file = OpenOrThrow(path, O_RDONLY);
  std::vector<std::uint8_t> chunk(kFileChunk);
  std::size_t done = 0;
  for (;;) {
    const ssize_t got = read(file.get(), chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    const std::size_t n = static_cast<std::size_t>(got);
    if (done + n > size || std::memcmp(chunk.data(), expected + done, n) != 0) return false;
    done += n;
  }
  return done == size;
}

}  // namespace blowpipe::bench
