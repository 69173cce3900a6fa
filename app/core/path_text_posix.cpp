// Linux: a path is the bytes the kernel keeps, UTF-8 by convention (as Qt 6 assumes).
#include "app/core/path_text.h"

#include <QFile>
#include <QString>

namespace lanternwick {

std::filesystem::path pathFromQString(const QString& text) {
  return std::filesystem::path(QFile::encodeName(text).toStdString());
}

QString pathToQString(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  return QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

std::filesystem::path pathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(std::string(utf8));
}

std::string pathToUtf8(const std::filesystem::path& path) {
  return path.native();
}

}  // namespace lanternwick
