// Windows: paths are UTF-16; UTF-8 converts through the system's own converter (no Qt here, so
// that the writers' own programs can use it).
#include "app/core/path_text.h"

#include "win32/utf16.h"

namespace lanternwick {

std::filesystem::path pathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(win32::utf8ToWideReplacing(utf8));
}

std::string pathToUtf8(const std::filesystem::path& path) {
  return win32::wideToUtf8(path.native());
}

}  // namespace lanternwick
