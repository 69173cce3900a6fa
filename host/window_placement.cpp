/*
 * Turns a window placement into compact JSON and back, and keeps that text in a StoreFile. Loading
 * reads the bytes and then parses them, so a failure is either the read's own or "damaged" for
 * text that is no placement. Saving writes before it returns and reports failure as false, with a
 * warning in the log when the write itself failed.
 */
#include "host/window_placement.h"

#include <QByteArray>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace lanternwick {

namespace {

std::optional<int> wholeNumber(const QJsonObject& object, const char* key) {
  const QJsonValue value = object.value(QLatin1String(key));
  // A missing key gives an undefined value, so it is refused here together with texts such as
  // "12".
  if (!value.isDouble()) return std::nullopt;
  const double number = value.toDouble();
  if (number != static_cast<double>(static_cast<long long>(number))) return std::nullopt;
  // Within these bounds the cast to int fits, and sums such as x + width stay at 2'000'000 or
  // less, far from overflowing in the geometry code.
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
  const QJsonDocument document =
      QJsonDocument::fromJson(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
  // Text that does not parse gives a null document, so this refuses broken JSON as well as arrays.
  if (!document.isObject()) return std::nullopt;
  const QJsonObject object = document.object();
  const auto x = wholeNumber(object, "x");
  const auto y = wholeNumber(object, "y");
  const auto width = wholeNumber(object, "width");
  const auto height = wholeNumber(object, "height");
  const QJsonValue maximized = object.value(QStringLiteral("maximized"));
  // x and y may be negative, as on a screen to the left of the primary one; only the size must be
  // positive.
  if (!x || !y || !width || !height || *width <= 0 || *height <= 0 || !maximized.isBool()) {
    return std::nullopt;
  }
  return WindowPlacement{{*x, *y, *width, *height}, maximized.toBool()};
}

// The store file gets the same parser that load uses as its check, so both agree on what counts as
// a placement.
WindowPlacementFile::WindowPlacementFile(std::filesystem::path file)
    : file_(
          std::move(file),
          [](const std::string& text) { return windowPlacementFromText(text).has_value(); },
          kMaxBytes) {}

ReadResult<WindowPlacement> WindowPlacementFile::load() const {
  // An empty path means there is no file to keep: load calls it missing, and save refuses in the
  // same way.
  if (path().empty()) return ReadResult<WindowPlacement>::failed(ReadFailure::missing);
  const auto bytes = file_.readBytes();
  // Passes the read's own failure on in the type that load returns.
  if (!bytes) return bytes.as<WindowPlacement>();
  auto placement = windowPlacementFromText(*bytes);
  if (!placement)
    return ReadResult<WindowPlacement>::failed(ReadFailure::damaged, "not a placement");
  return *placement;
}

bool WindowPlacementFile::save(const WindowPlacement& placement) {
  if (path().empty()) return false;
  // The application's folder, for the user alone, as the application code makes it.
  const auto outcome = file_.writeBlocking(windowPlacementText(placement));
  if (!outcome) {
    qWarning().noquote() << "The window's place could not be kept:"
                         << QString::fromStdString(outcome.error);
  }
  return outcome.ok;
}

}  // namespace lanternwick
