#pragma once

#include "app/features/device_care/storage_reclaim_service.h"
#include "app/features/device_care/storage_relocation_service.h"

#include <QCoroTask>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace lanternwick {

class AppLocalizations;
class DeviceCareViewModel;

QString reclaimRefusalText(const AppLocalizations& strings, ReclaimRefusal refusal);
QString reclaimMessage(const AppLocalizations& strings, const ReclaimOutcome& outcome);
QString relocationMessage(const AppLocalizations& strings, RelocationRefusal refusal);
QString relocationDoneMessage(const AppLocalizations& strings, const RelocationOutcome& outcome,
                              const std::string& volumeName);

// Clear and move under one folder of the storage view: a clear is confirmed in a dialog that
// lists exactly what will be deleted, and its outcome tells what was freed and what could not
// go; a folder that may not be cleared says why.
class StorageActions : public QWidget {
 public:
  StorageActions(DeviceCareViewModel& model, StorageFinding finding, QWidget* parent = nullptr);

  QCoro::Task<void> confirmClear();
  QCoro::Task<void> chooseVolume();

 private:
  DeviceCareViewModel& model_;
  StorageFinding finding_;
};

}  // namespace lanternwick
