#pragma once

#include "app/features/device_care/storage_models.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

class DeviceCareViewModel;
class RebuildingHolder;

// Values the storage view derives from the stored insight.
std::optional<StorageDrive> storageSystemDrive(const std::optional<StorageInsight>& insight);
std::optional<std::string> storageRevealTarget(const std::optional<StorageInsight>& insight);
// The breakdown's weights: size × 1000 ÷ total, within 1..1000; all 1 when the total is 0.
std::vector<int> storageBreakdownWeights(const std::vector<StorageFinding>& shown);
// What a clear of the findings the view offers a Clear for (the model refuses none of them)
// would take now: their sizes less what is in use.
std::int64_t clearableBytes(const StorageInsight& insight, const DeviceCareViewModel& model);
// What of the offered folders was found in use and stays through a clear.
std::int64_t inUseBytes(const StorageInsight& insight, const DeviceCareViewModel& model);

// Where disk space went: the last scan's headline, breakdown and figures, the largest folders
// with their actions, the diagnostics and the user's own data. Rebuilt from the view model on
// every notification; it measures nothing itself.
class StorageSurface : public QWidget {
 public:
  StorageSurface(DeviceCareViewModel& model, std::function<void()> backToHome,
                 QWidget* parent = nullptr);
  ~StorageSurface() override;

  QCoro::Task<void> exportSupportBundle();
  QCoro::Task<void> confirmDelete();

 private:
  QWidget* build();

  DeviceCareViewModel& model_;
  std::function<void()> backToHome_;
  RebuildingHolder* holder_ = nullptr;
  std::uint64_t listener_ = 0;
};

}  // namespace lanternwick
