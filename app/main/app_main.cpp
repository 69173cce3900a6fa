// The application code's one exported entry point: the main program calls it once with its
// engine, on the UI thread, and the start-up continues in the event loop.
#include "app/main/app_startup.h"
#include "app/main/process_startup_services.h"
#include "app/state/background_work.h"
#include "engine/app_entry.h"
#include "engine/engine.h"
#include "lanternwick/build_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <memory>

namespace lanternwick {
namespace {

// Built once, kept until the process ends: nothing of the application is torn down on exit.
std::unique_ptr<ProcessStartupServices>& startupServices() {
  static std::unique_ptr<ProcessStartupServices> services;
  return services;
}
std::unique_ptr<StartedApplication>& startedApplication() {
  static std::unique_ptr<StartedApplication> app;
  return app;
}

std::filesystem::path applicationSupportFolder() {
  if (QCoreApplication::organizationName().isEmpty()) {
    QCoreApplication::setOrganizationName(QStringLiteral("Lanternwick"));
  }
  if (QCoreApplication::applicationName().isEmpty()) {
    QCoreApplication::setApplicationName(QStringLiteral("Lanternwick"));
  }
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  QDir().mkpath(folder);
  return std::filesystem::path(folder.toStdString());
}

QCoro::Task<void> startApplication(ProcessStartupServices* services) {
  startedApplication() = co_await runStartup(*services);
}

}  // namespace
}  // namespace lanternwick

extern "C" LANTERNWICK_APP_EXPORT int lanternwick_app_main(LanternwickEngine* handle) {
  using namespace lanternwick;
  try {
    if (!handle || startupServices()) return 1;
    Engine& engine = Engine::fromHandle(handle);
    ProcessStartupServices::Settings settings;
    settings.supportFolder = applicationSupportFolder();
    settings.apiBaseUrl = build_settings::kBackendBaseUrl;
    settings.workerBaseUrl = build_settings::kWorkerBaseUrl;
    settings.executablePath = QCoreApplication::applicationFilePath().toStdString();
    startupServices() = std::make_unique<ProcessStartupServices>(engine, std::move(settings));
    startDetached(startApplication(startupServices().get()));
    return LANTERNWICK_APP_STARTED;
  } catch (...) {
    return 1;
  }
}
