// Running the filter and blowpipe-encrypt in the tests.
#include "tests/support/filter_run.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string_view>

#include "program_support/filter_keying.h"

namespace blowpipe::test {
namespace {

// Keyed by the filter's own keying, from a setting whose other bytes differ from the key files'
// (kIgnoredKeyBytes): keying that read past the first byte would disagree with the programs.
void KeyLikeFilter(Blowfish& cipher, std::uint8_t key) {
  std::array<std::uint8_t, kKeySettingBytes> setting{};
  setting[0] = key;
  KeyAsTheFilter(cipher, setting);
}

}  // namespace

std::string KeyText(std::uint8_t first, const std::string& ignored) {
  return ToHex(&first, 1) + ignored;
}

Bytes EncryptForFilter(std::uint8_t key, const Bytes& plain) {
  Blowfish cipher;
  KeyLikeFilter(cipher, key);
  Bytes cipher_text = plain;
  cipher.EncryptCFB8(cipher_text.data(), cipher_text.data(),
                     static_cast<std::int32_t>(cipher_text.size()));
  return cipher_text;
}

Bytes DecryptLikeFilter(std::uint8_t key, const Bytes& cipher_text) {
  Blowfish cipher;
  KeyLikeFilter(cipher, key);
  Bytes plain = cipher_text;
  cipher.DecryptCFB8(plain.data(), plain.data(), static_cast<std::int32_t>(plain.size()));
  return plain;
}

Bytes RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 generator(seed);
  Bytes bytes(size);
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(generator());
  return bytes;
}

std::uint64_t AvailableMemoryBytes() {
  std::ifstream in("/proc/meminfo");
  std::string field;
  std::uint64_t kib = 0;
  std::string unit;
  while (in >> field >> kib >> unit) {
    if (field == "MemAvailable:") return kib * 1024;
  }
  return 0;
}

std::string AsText(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

::testing::AssertionResult SplitReport(const Bytes& output, std::vector<std::string>& lines) {
  const std::string text = AsText(output);
  if (text.empty() || text.back() != '\n') {
    return ::testing::AssertionFailure()
           << "output does not end with a line feed: \"" << text << "\"";
  }
  lines.clear();
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return ::testing::AssertionSuccess();
}

bool IsReportFirstLine(const std::string& line) {
  constexpr std::string_view kStart = "An unhandled exception occurred at $";
  constexpr std::string_view kEnd = " :";
  constexpr std::size_t kDigits = 8;
  if (line.size() != kStart.size() + kDigits + kEnd.size() || !line.starts_with(kStart) ||
      !line.ends_with(kEnd)) {
    return false;
  }
  return std::all_of(line.begin() + kStart.size(), line.begin() + kStart.size() + kDigits,
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

::testing::AssertionResult IsTwoLineReport(const Bytes& output, const std::string& second_line) {
  std::vector<std::string> lines;
  if (auto split = SplitReport(output, lines); !split) return split;
  if (lines.size() != 2 || !IsReportFirstLine(lines[0]) || lines[1] != second_line) {
    return ::testing::AssertionFailure() << "expected the report with \"" << second_line
                                         << "\", got \"" << AsText(output) << "\"";
  }
  return ::testing::AssertionSuccess();
}

ProcessSetup WithFaultShim(ProcessSetup setup, const std::string& shim,
                           const std::string& tally_path,
                           const std::vector<std::pair<std::string, std::string>>& variables) {
  if (!setup.argv.empty() && setup.argv[0] == BLOWPIPE_PROGRAM) {
    setup.argv[0] = BLOWPIPE_PRELOADABLE_PROGRAM;
  } else if (!setup.argv.empty() && setup.argv[0] == BLOWPIPE_ENCRYPT_PROGRAM) {
    setup.argv[0] = BLOWPIPE_PRELOADABLE_ENCRYPT_PROGRAM;
  }
  SetVariable(setup.environment, "LD_PRELOAD", shim);
  for (const auto& [name, value] : variables) SetVariable(setup.environment, name, value);
  SetVariable(setup.environment, "BLOWPIPE_SHIM_TALLY", tally_path);
  if (kBuiltWithSanitizer) {
    const char* options = std::getenv("ASAN_OPTIONS");
    SetVariable(setup.environment, "ASAN_OPTIONS",
                std::string(options != nullptr ? options : "") + ":verify_asan_link_order=0");
  }
  return setup;
}

std::vector<std::string> FileLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::uint64_t TestSeed() {
  static const std::uint64_t seed = [] {
    const char* given = std::getenv("BLOWPIPE_TEST_SEED");
    const std::uint64_t value =
        given != nullptr ? std::strtoull(given, nullptr, 10) : std::random_device{}();
    std::printf("seed %llu (BLOWPIPE_TEST_SEED=%llu repeats this run)\n",
                static_cast<unsigned long long>(value), static_cast<unsigned long long>(value));
    return value;
  }();
  return seed;
}

}  // namespace blowpipe::test
