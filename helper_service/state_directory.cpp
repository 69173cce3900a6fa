#include "helper_service/state_directory.h"

#include <system_error>

namespace lanternwick {

std::filesystem::path StateDirectory::path() const {
  std::error_code ec;
  std::filesystem::path p = programData_ / "Lanternwick";
  std::filesystem::create_directory(p, ec);
  p /= "helper";
  std::filesystem::create_directory(p, ec);
  return p;
}

}  // namespace lanternwick
