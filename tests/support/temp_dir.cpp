/*
 * Turns a folder that Qt could not create into an exception, so no test gets an unusable path.
 */
#include "support/temp_dir.h"

#include "app/core/path_text.h"

#include <stdexcept>

namespace lanternwick::test {

TempDir::TempDir() {
  if (!dir_.isValid()) throw std::runtime_error("cannot create a temporary folder");
}

std::filesystem::path TempDir::path() const {
  return pathFromQString(dir_.path());
}

}  // namespace lanternwick::test
