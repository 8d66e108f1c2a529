// Test vectors and hex helpers.
#include "tests/support/vectors.h"

namespace blowpipe::test {

Bytes FromHex(std::string_view hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("not a hex digit");
  };
  if (hex.size() % 2 != 0) throw std::invalid_argument("odd hex length");
  Bytes bytes(hex.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  }
  return bytes;
}

std::string ToHex(const void* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::string hex;
  for (std::size_t i = 0; i < size; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 15];
  }
  return hex;
}

std::string ToHex(const Bytes& bytes) {
  return ToHex(bytes.data(), bytes.size());
}

std::vector<Vector> LoadVectors(const std::string& file_name) {
  std::ifstream in(std::string(BLOWPIPE_TEST_DATA) + "/" + file_name);
  if (!in) throw std::runtime_error("cannot open test data " + file_name);
  std::vector<Vector> vectors;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    Vector vector{file_name, number, {}};
    std::istringstream fields(line);
    std::string field;
    while (fields >> field) {
      const auto equals = field.find('=');
      if (equals == std::string::npos) throw std::runtime_error("bad field in " + file_name);
      vector.fields[field.substr(0, equals)] = field.substr(equals + 1);
    }
    vectors.push_back(std::move(vector));
  }
  return vectors;
}

std::vector<Vector> LoadVectors(const std::string& file_name, const std::string& name,
                                const std::string& value) {
  std::vector<Vector> selected;
  for (Vector& vector : LoadVectors(file_name)) {
    if (vector.Has(name) && vector.Text(name) == value) selected.push_back(std::move(vector));
  }
  return selected;
}

}  // namespace blowpipe::test
