// Windows: paths are UTF-16, as QString is.
#include "app/core/path_text.h"

#include <QString>

namespace lanternwick {

std::filesystem::path pathFromQString(const QString& text) {
  return std::filesystem::path(text.toStdWString());
}

QString pathToQString(const std::filesystem::path& path) {
  return QString::fromStdWString(path.native());
}

}  // namespace lanternwick
