/*
 * Builds the storage and health-scan services on request, a new object at each call that the
 * caller then owns. The module keeps only its dependencies and no record of what it built, so the
 * factories can be called repeatedly and in any order. The clock is dereferenced for the facade
 * and the reclaim service, so it must be set before either is asked for.
 */
#include "app/features/device_care/device_care_module.h"

#include "app/features/device_care/file_manager_reveal.h"
#include "app/l10n/app_strings.h"

namespace lanternwick {

DeviceCareModule::DeviceCareModule(Dependencies deps) : deps_(std::move(deps)) {}

std::unique_ptr<SmartCareFacade> DeviceCareModule::smartCareFacade(
    SmartCareService::TestRunner testRunner,
    SmartCareService::DiagnosticsRunner diagnosticsRunner) const {
  // The strings go in as a function, so the system locale is looked up when that function is
  // called, not here.
  auto service = std::make_shared<SmartCareService>([] { return appStringsForSystemLocale(); },
                                                    *deps_.basics.clock);
  return std::make_unique<SmartCareFacade>(std::move(testRunner), std::move(diagnosticsRunner),
                                           std::move(service));
}

std::unique_ptr<StorageInsightService> DeviceCareModule::storageInsightService(
    std::shared_ptr<const StorageLayout> layout, std::shared_ptr<const StorageFileSystem> files,
    std::shared_ptr<StorageDriveSource> drives) const {
  return std::make_unique<StorageInsightService>(std::move(layout), std::move(files),
                                                 std::move(drives),
                                                 [] { return appStringsForSystemLocale(); });
}

std::unique_ptr<StorageReclaimService> DeviceCareModule::storageReclaimService(
    std::string homeFolder) const {
  return std::make_unique<StorageReclaimService>(std::move(homeFolder), *deps_.basics.clock);
}

std::unique_ptr<StorageRelocationService> DeviceCareModule::storageRelocationService(
    std::string volumesFolder) const {
  return std::make_unique<StorageRelocationService>(std::move(volumesFolder));
}

std::function<QCoro::Task<void>(std::string)> DeviceCareModule::storagePathRevealer() const {
  // Captures nothing of the module, so the function stays callable after the module is gone.
  return [](std::string path) { return revealPathInFileManager(std::move(path)); };
}

}  // namespace lanternwick
