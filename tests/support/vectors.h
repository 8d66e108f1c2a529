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

// The bytes that hex digits of either case spell. Throws std::invalid_argument on an odd
// length or a character that is no hex digit.
Bytes FromHex(std::string_view hex);

// Upper-case hex digits, two for each byte.
std::string ToHex(const void* data, std::size_t size);
std::string ToHex(const Bytes& bytes);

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
std::vector<Vector> LoadVectors(const std::string& file_name);

// The vectors of a file whose field `name` has the value `value`.
std::vector<Vector> LoadVectors(const std::string& file_name, const std::string& name,
                                const std::string& value);

}  // namespace blowpipe::test
