#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace lanternwick::test {

// Reads a recorded fixture (tool output, golden JSON) whole, as bytes.
inline std::string readFixture(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture: " + path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Reads whatever a test's file holds, as bytes; the empty text when it is missing.
inline std::string readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace lanternwick::test
