// Test vectors: labelled name=value lines from tests/data, and hex helpers.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace blowpipe::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes FromHex(std::string_view hex) {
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

inline std::string ToHex(const void* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::string hex;
  for (std::size_t i = 0; i < size; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 15];
  }
  return hex;
}
inline std::string ToHex(const Bytes& bytes) {
  return ToHex(bytes.data(), bytes.size());
}

// One line of a vector file: its fields and where it stands, for failure messages.
struct Vector {
  std::string file;
  int line = 0;
  std::map<std::string, std::string> fields;

  bool Has(const std::string& name) const { return fields.count(name) != 0; }
  const std::string& Text(const std::string& name) const { return fields.at(name); }
  Bytes Hex(const std::string& name) const { return FromHex(fields.at(name)); }
  std::string Where() const { return file + ":" + std::to_string(line); }
};

// Test names show a vector by its place in the file.
inline void PrintTo(const Vector& vector, std::ostream* out) {
  *out << vector.Where();
}

// Reads tests/data/<file_name>: one vector a line, fields "name=value" separated by spaces;
// blank lines and lines starting with '#' are comments.
inline std::vector<Vector> LoadVectors(const std::string& file_name) {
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

// The vectors of a file whose field `name` has the value `value`.
inline std::vector<Vector> LoadVectors(const std::string& file_name, const std::string& name,
                                       const std::string& value) {
  std::vector<Vector> selected;
  for (Vector& vector : LoadVectors(file_name)) {
    if (vector.Has(name) && vector.Text(name) == value) selected.push_back(std::move(vector));
  }
  return selected;
}

}  // namespace blowpipe::test
