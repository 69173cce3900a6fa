/*
 * Vets a stored path and then hands it to the desktop's file manager. fileManagerTargetFor decides
 * what may be opened, and revealPathInFileManager launches the program on that answer or throws
 * before any process starts.
 */
#include "app/features/device_care/file_manager_reveal.h"

#include "app/core/path_text.h"

#include <QProcess>
#include <QStringList>

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace lanternwick {

std::optional<std::string> fileManagerTargetFor(const std::string& path) {
  if (path.empty() || path.size() > 4096) return std::nullopt;
  for (const unsigned char c : path) {
    if (c < 0x20 || c == 0x7f || c == '"') return std::nullopt;
  }
  const std::filesystem::path p = pathFromUtf8(path);
  if (!p.is_absolute()) return std::nullopt;
  for (const auto& part : p) {
    if (part == "..") return std::nullopt;
  }
  std::error_code error;
  // Looks at the link itself instead of following it: a dangling link still counts as existing,
  // and a link to a folder is not a directory here, so outside Windows its parent is opened.
  const auto status = std::filesystem::symlink_status(p, error);
  if (error || !std::filesystem::exists(status)) return std::nullopt;
#ifdef _WIN32
  return path;
#else
  if (std::filesystem::is_directory(status)) return path;
  return pathToUtf8(p.parent_path());
#endif
}

QCoro::Task<void> revealPathInFileManager(std::string path) {
  const auto target = fileManagerTargetFor(path);
  if (!target) throw std::runtime_error("the saved path is not one that can be opened");
#ifdef _WIN32
  const QString program = QStringLiteral("explorer.exe");
  const QStringList arguments = {QStringLiteral("/select,") + QString::fromStdString(*target)};
#else
  const QString program = QStringLiteral("xdg-open");
  const QStringList arguments = {QString::fromStdString(*target)};
#endif
  // The target travels as one argument, so spaces in it do not split it.
  if (!QProcess::startDetached(program, arguments)) {
    throw std::runtime_error("could not start " + program.toStdString());
  }
  co_return;
}

}  // namespace lanternwick
