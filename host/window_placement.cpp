#include "host/window_placement.h"

#include "app/core/atomic_file_writer.h"
#include "app/core/file_ops.h"
#include "app/core/kept_aside_file.h"
#include "app/core/private_folder.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace lanternwick {

namespace {

// A placement is a few dozen bytes; anything much larger is not one.
constexpr std::size_t kMaxPlacementBytes = 4096;

std::optional<int> wholeNumber(const QJsonObject& object, const char* key) {
  const QJsonValue value = object.value(QLatin1String(key));
  if (!value.isDouble()) return std::nullopt;
  const double number = value.toDouble();
  if (number != static_cast<double>(static_cast<long long>(number))) return std::nullopt;
  if (number < -1'000'000 || number > 1'000'000) return std::nullopt;
  return static_cast<int>(number);
}

}  // namespace

std::string windowPlacementText(const WindowPlacement& placement) {
  QJsonObject object;
  object.insert(QStringLiteral("x"), placement.normal.x);
  object.insert(QStringLiteral("y"), placement.normal.y);
  object.insert(QStringLiteral("width"), placement.normal.width);
  object.insert(QStringLiteral("height"), placement.normal.height);
  object.insert(QStringLiteral("maximized"), placement.maximized);
  return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

std::optional<WindowPlacement> windowPlacementFromText(std::string_view text) {
  const QJsonDocument document = QJsonDocument::fromJson(
      QByteArray(text.data(), static_cast<qsizetype>(text.size())));
  if (!document.isObject()) return std::nullopt;
  const QJsonObject object = document.object();
  const auto x = wholeNumber(object, "x");
  const auto y = wholeNumber(object, "y");
  const auto width = wholeNumber(object, "width");
  const auto height = wholeNumber(object, "height");
  const QJsonValue maximized = object.value(QStringLiteral("maximized"));
  if (!x || !y || !width || !height || *width <= 0 || *height <= 0 || !maximized.isBool()) {
    return std::nullopt;
  }
  return WindowPlacement{{*x, *y, *width, *height}, maximized.toBool()};
}

std::optional<WindowPlacement> WindowPlacementFile::load() const {
  if (file_.empty()) return std::nullopt;
  const BoundedRead read = readRegularFileBounded(file_, kMaxPlacementBytes);
  if (!read) return std::nullopt;
  return windowPlacementFromText(read.bytes);
}

bool WindowPlacementFile::save(const WindowPlacement& placement) const {
  if (file_.empty()) return false;
  // The application's folder, for the user alone, as the application code makes it.
  if (!ensurePrivateFolder(file_.parent_path()).empty()) return false;
  const KeptAsideFile aside = keepAsideUnlessWhole(file_, kMaxPlacementBytes, [](const std::string& text) {
    return windowPlacementFromText(text).has_value();
  });
  if (!aside) return false;
  return static_cast<bool>(writeFileAtomically(file_, windowPlacementText(placement)));
}

}  // namespace lanternwick
