#include "support/temp_dir.h"

#include <stdexcept>

namespace lanternwick::test {

TempDir::TempDir() {
  if (!dir_.isValid()) throw std::runtime_error("cannot create a temporary folder");
}

std::filesystem::path TempDir::path() const {
  return std::filesystem::path(dir_.path().toStdString());
}

}  // namespace lanternwick::test
