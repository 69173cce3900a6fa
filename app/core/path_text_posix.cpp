// Linux: a path is the bytes the kernel keeps, UTF-8 by convention; they pass unchanged.
#include "app/core/path_text.h"

namespace lanternwick {

std::filesystem::path pathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(std::string(utf8));
}

std::string pathToUtf8(const std::filesystem::path& path) {
  return path.native();
}

}  // namespace lanternwick
