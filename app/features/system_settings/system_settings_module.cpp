/*
 * Makes the feature's services on request from one stored set of dependencies. Each factory call
 * returns a new object owned by the caller, and the module keeps none of them. The runner and the
 * clock are dereferenced without a test, so they must be set before a factory that uses them is
 * called.
 */
#include "app/features/system_settings/system_settings_module.h"

#include "app/net/http_client.h"

#include <QString>
#include <QUrl>

namespace lanternwick {
namespace {

// The recommendations client with an HTTP client of its own.
struct OsSettingsHttpHolder {
  HttpClient http;
};
// The base order matters: the private holder comes first, so its HTTP client exists before
// OsSettingsApiClient receives it and is destroyed after it.
class OwningOsSettingsApiClient final : private OsSettingsHttpHolder, public OsSettingsApiClient {
 public:
  explicit OwningOsSettingsApiClient(QUrl base) : OsSettingsApiClient(http, std::move(base)) {}
};

}  // namespace

SystemSettingsModule::SystemSettingsModule(Dependencies deps) : deps_(std::move(deps)) {}

std::unique_ptr<MacosCommandService> SystemSettingsModule::macosCommandService() const {
  return std::make_unique<MacosCommandService>(*deps_.basics.runner, deps_.macos);
}

std::unique_ptr<OsSettingsApiClient> SystemSettingsModule::osSettingsApiClient() const {
  return std::make_unique<OwningOsSettingsApiClient>(
      QUrl(QString::fromStdString(deps_.basics.apiBaseUrl)));
}

std::unique_ptr<WindowsCommandService> SystemSettingsModule::windowsCommandService() const {
  return std::make_unique<WindowsCommandService>(*deps_.basics.runner, deps_.executablePath);
}

// The service stores the validator and the clock as references, so both must outlive it.
std::unique_ptr<SettingsBackupService> SystemSettingsModule::settingsBackupService(
    const WindowsCommandService& validator) const {
  // The service reads the clock only; it takes it by a non-const reference.
  return std::make_unique<SettingsBackupService>(deps_.basics.dataFolder, validator,
                                                 const_cast<Clock&>(*deps_.basics.clock));
}

std::unique_ptr<ProcessManagerService> SystemSettingsModule::processManagerService() const {
  return std::make_unique<ProcessManagerService>(*deps_.basics.runner);
}

std::unique_ptr<PowerPlanService> SystemSettingsModule::powerPlanService() const {
  return std::make_unique<PowerPlanService>(*deps_.basics.runner, deps_.basics.dataFolder);
}

}  // namespace lanternwick
