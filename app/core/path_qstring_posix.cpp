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

}  // namespace lanternwick
