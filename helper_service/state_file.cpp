#include "helper_service/state_file.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

namespace lanternwick {

std::string readStateFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool writeStateFileDirectly(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.flush();
  return static_cast<bool>(out);
}

bool writeStateFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  if (!writeStateFileDirectly(tmp, bytes) || !commitReplacement(tmp, path)) {
    std::error_code ec;
    std::filesystem::remove(tmp, ec);
    return false;
  }
  return true;
}

}  // namespace lanternwick
