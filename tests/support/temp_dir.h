#pragma once

#include <QTemporaryDir>

#include <filesystem>
#include <string>

namespace lanternwick::test {

// A fresh application-support folder for one test, removed when the test ends.
class TempDir {
 public:
  TempDir();
  std::filesystem::path path() const;
  std::filesystem::path file(const std::string& name) const { return path() / name; }

 private:
  QTemporaryDir dir_;
};

}  // namespace lanternwick::test
