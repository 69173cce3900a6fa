#pragma once

#include "app/core/feature_module_basics.h"
#include "app/features/device_care/smart_care_service.h"
#include "app/features/device_care/storage_drive_source.h"
#include "app/features/device_care/storage_file_system.h"
#include "app/features/device_care/storage_insight_service.h"
#include "app/features/device_care/storage_layout.h"
#include "app/features/device_care/storage_reclaim_service.h"
#include "app/features/device_care/storage_relocation_service.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <string>

namespace lanternwick {

// The device care feature's module (This PC's storage and the combined health scan): builds the
// feature's services from the dependencies the program hands it. Building starts nothing: no
// file is read and nothing is sent. The storage pieces picked per system (the layout of the
// user's folders, the drive source, the file system, the root volumes are mounted under) stay
// with the platform and are handed to the functions that need them.
class DeviceCareModule {
 public:
  struct Dependencies {
    FeatureModuleBasics basics;
  };

  explicit DeviceCareModule(Dependencies deps);

  std::unique_ptr<SmartCareFacade> smartCareFacade(
      SmartCareService::TestRunner testRunner,
      SmartCareService::DiagnosticsRunner diagnosticsRunner) const;
  std::unique_ptr<StorageInsightService> storageInsightService(
      std::shared_ptr<const StorageLayout> layout, std::shared_ptr<const StorageFileSystem> files,
      std::shared_ptr<StorageDriveSource> drives) const;
  std::unique_ptr<StorageReclaimService> storageReclaimService(std::string homeFolder) const;
  std::unique_ptr<StorageRelocationService> storageRelocationService(
      std::string volumesFolder) const;
  // Shows a path in the file manager; throws when it cannot.
  std::function<QCoro::Task<void>(std::string)> storagePathRevealer() const;

 private:
  Dependencies deps_;
};

}  // namespace lanternwick
