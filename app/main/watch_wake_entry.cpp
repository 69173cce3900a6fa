/*
 * Gathers the folder and the addresses a wake needs and passes them on, as callables, to the
 * general watch-probe handler. The settings come from build constants and the application's names,
 * not from a running controller.
 */
#include "app/main/watch_wake_entry.h"

#include "app/core/path_text.h"
#include "app/net/backend_address.h"
#include "app/platform/build_info.h"
#include "lanternwick/build_settings.h"

#include <QCoreApplication>
#include <QStandardPaths>

namespace lanternwick {

std::filesystem::path applicationSupportFolderPath() {
  // Qt builds the folder's path from both names, so they are settled before it is asked; a name
  // already set is kept.
  if (QCoreApplication::organizationName().isEmpty()) {
    QCoreApplication::setOrganizationName(QStringLiteral("Lanternwick"));
  }
  if (QCoreApplication::applicationName().isEmpty()) {
    QCoreApplication::setApplicationName(QStringLiteral("Lanternwick"));
  }
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  return pathFromQString(folder);
}

WatchWakeSettings watchWakeSettingsOfThisBuild() {
  WatchWakeSettings settings;
  settings.supportFolder = applicationSupportFolderPath();
  // Empty when the build's address is refused, for example plain http to a remote host.
  settings.apiBaseUrl = usableBackendBaseUrl(build_settings::kBackendBaseUrl,
                                             build_settings::kAllowLoopbackHttpBackend);
  settings.workerBaseUrl = build_settings::kWorkerBaseUrl;
  return settings;
}

QCoro::Task<void> watchProbeBackgroundHandler(Json message) {
  // The two extra arguments select the three-argument overload; without them this function would
  // call itself.
  auto handling = watchProbeBackgroundHandler(
      std::move(message), [] { return makeWatchWakeRunner(watchWakeSettingsOfThisBuild()); },
      [] { return BuildInfo::hydrate(); });
  co_await std::move(handling);
}

}  // namespace lanternwick
